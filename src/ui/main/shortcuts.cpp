/*
 * Turns the key presses of one frame into playlist actions or into requests in AppUiState.
 * Bindings from the shortcut table fire once per press with exact modifiers, while the fixed arrow
 * keys also repeat while held. ProcessGlobalShortcuts works from top to bottom: window toggles,
 * the selected playlist's transport, then changes of the selected tab, so a tab switch takes
 * effect after that frame's transport keys. ProcessShortcutsAndSamplerKeys adds the sampler's
 * keypad behind it. The helpers keep no state of their own; they work on the player, its playlists
 * and AppUiState.
 */
#include "ui/main/shortcuts.h"

#include "audio/engine/player.h"
#include "platform/key_codes.h"
#include "ui/main/main_window.h"
#include "ui/main/player_pane.h"
#include "ui/main/playlist_tabs.h"
#include "ui/main/sampler_strip.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>

namespace ui {

namespace {

bool KeyPressedNow(const ImGuiIO& io, int key) {
    // A duration of exactly 0 marks the first frame of a press, so a held key fires once. The
    // range test guards both arrays against a negative or too large scancode.
    const int scancode = platform::key::ToSdlScancode(key);
    if (scancode < 0 || scancode >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) return false;
    return io.KeysDown[scancode] && io.KeysDownDuration[scancode] == 0.0f;
}

bool BindingFires(const ImGuiIO& io, const KeyShortcut& binding) {
    if (binding.key < 0) return false;
    // Modifiers must match both ways: a binding of Ctrl+F does not fire while Shift is held too,
    // which leaves Ctrl+Shift+F free for another action.
    if (binding.ctrl != io.KeyCtrl || binding.shift != io.KeyShift || binding.alt != io.KeyAlt) return false;
    return KeyPressedNow(io, binding.key);
}

// An arrow key pressed this frame or repeating while held.
bool ArrowPressed(int key) {
    const int scancode = platform::key::ToSdlScancode(key);
    return scancode >= 0 && ImGui::IsKeyPressed(scancode, true);
}

// The first playlist in list order that is not parallel and satisfies test.
template <typename Test> Playlist* FirstSoloPlaylist(Player& player, Test test) {
    for (auto& playlist : player.playlists)
        if (!playlist->parallel && test(*playlist)) return playlist.get();
    return nullptr;
}

void CycleLoop(Playlist& playlist) {
    // Steps off, loop, loopOne, off. If both flags were set, one step leaves only loopOne.
    if (playlist.loop) {
        playlist.loop = false;
        playlist.loopOne = true;
    } else if (playlist.loopOne) {
        playlist.loopOne = false;
    } else {
        playlist.loop = true;
    }
}

void StepVolume(Player& player, Playlist& selected, bool linkAll, float step) {
    // The step is taken on the fader scale and converted back to a gain, so a key press moves the
    // fader equally far at any level. From position 0.98 a step of 0.05 gives 1.03, clamped to 1.
    const float position = std::clamp(GainToFader(selected.engine.volume()) + step, 0.0f, 1.0f);
    const float gain = FaderToGain(position);
    selected.engine.setVolume(gain);
    if (!linkAll) return;
    // Linked playlists get this gain itself, not the step, so their former differences in volume
    // disappear.
    for (auto& playlist : player.playlists)
        if (playlist.get() != &selected) playlist->engine.setVolume(gain);
}

// Up and Down move the cursor row; with Shift they extend the selection from
// the anchor. n is the number of tracks (at least 1).
void NavigateRows(Playlist& playlist, AppUiState& ui, bool shift) {
    namespace k = platform::key;
    const int n = playlist.count();
    const int c = playlist.cursor;
    int row;
    if (ArrowPressed(k::DownArrow))
        row = c < 0 ? 0 : (c + 1 >= n ? c : c + 1);
    else if (ArrowPressed(k::UpArrow))
        row = c < 0 ? n - 1 : (c == 0 ? 0 : c - 1);
    else
        return;
    playlist.cursor = row;
    playlist.selection.clear();
    if (shift) {
        // The anchor is the fixed end of the range and stays put while Shift is held. With anchor
        // 2 and the cursor moving from 4 to 5, rows 2 to 5 are selected; without an anchor the old
        // cursor row becomes it.
        if (playlist.anchor < 0) playlist.anchor = c < 0 ? row : c;
        const int from = std::min(playlist.anchor, row);
        // The anchor may lie beyond the last track, so the upper end is capped at n - 1 to keep
        // missing rows out.
        const int to = std::min(std::max(playlist.anchor, row), n - 1);
        for (int i = from; i <= to; ++i)
            playlist.selection.push_back(i);
    } else {
        playlist.anchor = row;
    }
    ui.scrollToCursorRequest = true;
}

// The entry after (step +1) or before (-1) the selected playlist in the tab
// order, wrapping; the first (or last) entry when the selected one is not in it.
int NeighbourInTabOrder(const std::vector<int>& order, int selected, int step) {
    auto it = std::find(order.begin(), order.end(), selected);
    if (it == order.end()) return step > 0 ? order.front() : order.back();
    const int size = static_cast<int>(order.size());
    const int at = static_cast<int>(it - order.begin());
    // Adding size before the second remainder handles the negative one C++ gives: at entry 0 of 4
    // with step -1, -1 % 4 is -1, plus 4 is 3, the last entry. The order must not be empty.
    return order[((at + step) % size + size) % size];
}

} // namespace

bool BindingPressed(const ImGuiIO& io, const ShortcutAction& action) {
    return BindingFires(io, action.primary) || BindingFires(io, action.secondary);
}

void SeekRelative(Playlist* playlist, int direction) {
    if (!playlist || direction == 0 || playlist->seekLocked) return;
    if (playlist->good(playlist->current) && playlist->tracks[playlist->current].streamLive) return;
    const double length = playlist->length();
    if (length <= 0.0) return;
    const double target = std::clamp(playlist->position() + 5.0 * direction, 0.0, length);
    // As the pane's 5-second buttons: the playlist's film is told this seek was not snapped to a key frame.
    if (const PlaylistVideoSeek& video = GetPlaylistVideoSeek(); video.setSeekSnapped)
        video.setSeekSnapped(*playlist, false);
    playlist->seek(target);
}

void ProcessGlobalShortcuts(Player& player, AppUiState& ui) {
    namespace k = platform::key;
    const ImGuiIO& io = ImGui::GetIO();
    if (ShortcutsBlocked() || ImGui::GetTopMostPopupModal() != nullptr) return;
    const ShortcutTable& keys = ui.shortcuts;
    auto pressed = [&io](const ShortcutAction& action) { return BindingPressed(io, action); };

    if (pressed(keys.stopSoloPlaylist))
        if (Playlist* solo = FirstSoloPlaylist(player, [](const Playlist& p) { return p.active; }))
            solo->stop("zkratka Stop sola");

    if (pressed(keys.toggleSampler)) ui.samplerVisible = !ui.samplerVisible;
    if (pressed(keys.lightingWindow)) ui.lightingOpen = !ui.lightingOpen;
    if (pressed(keys.outputWindows)) ui.outputWindowsOn = !ui.outputWindowsOn;
    if (pressed(keys.toggleSubtitles)) ui.subtitlesOn = !ui.subtitlesOn;
    if (pressed(keys.videoWindow)) ui.togglePictureWindow = ui.selected;
    if (pressed(keys.togglePlaylist)) ui.playlistVisibleToggleRequested = true;

    if (Playlist* selected = player.playlist(ui.selected)) {
        if (pressed(keys.prev)) selected->previous();
        // The key goes to the selected playlist when it is active or when no other solo playlist
        // is; parallel playlists are passed over in that search.
        if (pressed(keys.playPause)) {
            // A started playlist keeps the Space key while another one is only selected.
            Playlist* started = selected->active ? nullptr : FirstSoloPlaylist(player, [selected](const Playlist& p) {
                return &p != selected && p.active;
            });
            (started ? started : selected)->togglePlayPause();
        }
        if (pressed(keys.stop)) selected->stop("klavesova zkratka Stop");
        if (pressed(keys.next)) selected->next();
        if (pressed(keys.loop)) CycleLoop(*selected);
        if (pressed(keys.shuffle)) selected->shuffle = !selected->shuffle;
        if (pressed(keys.volumeUp)) StepVolume(player, *selected, ui.linkAllVolumes, 0.05f);
        if (pressed(keys.volumeDown)) StepVolume(player, *selected, ui.linkAllVolumes, -0.05f);

        // With Ctrl alone the arrows move the selected tracks or seek, so the row navigation below
        // requires Ctrl to be up. The scroll is requested only when moveSelection reports a move.
        if (io.KeyCtrl && !io.KeyShift && !io.KeyAlt) {
            bool moved = false;
            if (ArrowPressed(k::UpArrow))
                moved = selected->moveSelection(-1);
            else if (ArrowPressed(k::DownArrow))
                moved = selected->moveSelection(+1);
            if (moved) ui.scrollToCursorRequest = true;
            if (ArrowPressed(k::LeftArrow))
                SeekRelative(selected, -1);
            else if (ArrowPressed(k::RightArrow))
                SeekRelative(selected, +1);
        }
        if (ui.shortcuts.arrowsNavigatePlaylist && !io.KeyCtrl && !io.KeyAlt && !ui.searchOpen &&
            selected->count() >= 1)
            NavigateRows(*selected, ui, io.KeyShift);
    }

    if (player.playlistCount() >= 1) {
        // The order is brought in line with the playlist count first, because NeighbourInTabOrder
        // reads its front or back without checking for an empty list.
        NormalizeTabOrder(ui.playlistTabOrder, player.playlistCount());
        if (pressed(keys.nextPlaylist)) {
            ui.selected = NeighbourInTabOrder(ui.playlistTabOrder, ui.selected, +1);
            ui.focusSelectedTab = true;
        }
        if (pressed(keys.prevPlaylist)) {
            ui.selected = NeighbourInTabOrder(ui.playlistTabOrder, ui.selected, -1);
            ui.focusSelectedTab = true;
        }
        if (pressed(keys.renamePlaylist)) {
            ui.renameTabRequest = ui.selected;
            ExpectTextField();
        }
        if (pressed(keys.refreshFileList)) ui.refreshFilesRequest = ui.selected;
        if (pressed(keys.searchPlaylist)) {
            ui.searchOpen = !ui.searchOpen;
            if (ui.searchOpen) {
                ui.searchFocusRequest = true;
                ExpectTextField();
            } else {
                // Closing drops the text, so the next opening does not start with the old search.
                ui.searchText.clear();
            }
        }
    }

    if (pressed(keys.togglePlaylistDetach)) {
        if (ui.playlistDetached)
            ui.playlistDockRequested = true;
        else
            ui.playlistDetachRequested = true;
    }

    // Looked up after the transport keys, so a playlist stopped earlier in this frame is judged by
    // its new state.
    Playlist* playing = FirstSoloPlaylist(player, [](const Playlist& p) { return p.isPlaying(); });
    if (playing && pressed(keys.jumpToPlaying)) {
        ui.selected = player.indexOfPlaylist(playing);
        ui.focusSelectedTab = true;
        playing->setCursor(playing->current);
        ui.scrollToCursorRequest = true;
    }
}

void ProcessShortcutsAndSamplerKeys(Player& player, AppUiState& ui) {
    ProcessGlobalShortcuts(player, ui);
    // The pads and their stop key answer a dialog open or not: the keypad is the sampler's own.
    if (audio::Sampler* sampler = GetMainWindowParts().sampler()) HandleSamplerKeys(*sampler, ui);
}

} // namespace ui
