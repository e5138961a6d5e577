// The Emby glue's work of one frame, and the takeover of finished jobs.
#include "audio/engine/player.h"
#include "net/emby/emby_playback_info.h"
#include "ui/emby/emby_playback.h"
#include "ui/state/app_ui_state.h"
#include "video/decoder_selection.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

namespace ui {

namespace {

// Set once and never reset, so turning the HEVC preference off and on again does not start a
// second probe.
std::atomic<bool> g_hevcProbeStarted{false};

void OveritHevc() {
    net::SetEmbyHevcSupported(video::CanDecodeVideoCodec(video::CodecKind::Hevc));
}

// Ends the wait that PridatPolozku began. The row is checked by its item id as well as its index,
// since rows can change while the wait lasts. A row that was already current may still have its
// earlier playback loaded, so the position must also come within 3 s of the start: with a start of
// 600, position 20 keeps waiting and 598 ends it. Past the deadline the wait ends regardless.
void EndPendingResume(Stav& s, Player& player) {
    ResumePending& r = s.resumePending;
    if (!r.active) return;
    Playlist* pl = player.playlist(static_cast<int>(r.playlistIndex));
    if (!pl || !pl->good(r.rowIndex) || pl->tracks[static_cast<size_t>(r.rowIndex)].streamItemId != r.rowItemId) {
        r.active = false;
        return;
    }
    const bool beforeDeadline = MonotonicSeconds() <= r.deadline;
    const bool ready = r.rowIndex == pl->current && pl->engine.deckLoaded() && pl->asyncIndex < 0 && pl->cueIndex < 0;
    if (!ready && beforeDeadline) return;
    if (ready && r.rowWasCurrent && beforeDeadline && std::fabs(pl->position() - r.startSeconds) >= 3.0) return;
    // An offset that no longer equals this request's start was written by something else and
    // stays.
    if (pl->tracks[static_cast<size_t>(r.rowIndex)].startOffset == r.startSeconds) pl->clearStartOffset(r.rowIndex);
    r.active = false;
}

} // namespace

void PrevzitVysledky(Stav& s, Player& player, AppUiState& ui) {
    if (s.addJob.poll() && s.addResult) {
        // Moving the pointer out empties the slot, so one answer is handled once, while the local
        // copy keeps the record alive during the call.
        const std::shared_ptr<PolozkaVysledek> r = std::move(s.addResult);
        DokoncitPolozku(s, player, ui, *r);
    }
    PrevzitSeznamy(s);
    if (s.channelUrlJob.poll() && s.channelUrlResult) {
        const std::shared_ptr<PlaybackVysledek> r = std::move(s.channelUrlResult);
        PridatKanal(s, player, ui, *r);
    }
    PrevzitVerze(s);
}

void EmbyFrameTick(Player& player, AppUiState& ui) {
    Stav& s = EmbyBrowserState();
    s.maxBitrateKbps = ui.embyMaxBitrateKbps;
    net::SetEmbyMaxHeight(ui.embyMaxHeight);
    net::SetEmbyPreferHevc(ui.embyPreferHevc);
    if (ui.embyPreferHevc && !g_hevcProbeStarted.exchange(true)) std::thread(OveritHevc).detach();
    if (s.switchJob.poll() && s.switchResult) {
        const std::shared_ptr<PrepnutiVysledek> r = std::move(s.switchResult);
        DokoncitPrepnuti(s, player, *r);
    }
    // One stream switch at a time: a request made meanwhile waits for it.
    if (!s.switchJob.running()) PrepnoutKvalitu(s, player, ui);
    if (s.renewJob.poll() && s.renewResult) {
        const std::shared_ptr<ObnovaVysledek> r = std::move(s.renewResult);
        PouzijObnovu(s, player, *r);
    }
    OznacMrtveRelace(s, player);
    ObnovMrtvouRelaci(s, player);
    // Asked anew before each step, because the step before it may have started a switch in this
    // same frame.
    if (!s.switchJob.running()) HlidatTranskod(s, player, ui);
    if (!s.switchJob.running()) PrepnoutZvukovouStopu(s, player, ui);
    if (!s.switchJob.running()) PrepnoutVerzi(s, player, ui);
    PrevzitVysledky(s, player, ui);
    EndPendingResume(s, player);
    HlasitPrehravani(s, player);
}

} // namespace ui
