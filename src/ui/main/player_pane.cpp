/*
 * Draws the player area for one playlist, frame by frame: the waveform strip with its labels, the
 * bar that sets its height, and a block with seek slider, volume and transport buttons.
 * DrawPlayerPane reads position and length once, turns the track's offsets into a crop, fits the
 * zoomed view into it and hands both to the strip; what the user edited there comes back in small
 * structs and is written to the track afterwards. View, zoom and display switches live in
 * AppUiState, while fades, looping and seeking belong to the playlist. Most helpers act on the
 * ImGui item submitted last, so the order of calls matters. Popups outlive the frame and look
 * their playlist up again before using it.
 */
#include "ui/main/player_pane.h"

#include "audio/engine/player.h"
#include "platform/files.h"
#include "platform/key_codes.h"
#include "platform/log.h"
#include "ui/lang/translate.h"
#include "ui/main/measure_field.h"
#include "ui/main/output_drivers.h"
#include "ui/main/palette_probe.h"
#include "ui/main/player_pane_popups.h"
#include "ui/main/text_format.h"
#include "ui/main/waveform_seek_area.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>

namespace ui {

namespace {

// Reset at the start of DrawPlayerPane and filled piece by piece while the pane is drawn, so it is
// complete only after that call returns.
PlayerPaneLayout g_playerLayout;

// Seek throttles, shared by all playlists: the interface time and the target
// of the last seek of the slider, and of the waveform strip.
double g_sliderSeekTime = -1.0, g_sliderSeekTarget = -1.0;

// Button colours, used while colorEndOfTrackButton is on. Blue stands for skipping silence, green
// for a fade, a crossfade or playing on, amber for moving to the next track and waiting, red for
// staying or a plain stop.
constexpr ImU32 kBlue = IM_COL32(60, 130, 175, 255);
constexpr ImU32 kGreen = IM_COL32(52, 140, 56, 255);
constexpr ImU32 kAmber = IM_COL32(150, 112, 18, 255);
constexpr ImU32 kRed = IM_COL32(150, 45, 45, 255);

// A popup content keeps the playlist pointer it was opened with; the playlist
// may be removed while the popup is open, so the content first asks the
// player whether it still holds it.
Playlist* StillHeld(Player& player, Playlist* playlist) {
    // A negative index means the player has dropped the playlist; the popup content then receives
    // null instead of a dangling pointer.
    return player.indexOfPlaylist(playlist) >= 0 ? playlist : nullptr;
}

// Keeps where the button drawn last went and names its palette colour to the inspector: a switch button is painted
// in the accent colour while it is on.
void RecordButton(const char* id, bool isSwitch = false, bool on = false) {
    // Reads the rectangle of the last submitted item, so this has to follow its button before any
    // other item is drawn.
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    g_playerLayout.buttons.push_back({id, mn, mx});
    InspectorAddRegion(mn, mx, isSwitch && on ? "accent" : "button");
}

// With linked volumes the other playlists get the same absolute gain, not an equal shift, so
// differences between them are lost on the first change.
void SetVolume(Player& player, Playlist* playlist, const AppUiState& ui, float fader) {
    const float gain = FaderToGain(fader);
    playlist->engine.setVolume(gain);
    if (!ui.linkAllVolumes) return;
    for (int i = 0; i < player.playlistCount(); ++i)
        if (player.playlist(i) != playlist) player.playlist(i)->engine.setVolume(gain);
}

// The video side may have installed no callback; the report is then dropped and seeking works as
// usual.
void SetSeekSnapped(const Playlist& playlist, bool snapped) {
    PlaylistVideoSeek& video = GetPlaylistVideoSeek();
    if (video.setSeekSnapped) video.setSeekSnapped(playlist, snapped);
}

// A text box with a border, placed beside line x inside the area: 7 px right
// of it, or ending 7 px left of it near the right edge, never left of the
// area's left + 1.
void LabelBox(ImDrawList* dl, float x, float top, float areaLeft, float areaRight, const std::string& text, ImU32 fill,
              ImU32 border, ImU32 colour) {
    // The extra 10 and 4 px are the padding: 5 px left and right of the text, 2 px above and
    // below, which matches the text offset further down.
    const ImVec2 extent = ImGui::CalcTextSize(text.c_str());
    const float w = extent.x + 10.0f, h = extent.y + 4.0f;
    const float left = WaveLabelLeft(x, w, areaLeft, areaRight);
    const ImVec2 a(left, top), b(left + w, top + h);
    dl->AddRectFilled(a, b, fill, 3.0f);
    dl->AddRect(a, b, border, 3.0f, 0, 1.0f);
    dl->AddText(ImVec2(a.x + 5.0f, a.y + 2.0f), colour, text.c_str());
}

// Text at 1.7 times the font size.
void OverlayText(ImDrawList* dl, ImVec2 pos, ImU32 colour, const std::string& text) {
    // Overlays measures its text with the same factor of 1.7 to centre it, so the two have to
    // change together.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 1.7f, pos, colour, text.c_str());
}

// The used part of a track as fractions of its length. A hard crop narrows start and end;
// otherwise these stay 0 and 1 and the offsets appear as marks, where -1 means there is none.
struct Crop {
    float start = 0.0f, end = 1.0f;
    float startMark = -1.0f, endMark = -1.0f;
};

// Turns the current track's offsets from seconds into fractions. With a length of 200 s and a
// start offset of 20 s the result is 0.1, stored in start when trackStartMode is 1 and in
// startMark otherwise. Without a valid track or length the whole range is returned.
Crop TrackCrop(const Playlist& p, const AppUiState& ui, double length) {
    Crop c;
    if (!p.good(p.current) || length <= 0) return c;
    const PlaylistTrack& t = p.tracks[static_cast<size_t>(p.current)];
    const bool hard = ui.trackStartMode == 1;
    // A negative offset means unset. The upper limit of 0.999 keeps a start beyond the track's end
    // from leaving an empty range.
    if (t.startOffset >= 0) {
        const float f = static_cast<float>(std::clamp(t.startOffset / length, 0.0, 0.999));
        (hard ? c.start : c.startMark) = f;
    }
    if (t.endOffset >= 0) {
        const float f = static_cast<float>(std::clamp(t.endOffset / length, 0.001, 1.0));
        // A hard end counts only if it lies more than 0.001 after the start. With start 0.5 and
        // end 0.4 the end stays at 1, so the crop never turns inside out.
        if (!hard)
            c.endMark = f;
        else if (f > c.start + 0.001f)
            c.end = f;
    }
    return c;
}

// Keeps the view inside the crop with the given width.
void ShiftInside(float& start, float& end, float width, const Crop& crop) {
    // The last correction makes the crop's start win when the width is larger than the crop. The
    // incoming end is ignored and rebuilt from start and width. Example: crop 0.2..0.6, width 0.1
    // and start 0.55 give 0.5..0.6.
    if (start < crop.start) start = crop.start;
    if (start + width > crop.end) start = crop.end - width;
    start = std::max(start, crop.start);
    end = start + width;
}

// Prepares the visible range for this frame, before the strip is drawn: reset on a new track, fit
// into the crop, then follow the play head.
void UpdateView(AppUiState& ui, const Playlist& p, const Crop& crop, bool playing, float progress) {
    char key[32];
    // The key joins the selected playlist and the current track index. When either changes, zoom
    // and panning of the previous track are dropped and the whole crop is shown.
    std::snprintf(key, sizeof key, "%d:%d", ui.selected, p.current);
    if (ui.waveViewKey != key) {
        ui.waveViewKey = key;
        ui.waveViewStart = crop.start;
        ui.waveViewEnd = crop.end;
        ui.waveViewPanning = false;
    }
    // The crop can change while the key stays the same, for example when an offset is edited, so
    // the view is fitted again in each frame.
    ui.waveViewStart = std::max(ui.waveViewStart, crop.start);
    ui.waveViewEnd = std::min(ui.waveViewEnd, crop.end);
    // A minimum width keeps the view from collapsing to nothing, which would leave nothing to zoom
    // or pan.
    if (ui.waveViewEnd - ui.waveViewStart < 0.0008f) ui.waveViewEnd = ui.waveViewStart + 0.0008f;
    const float width = ui.waveViewEnd - ui.waveViewStart;
    // Following needs a view narrower than the crop; the small tolerance keeps rounding from
    // counting as zoom. Panning suspends it so that the view does not pull away from the mouse.
    if (playing && !ui.waveViewPanning && width > 0 && width < crop.end - crop.start - 0.000001f) {
        // Holds the play head at 65 % of the view: progress 0.5 and width 0.2 give 0.37..0.57.
        // Near the crop's ends ShiftInside stops the view and the head moves through it instead.
        float start = progress - 0.65f * width, end = start + width;
        ShiftInside(start, end, width, crop);
        ui.waveViewStart = start;
        ui.waveViewEnd = end;
    }
}

// Panning, wheel zoom, the cue-mark menu, the hover line and labels of the
// strip just drawn.
void StripInteraction(Playlist* playlist, Player& player, AppUiState& ui, const Crop& crop, double length,
                      double position, float progress, ImVec2 area, float w, float h, bool shapeMenuAsked) {
    ImGuiIO& io = ImGui::GetIO();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Refers to the waveform strip only as long as no other item is submitted between it and this
    // call; the overlays in between paint straight into the draw list.
    const bool hovered = ImGui::IsItemHovered();
    const float cropWidth = crop.end - crop.start;
    // References into the UI state, so the changes below carry over to the next frame and already
    // apply to the labels drawn at the end.
    float& vs = ui.waveViewStart;
    float& ve = ui.waveViewEnd;
    const float right = area.x + w;

    if (w > 1) {
        // Panning with the middle button.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle)) ui.waveViewPanning = false;
        const float width = ve - vs;
        // Panning starts over the strip and only when zoomed in. Once started it goes on outside
        // the strip until the middle button is released.
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle) && !ui.waveViewPanning &&
            width < cropWidth - 0.000001f) {
            ui.waveViewPanning = true;
            ui.waveViewPanMouseX = io.MousePos.x;
            ui.waveViewPanStart = vs;
        }
        if (ui.waveViewPanning) {
            // Computed from the view and mouse position at the start of the drag, not from frame
            // deltas, so clamping at an edge causes no drift. On a strip 1000 px wide with view
            // width 0.2, moving 100 px right shifts the view back by 0.02. The inner max keeps the
            // upper bound from falling below the lower one, which std::clamp requires.
            vs = std::clamp(ui.waveViewPanStart - (io.MousePos.x - ui.waveViewPanMouseX) / w * width, crop.start,
                            std::max(crop.start, crop.end - width));
            ve = vs + width;
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        }
    }

    // Pointer position across the strip, 0 at the left and 1 at the right; it serves both as the
    // fixed point of the zoom and as the place of a cue mark.
    const float anchor = std::clamp((io.MousePos.x - area.x) / std::max(w, 1.0f), 0.0f, 1.0f);
    if (hovered && length > 0 && w > 1 && io.MouseWheel != 0) {
        const float width = ve - vs;
        // The second factor is 1 / 0.82, so a step out undoes a step in. Only the wheel's
        // direction counts, not its amount.
        const float factor = io.MouseWheel > 0 ? 0.82f : 1.2195122f;
        // The minimum is applied last and therefore wins even over a narrower crop.
        const float newWidth = std::max(0.0008f, std::min(cropWidth, width * factor));
        // Keeps the moment under the pointer in place. View start 0.2, width 0.4 and anchor 0.5
        // point at 0.4; the new width 0.328 gives start 0.236, and 0.236 + 0.164 is 0.4 again.
        float start = vs + width * anchor - newWidth * anchor, end = start + newWidth;
        ShiftInside(start, end, newWidth, crop);
        vs = start;
        ve = end;
        // Zooming during a drag changes the width the drag is scaled by, so its origin is set
        // anew; otherwise the view would jump on the next frame.
        if (ui.waveViewPanning) {
            ui.waveViewPanMouseX = io.MousePos.x;
            ui.waveViewPanStart = vs;
        }
    }

    // The same right click may already have asked for the fade shape menu; then the cue-mark menu
    // stays away.
    if (hovered && w > 1 && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && !shapeMenuAsked) {
        // Track, length and fraction are copied into the popup, because the current track may
        // change while it is open. The mark therefore refers to the track and place that were
        // clicked.
        const int track = playlist->current;
        const double fraction = vs + (ve - vs) * anchor;
        OpenAnchoredPopup(
            ui, io.MousePos, io.MousePos,
            [&player, playlist, track, length, fraction] {
                DrawCueMarkMenu(StillHeld(player, playlist), track, length, fraction);
            },
            true);
    }

    if (length <= 0 || w <= 1) return;
    // Play-head label.
    const float view = std::max(ve - vs, 0.0001f);
    // A play head outside the view is pinned to the nearer edge, while its label still shows the
    // true position.
    const float headX = area.x + w * std::clamp((progress - vs) / view, 0.0f, 1.0f);
    const float labelHeight = ImGui::GetTextLineHeight() + 4.0f;
    LabelBox(dl, headX, area.y + h - 3.0f - labelHeight, area.x, right, FormatTimeMs(position),
             IM_COL32(235, 150, 40, 220), IM_COL32(255, 190, 90, 255), IM_COL32(25, 18, 6, 255));
    // Hover line and its time.
    if (hovered) {
        // The label maps the pointer through the view to seconds: view 0.25..0.75, the middle of
        // the strip and a length of 200 s give 100 s.
        const float x = std::clamp(io.MousePos.x, area.x, right);
        dl->AddLine(ImVec2(x, area.y), ImVec2(x, area.y + h), IM_COL32(255, 255, 255, 150), 1.0f);
        const double t = (vs + (x - area.x) / w * (ve - vs)) * length;
        LabelBox(dl, x, area.y + 3.0f, area.x, right, FormatTimeMs(t), IM_COL32(18, 20, 23, 235),
                 IM_COL32(120, 124, 130, 255), IM_COL32(235, 238, 240, 255));
    }
}

// Large text over the strip: the remaining time for a still picture, and the connection state or
// the title for a radio stream.
void Overlays(const Playlist& p, double length, double position, ImVec2 area, float w, float h) {
    if (w <= 1) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float size = ImGui::GetFontSize() * 1.7f;
    // Position may run slightly past the length, so the remaining time is held at zero.
    if (p.good(p.current) && length > 0 && platform::IsImagePath(p.tracks[static_cast<size_t>(p.current)].path)) {
        const std::string text =
            FormatText(Translate("obrázek · zbývá %s"), FormatTimeMs(std::max(0.0, length - position)).c_str());
        const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
        OverlayText(dl, ImVec2(area.x + (w - extent.x) * 0.5f, area.y + (h - extent.y) * 0.5f),
                    IM_COL32(190, 195, 200, 220), text);
    }
    // A pending connection counts as radio even before the engine reports an active stream, and it
    // takes precedence over reconnecting and the title.
    if (p.radioPendingIndex < 0 && !p.engine.radioActive()) return;
    std::string text;
    if (p.radioPendingIndex >= 0)
        text = Translate("Radio: pripojuji...");
    else if (p.engine.isRadioReconnecting())
        text = FormatText(Translate("Radio: vypadek spojeni, obnovuji (%d.)"), p.engine.radioReconnectAttempt());
    else
        text = p.engine.radioTitle();
    if (text.empty()) text = Translate("(nacitam...)");
    const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    float x = area.x + (w - extent.x) * 0.5f;
    // Text that does not fit with 16 px to spare scrolls left at 45 px per second, entering at the
    // right edge. The cycle is 0.35 of the strip plus the text: 400 px of strip and 500 px of text
    // make 640 px, about 14 s.
    if (extent.x > w - 16.0f)
        x = area.x + w - static_cast<float>(std::fmod(ImGui::GetTime() * 45.0, 0.35 * w + extent.x));
    // Scrolling text starts at the right edge and leaves past the left one, so it has to be cut to
    // the strip.
    dl->PushClipRect(area, ImVec2(area.x + w, area.y + h), true);
    OverlayText(dl, ImVec2(x, area.y + (h - extent.y) * 0.5f), IM_COL32(102, 204, 255, 235), text);
    dl->PopClipRect();
}

// A playlist whose route is not connected names it over the waveform, at its left edge halfway down, where the
// operator looks.
void NotConnectedLabel(const Player& player, const Playlist& p, ImVec2 area, float w, float h) {
    if (!p.outputNotConnected() || w <= 1 || h <= 1) return;
    const ThemeColors* theme = GetThemeColors();
    // A danger colour of 0 counts as not set by the theme, and the fixed red takes its place.
    const ImU32 colour = theme != nullptr && theme->danger != 0 ? theme->danger : IM_COL32(240, 110, 100, 255);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float top = area.y + std::max(0.0f, (h - ImGui::GetTextLineHeight() - 4.0f) * 0.5f);
    dl->PushClipRect(area, ImVec2(area.x + w, area.y + h), true);
    // The offsets steer WaveLabelLeft to a fixed spot: the label would start at area.x + 1 but is
    // raised to area.x + 4. A label too wide for the strip flips to the left and is brought back
    // to the same place.
    LabelBox(dl, area.x - 6.0f, top, area.x + 3.0f, area.x + w,
             Translate("Výstup: ") + NotConnectedRouteText(player, p.output), IM_COL32(18, 20, 23, 235), colour,
             colour);
    dl->PopClipRect();
}

// Seeks to a clicked place, given as a fraction of the track. If the video side names a keyframe
// shortly before it, SnapSeekToKeyframe may move the destination back to that frame.
void ClickSeek(Playlist* playlist, float fraction, double length, float viewWidth, float w) {
    const double target = fraction * length;
    // Seconds covered by one pixel at the current zoom: view width 0.5, length 200 s and 1000 px
    // give 0.1 s. The deeper the zoom, the less a click may be moved.
    const double perPixel = w > 1 ? viewWidth * length / w : 0.0;
    PlaylistVideoSeek& video = GetPlaylistVideoSeek();
    // Without a callback the value is -1, which rules out snapping and also silences the log line
    // below.
    const double keyframe = video.keyframeBefore ? video.keyframeBefore(*playlist, target) : -1.0;
    bool snapped = false;
    const double destination = SnapSeekToKeyframe(target, keyframe, perPixel, &snapped);
    if (keyframe >= 0)
        platform::Log("obraz: klik %.2f s -> %s (klicovy snimek %.2f s, uskoceni %.2f s = %.1f px, %.3f s/px)", target,
                      snapped ? "prichyceno" : "PRESNE", keyframe, target - keyframe,
                      perPixel > 0 ? (target - keyframe) / perPixel : -1.0, perPixel);
    SetSeekSnapped(*playlist, snapped);
    playlist->seek(destination);
    platform::Log("obraz: po seeku je kurzor zvuku na %.2f s (cil %.2f s)", playlist->position(), destination);
}

// A strip 6 px high that changes the waveform height while dragged. The new height takes effect in
// the next frame, as the waveform is already drawn by then.
void HeightSplitter(AppUiState& ui) {
    // ImGui does not accept an invisible button of zero width, hence the minimum of 1 px in a very
    // narrow window.
    ImGui::InvisibleButton("waveresize", ImVec2(std::max(ImGui::GetContentRegionAvail().x - 1.0f, 1.0f), 6.0f));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (held) ui.waveH += ImGui::GetIO().MouseDelta.y;
    // Applied in every frame, not just during a drag, so a height set elsewhere is brought into
    // 24..240 as well.
    ui.waveH = std::clamp(ui.waveH, 24.0f, 240.0f);
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    g_playerLayout.splitterMin = mn;
    g_playerLayout.splitterMax = mx;
    const float cy = (mn.y + mx.y) * 0.5f;
    const ImGuiCol col = held ? ImGuiCol_SeparatorActive : hovered ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(mn.x, cy - 1.5f), ImVec2(mx.x, cy + 1.5f),
                                              ImGui::GetColorU32(col));
}

// Row 1: seek slider, lock, volume and percentage. Returns the right edge of
// the percentage in window coordinates.
float SeekAndVolumeRow(Playlist* playlist, Player& player, AppUiState& ui, double length, double position, float h) {
    // The slider's range: the whole track, or the crop in hard-crop mode.
    double start = 0, span = length > 0 ? length : 1.0;
    // In hard-crop mode the slider covers only the used part. Length 200 s with offsets 20 and 120
    // give start 20 and span 100, so a position of 70 s puts the slider at 0.5, and 0.25 on the
    // slider means 45 s.
    if (ui.trackStartMode == 1 && length > 0) {
        const double so = playlist->getStartOffset(playlist->current), eo = playlist->getEndOffset(playlist->current);
        if (so >= 0 && so < length) start = so;
        double end = length;
        // An end offset counts only if it lies inside the track and more than 0.05 s after the
        // start; otherwise the range runs to the track's end.
        if (eo >= 0 && eo <= length && eo > start + 0.05) end = eo;
        span = end - start;
        if (span <= 0) span = 1.0;
    }
    // 198 px is what follows the slider: lock 26, gap 16, volume 104, gap 6 and percentage 46.
    // Changing one of these widths means changing this sum.
    const float a = ImGui::GetContentRegionAvail().x - 198.0f;
    float sliderWidth = a - 48.0f, margin = 16.0f;
    bool slider = true;
    // In a narrow window the slider stays at 20 px and its margins shrink: 50 px left over give
    // margins of 10 px. Below 20 px the slider disappears and the remaining controls are moved in
    // by half of the rest.
    if (sliderWidth < 20.0f) {
        if (a >= 20.0f) {
            sliderWidth = 20.0f;
            margin = (a - 20.0f) / 48.0f * 16.0f;
        } else {
            slider = false;
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (a > 0 ? a * 0.5f : 0.0f));
        }
    }
    g_playerLayout.seekSliderShown = slider;
    if (slider) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + margin);
        // The value is rebuilt from the playback position in each frame, so with the seek lock on
        // a dragged handle falls back by itself.
        float v = static_cast<float>(std::clamp((position - start) / span, 0.0, 1.0));
        MetalSlider("seek", &v, ImVec2(sliderWidth, h), nullptr);
        g_playerLayout.seekMin = ImGui::GetItemRectMin();
        g_playerLayout.seekMax = ImGui::GetItemRectMax();
        InspectorAddRegion(g_playerLayout.seekMin, g_playerLayout.seekMax, "accent");
        const double target = v * span + start;
        const bool held = ImGui::IsItemActive(), released = ImGui::IsItemDeactivatedAfterEdit();
        if ((held || released) && !playlist->seekLocked) {
            const double now = ImGui::GetTime();
            // Pressing the slider seeks at once. While it is held, a further seek needs a changed
            // target and 0.07 s since the last one, so that a drag does not flood the playlist
            // with seeks.
            bool issue = ImGui::IsItemActivated();
            if (!issue && std::fabs(target - g_sliderSeekTarget) > 0.000000001)
                issue = released || now - g_sliderSeekTime >= 0.07;
            if (issue) {
                // A slider seek is exact, so the state left by an earlier snapped click is cleared
                // before seeking.
                SetSeekSnapped(*playlist, false);
                playlist->seek(target);
                g_sliderSeekTime = now;
                g_sliderSeekTarget = target;
            }
        }
        ImGui::SameLine(0, margin);
    }

    if (IconButton("wavelock", 13, ImVec2(26, h), playlist->seekLocked)) playlist->seekLocked = !playlist->seekLocked;
    RecordButton("wavelock", true, playlist->seekLocked);
    if (ImGui::IsItemHovered())
        Tooltip("%s", FormatText(Translate("Zamek pretoceni: %s\n(klikem %s - chrani waveformu i seek listu\nproti "
                                           "nechtenemu posunu pozice pri hrani)"),
                                 playlist->seekLocked ? Translate("ZAPNUTO") : Translate("vypnuto"),
                                 playlist->seekLocked ? Translate("odemknete") : Translate("zamknete"))
                          .c_str());
    ImGui::SameLine(0, 16.0f);

    // The fader has no state of its own but follows the engine's gain, so a volume set through
    // linking or elsewhere shows up here directly.
    float fader = GainToFader(playlist->engine.volume());
    // Double-clicking the volume slider returns it to full volume, a gain of 1.
    const float reset = 1.0f;
    if (MetalSlider("vol", &fader, ImVec2(104, h), &reset)) SetVolume(player, playlist, ui, fader);
    g_playerLayout.volumeMin = ImGui::GetItemRectMin();
    g_playerLayout.volumeMax = ImGui::GetItemRectMax();
    InspectorAddRegion(g_playerLayout.volumeMin, g_playerLayout.volumeMax, "accent");
    if (ImGui::IsItemHovered()) {
        const float gain = playlist->engine.volume();
        // The fader reaches zero at a gain of 0.01, so anything at or below -40 dB reads as
        // silence. The test also keeps zero out of the logarithm.
        if (fader <= 0 || gain <= 0.0001f)
            Tooltip("%s", Translate("Hlasitost: ticho"));
        else
            Tooltip("%s", FormatText(Translate("Hlasitost: %.1f dB"), 20.0 * std::log10(gain)).c_str());
        const float wheel = ImGui::GetIO().MouseWheel;
        if (wheel != 0) {
            // The scale spans 40 dB, so one wheel step of 0.05 is 2 dB.
            fader = std::clamp(fader + 0.05f * wheel, 0.0f, 1.0f);
            SetVolume(player, playlist, ui, fader);
        }
    }
    RightClickPopup(ui, [&ui] { DrawCommonVolumePopup(ui); });
    ImGui::SameLine(0, 6.0f);

    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f %%", fader * 100.0f);
    g_playerLayout.percentText = percent;
    ImGui::Dummy(ImVec2(46, h));
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    const ImVec2 extent = ImGui::CalcTextSize(percent);
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(mx.x + ImGui::GetStyle().WindowPadding.x - extent.x, mn.y + (h - extent.y) * 0.5f),
        ImGui::GetColorU32(ImGuiCol_TextDisabled), percent);
    // Scroll is added back because SetCursorPosX, which ButtonRow feeds with this value, counts
    // from the start of the scrolled content.
    return mx.x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
}

// Row 2: the transport and mode buttons.
void ButtonRow(Playlist* playlist, Player& player, AppUiState& ui, double length, float rightEdge) {
    Playlist& p = *playlist;
    const ImVec2 size(30.4f * ui.controlScale, 25.6f * ui.controlScale);
    const bool colours = ui.colorEndOfTrackButton;
    const bool playing = p.isPlaying();
    const char* more = Translate("\n(pravym tlacitkem dalsi volby)");
    auto hint = [](const std::string& text) {
        if (ImGui::IsItemHovered()) Tooltip("%s", text.c_str());
    };
    // Keeps the raw pointer and checks it again each time the content runs; after the playlist is
    // removed the draw function gets null.
    auto popup = [&](auto draw) {
        RightClickPopup(ui, [&player, playlist, draw] { draw(StillHeld(player, playlist)); });
    };

    ImU32 fill = 0, mark = 0;
    // A fade colours the mark, silence skipping without a fade the whole button. Both together
    // give a blue mark, a fade alone a green mark, skipping alone a blue fill, neither no colour.
    if (colours) {
        if (p.playFadeIn)
            mark = p.skipLeadingSilence ? kBlue : kGreen;
        else if (p.skipLeadingSilence)
            fill = kBlue;
    }
    if (IconButton("prev", 0, size, false, kIconLeftEnd, fill, mark, true)) p.previous();
    RecordButton("prev");
    hint(std::string(Translate("Předchozí")) + more);
    popup([](Playlist* q) { DrawStartPopup(q); });

    ImGui::SameLine(0, 0);
    if (IconButton("playpause", playing ? 2 : 1, size, false, kIconMiddle, colours && p.seekCrossfade ? kGreen : 0))
        p.togglePlayPause();
    RecordButton("playpause");
    hint(std::string(playing ? Translate("Pauza") : Translate("Přehrát")) + more);
    {
        // This content also needs the UI state and keeps a pointer to it, so ui has to outlive the
        // open popup.
        AppUiState* state = &ui;
        RightClickPopup(ui, [&player, playlist, state] { DrawPlayPopup(StillHeld(player, playlist), *state); });
    }

    ImGui::SameLine(0, 0);
    fill = mark = 0;
    // The condition picks which variable is assigned: the mark when stopping fades out, the fill
    // otherwise. The colour is amber if stopping moves on to the next track and red if it does
    // not.
    if (colours) (p.stopFadeout ? mark : fill) = p.stopSkipToNext ? kAmber : kRed;
    if (IconButton("stop", 3, size, false, kIconMiddle, fill, mark, false)) p.stop("tlacitko Stop");
    RecordButton("stop");
    hint(std::string(Translate("Stop")) + more);
    popup([](Playlist* q) { DrawStopPopup(q); });

    ImGui::SameLine(0, 0);
    fill = mark = 0;
    if (colours) {
        if (p.endFadeout)
            mark = p.skipTrailingSilence ? kBlue : kGreen;
        else if (p.skipTrailingSilence)
            fill = kBlue;
    }
    if (IconButton("next", 4, size, false, kIconRightEnd, fill, mark, false)) p.next();
    RecordButton("next");
    hint(std::string(Translate("Další")) + more);
    popup([](Playlist* q) { DrawEndPopup(q); });

    if (ui.showSeekButtons) {
        ImGui::SameLine(0, 12.0f);
        // Jumping needs a known length and an open lock, and makes no sense on a live radio
        // stream.
        const bool usable = !p.seekLocked && !p.engine.radioActive() && length > 0;
        ImGui::BeginDisabled(!usable);
        const double position = p.position();
        if (IconButton("seekback", 7, size, false, kIconLeftEnd) && usable) {
            SetSeekSnapped(p, false);
            // Jumps stop at the track's bounds: from 3 s back leads to 0, and forward never goes
            // past the length.
            p.seek(std::max(0.0, position - 5.0));
        }
        RecordButton("seekback");
        // ImGui normally reports disabled items as not hovered; the flag keeps the explanation
        // available while jumping is not possible.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            Tooltip("%s", Translate("Zpět o 5 s (totéž co Ctrl+šipka vlevo)"));
        ImGui::SameLine(0, 0);
        if (IconButton("seekfwd", 8, size, false, kIconRightEnd) && usable) {
            SetSeekSnapped(p, false);
            p.seek(std::min(length, position + 5.0));
        }
        RecordButton("seekfwd");
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            Tooltip("%s", Translate("Vpřed o 5 s (totéž co Ctrl+šipka vpravo)"));
        ImGui::EndDisabled();
    }

    if (ui.showLoopShuffleButtons) {
        ImGui::SameLine(0, 12.0f);
        if (IconButton("loop", 5, size, p.loop || p.loopOne, kIconLeftEnd, 0, 0, false, p.loopOne)) {
            // loop -> loop one -> off -> loop
            if (p.loop) {
                // Each step leaves at most one of the two flags set, so looping the list and
                // looping one track exclude each other here.
                p.loop = false;
                p.loopOne = true;
            } else if (p.loopOne) {
                p.loopOne = false;
            } else {
                p.loop = true;
            }
        }
        RecordButton("loop", true, p.loop || p.loopOne);
        hint(p.loopOne ? Translate("Opakovat jednu skladbu")
             : p.loop  ? Translate("Opakovat celý playlist")
                       : Translate("Opakovat"));
        ImGui::SameLine(0, 0);
        if (IconButton("shuffle", 6, size, p.shuffle, kIconRightEnd)) p.shuffle = !p.shuffle;
        RecordButton("shuffle", true, p.shuffle);
        hint(std::string(Translate("Náhodně")) + more);
        popup([](Playlist* q) { DrawShufflePopup(q); });
    }

    // Without the third choice a playlist on it goes back to the first (also while the button is hidden), so that
    // switching the choice on again does not bring "stay" back by itself.
    p.stayOnTrackAllowed = ui.allowStayOnTrack;
    if (!ui.allowStayOnTrack && p.endOfTrackAction == 2) p.endOfTrackAction = 0;
    if (ui.showEndOfTrackButton) {
        ImGui::SameLine(0, 12.0f);
        // The effective action may differ from the stored one; the button shows the effective one
        // and steps on from it. Clamping keeps it inside the two tables of three entries and the
        // icon range.
        const int action = std::clamp(p.effectiveEndOfTrackAction(), 0, 2);
        static const ImU32 kActionFill[3] = {kGreen, kAmber, kRed};
        // With the third choice allowed the order is 0, 1, 2, 0; without it 0, 1, 0.
        if (IconButton("endaction", 9 + action, size, false, kIconAlone, colours ? kActionFill[action] : 0))
            p.endOfTrackAction = (action + 1) % (ui.allowStayOnTrack ? 3 : 2);
        RecordButton("endaction");
        // Holds the untranslated texts; they are translated when shown, so a change of language
        // takes effect although the table is static.
        static const char* kActionText[3] = {"Po dohrani: dalsi skladba, prehravani pokracuje",
                                             "Po dohrani: dalsi skladba, ceka na rucni spusteni",
                                             "Po dohrani: stejna skladba od zacatku, ceka na rucni spusteni"};
        hint(FormatText(Translate("%s\n(klikem prepnete rezim)"), Translate(kActionText[action])));
    }

    if (ui.showCrossfadeButton) {
        ImGui::SameLine(0, 12.0f);
        if (IconButton("crossfade", 12, size, p.crossfade)) p.crossfade = !p.crossfade;
        RecordButton("crossfade", true, p.crossfade);
        hint(FormatText(Translate("Prolinani mezi skladbami: %s\n(pravym tlacitkem nastavite delku a tvar)"),
                        p.crossfade ? Translate("zapnuto") : Translate("vypnuto")));
        popup([](Playlist* q) { DrawCrossfadePopup(q); });
    }

    // Sampler and playlist buttons at the right edge of row 1.
    ImGui::SameLine(0, 0);
    const float both = size.x + (ui.samplerButtonVisible ? size.x + 6.0f : 0.0f);
    // Aligns the last buttons with the right edge of the percentage above. In a narrow window they
    // keep 12 px from the previous button instead and may extend past that edge.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX() + 12.0f, rightEdge - both));
    auto shownHidden = [](bool on) { return on ? Translate("zobrazen") : Translate("skryt"); };
    auto hideShow = [](bool on) { return on ? Translate("skryjete") : Translate("zobrazite"); };
    if (ui.samplerButtonVisible) {
        if (IconButton("show_sampler", 15, size, ui.samplerVisible)) ui.samplerVisible = !ui.samplerVisible;
        RecordButton("show_sampler", true, ui.samplerVisible);
        hint(FormatText(Translate("Sampler: %s\n(klikem %s; 9 padu z numericke klavesnice funguje vzdy; zkratka "
                                  "Ctrl+Shift+S)"),
                        shownHidden(ui.samplerVisible), hideShow(ui.samplerVisible)));
        ImGui::SameLine(0, 6.0f);
    }
    // Only a request is left here, whereas the sampler button switches its flag directly; the
    // playlist's visibility itself is not changed in this pane.
    if (IconButton("show_playlist", 14, size, ui.playlistVisible)) ui.playlistVisibleToggleRequested = true;
    RecordButton("show_playlist", true, ui.playlistVisible);
    hint(FormatText(Translate("Playlist: %s\n(klikem %s; zkratka Ctrl+Shift+P)"), shownHidden(ui.playlistVisible),
                    hideShow(ui.playlistVisible)));
}

} // namespace

// The fader is linear in decibels over 40 dB: gain 1 gives 1, gain 0.1 (-20 dB) gives 0.5, and
// 0.01 or less gives 0.
float GainToFader(float gain) {
    if (gain <= 0) return 0.0f;
    if (gain >= 1) return 1.0f;
    return std::clamp(20.0f * std::log10(gain) / 40.0f + 1.0f, 0.0f, 1.0f);
}

// The inverse of GainToFader inside the scale: 0.5 gives 0.1. Just above the bottom the gain is
// about 0.01, and at 0 it drops to real silence.
float FaderToGain(float fader) {
    if (fader <= 0) return 0.0f;
    if (fader >= 1) return 1.0f;
    return std::pow(10.0f, (1.0f - fader) * -40.0f / 20.0f);
}

// An invisible button provides the input and the slider is painted over it. The value belongs to
// the caller and is a fraction of the width. The result is true only in frames where the user
// changed it; without resetValue a double click has no special effect.
bool MetalSlider(const char* id, float* value, ImVec2 size, const float* resetValue) {
    ImGui::PushID(id);
    ImGui::InvisibleButton("##metalslider", size);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // After a double click the button is still held, and the drag code below would replace the
    // reset value with the mouse position. This flag, kept per slider in ImGui's storage, blocks
    // dragging until the left button is up.
    const ImGuiID skipKey = ImGui::GetID("##dblskip");
    bool changed = false;
    if (resetValue && hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        changed = *value != *resetValue;
        *value = *resetValue;
        storage->SetBool(skipKey, true);
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) storage->SetBool(skipKey, false);
    if (held && !storage->GetBool(skipKey, false) && size.x > 0) {
        // The value jumps to the pointer, wherever the press began; outside the slider it stays at
        // 0 or 1.
        const float v = std::clamp((ImGui::GetIO().MousePos.x - mn.x) / size.x, 0.0f, 1.0f);
        if (v != *value) {
            *value = v;
            changed = true;
        }
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Only the drawn copy is clamped; a caller's value outside 0..1 is left as it is.
    const float t = std::clamp(*value, 0.0f, 1.0f);
    const float y = (mn.y + mx.y) * 0.5f, x = mn.x + t * size.x;
    const ThemeColors& theme = *GetThemeColors();
    if (theme.graphite) {
        dl->AddRectFilled(ImVec2(mn.x, y - 2), ImVec2(mx.x, y + 2), theme.buttonBorder, 2.0f);
        dl->AddRectFilled(ImVec2(mn.x, y - 2), ImVec2(x, y + 2), theme.accent, 2.0f);
        const float r = std::min(0.34f * size.y, 8.0f);
        dl->AddCircleFilled(ImVec2(x, y), r, theme.glyph, 24);
        if (hovered || held) dl->AddCircle(ImVec2(x, y), r + 2.0f, theme.accent, 24, 1.5f);
    } else {
        dl->AddRectFilled(ImVec2(mn.x, y - 2), ImVec2(mx.x, y + 2), IM_COL32(10, 11, 12, 255), 2.0f);
        dl->AddRectFilled(ImVec2(mn.x, y - 2), ImVec2(x, y + 2), ScaleColour(theme.accent, 0.48f), 2.0f);
        const float capH = 0.85f * size.y;
        // The cap is one and a half times as wide as high, within 14..26 px, and at most 0.9 of
        // the slider. A height of 20 gives a cap 17 px high and 25.5 px wide.
        const float capW = std::min(0.9f * size.x, std::clamp(1.5f * capH, 14.0f, 26.0f));
        const float round = capH * 0.5f;
        const ImVec2 a(x - capW * 0.5f, y - capH * 0.5f), b(x + capW * 0.5f, y + capH * 0.5f);
        const bool lit = hovered || held;
        const ImU32 base = lit ? IM_COL32(110, 114, 118, 255) : IM_COL32(90, 94, 98, 255);
        const ImU32 middle = lit ? IM_COL32(170, 175, 180, 255) : IM_COL32(150, 155, 160, 255);
        const ImU32 top = lit ? IM_COL32(235, 238, 240, 255) : IM_COL32(215, 219, 222, 255);
        // The three fills overlap and get lighter towards the top, which gives the metal look;
        // drawn in another order, the base would hide the others.
        dl->AddRectFilled(a, b, base, round);
        dl->AddRectFilled(a, ImVec2(b.x, a.y + 0.60f * capH), middle, round, ImDrawFlags_RoundCornersTop);
        dl->AddRectFilled(a, ImVec2(b.x, a.y + 0.32f * capH), top, round, ImDrawFlags_RoundCornersTop);
        dl->AddLine(ImVec2(a.x + 2, a.y + 1.5f), ImVec2(b.x - 2, a.y + 1.5f), IM_COL32(255, 255, 255, 130));
        dl->AddLine(ImVec2(x, a.y + 3), ImVec2(x, b.y - 3), IM_COL32(60, 62, 65, 160));
        dl->AddRect(a, b, IM_COL32(20, 21, 23, 255), round, 0, 1.0f);
    }
    // An invisible button does not know that its value changed. Marking it is what lets
    // IsItemDeactivatedAfterEdit in SeekAndVolumeRow respond to this slider.
    if (changed) ImGui::MarkItemEdited(ImGui::GetItemID());
    ImGui::PopID();
    return changed;
}

// Belongs directly after the item it serves, whose rectangle becomes the popup's anchor. It reacts
// to the release of the right button and also works on disabled items.
void RightClickPopup(AppUiState& ui, std::function<void()> content) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || !ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        return;
    OpenAnchoredPopup(ui, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), std::move(content), true);
}

bool IsModalPopupOpen() {
    // The context is tested first, because the ImGui query needs one; without a context the answer
    // is false.
    return ImGui::GetCurrentContext() && ImGui::GetTopMostPopupModal() != nullptr;
}

// One set of callbacks for the whole process, created empty on first use. Callers test each
// callback before calling it.
PlaylistVideoSeek& GetPlaylistVideoSeek() {
    static PlaylistVideoSeek seam;
    return seam;
}

void ResetPlaylistVideoSeek() {
    GetPlaylistVideoSeek() = PlaylistVideoSeek{};
}

// Snaps only backwards, by at most 15 s and at most 30 px on screen. Target 12 s, keyframe 10 s
// and 0.1 s per pixel are 20 px apart and give 10 s; at 0.05 s per pixel they are 40 px apart and
// the target stays. A target exactly on the keyframe does not count as snapped.
double SnapSeekToKeyframe(double target, double keyframe, double secondsPerPixel, bool* snapped) {
    const double back = target - keyframe;
    const bool snap =
        keyframe >= 0 && secondsPerPixel > 0 && back > 0 && back <= 15.0 && back / secondsPerPixel <= 30.0;
    if (snapped) *snapped = snap;
    return snap ? keyframe : target;
}

// In an area of 0..1000 a label 120 px wide at x = 50 starts at 57; at x = 900 it would end at
// 1027, so it moves to 773. The left limit is applied last and wins when the label fits on neither
// side.
float WaveLabelLeft(float x, float width, float areaLeft, float areaRight) {
    float left = x + 7.0f;
    if (left + width > areaRight) left = x - 7.0f - width;
    return std::max(left, areaLeft + 1.0f);
}

// The pointer refers into the list of buttons and becomes invalid when that list is rebuilt; null
// means the button was not drawn.
const PlayerPaneLayout::Button* PlayerPaneLayout::find(const std::string& id) const {
    for (const Button& b : buttons)
        if (b.id == id) return &b;
    return nullptr;
}

const PlayerPaneLayout& LastPlayerPaneLayout() {
    return g_playerLayout;
}

void DrawPlayerPane(Playlist* playlist, Player& player, AppUiState& ui) {
    // Cleared before the null test, so that without a playlist no positions from an earlier frame
    // remain.
    g_playerLayout = PlayerPaneLayout{};
    if (!playlist) return;
    Playlist& p = *playlist;
    // Read once, so that the strip, its labels and the slider agree within the frame; the effect
    // of a click shows in the next one.
    const double position = p.position(), length = p.length();
    const bool playing = p.isPlaying();
    const float progress = length > 0 ? static_cast<float>(position / length) : 0.0f;
    const Crop crop = TrackCrop(p, ui, length);
    UpdateView(ui, p, crop, playing, progress);

    // The waveform seek area with the current track's loop, marks and fades as fractions of its length.
    const ImVec2 area = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x, h = ui.waveH;
    const std::shared_ptr<const audio::WaveformEnvelope> envelope = p.currentWaveform();
    PlaylistTrack* track = p.good(p.current) ? &p.tracks[static_cast<size_t>(p.current)] : nullptr;
    const bool hasLength = length > 0;
    WaveLoopEdit loopEdit;
    WaveMarkerEdit markerEdit;
    WaveFadeEdit fadeEdit;
    const bool withLoop = track && hasLength;
    // In hard-crop mode the offsets already bound the view, so neither marks nor fades can be
    // edited on the strip.
    const bool withMarkers = ui.trackStartMode != 1;
    const bool withFades = withMarkers && track && hasLength;
    if (withLoop) {
        // The strip works in fractions of the track. Loop points are divided by the length here
        // and multiplied by it again when an edit is stored.
        loopEdit.enabled = track->loopEnabled;
        loopEdit.start = static_cast<float>(track->loopStart / length);
        loopEdit.end = static_cast<float>(track->loopEnd / length);
    }
    if (withMarkers) {
        markerEdit.start = crop.startMark;
        markerEdit.end = crop.endMark;
    }
    if (withFades) {
        fadeEdit.length = static_cast<float>(length);
        fadeEdit.fadeIn = static_cast<float>(track->fadeInSec);
        fadeEdit.fadeOut = static_cast<float>(track->fadeOutSec);
        fadeEdit.fadeInShape = track->fadeInShape;
        fadeEdit.fadeOutShape = track->fadeOutShape;
    }
    // The engine's latency in seconds plus the user's correction in milliseconds, as a fraction of
    // the track: 0.05 s and 50 ms on a 200 s track give 0.0005.
    const float latency =
        hasLength ? static_cast<float>((p.engine.outputLatency() + ui.displayLatencyOffsetMs / 1000.0) / length) : 0.0f;
    float clicked = 0.0f;
    // Passes a null pointer for each kind of edit that does not apply now; the others come back
    // with changed set when the user moved something.
    const bool seekClick = WaveformSeekArea("wave", envelope.get(), progress, ImVec2(w, h), &clicked, ui.waveform,
                                            ui.waveViewStart, ui.waveViewEnd, crop.startMark, crop.endMark,
                                            withLoop ? &loopEdit : nullptr, withMarkers ? &markerEdit : nullptr,
                                            withFades ? &fadeEdit : nullptr, static_cast<float>(length), latency);
    // Taken right after the strip, while it is still the last item.
    g_playerLayout.waveMin = ImGui::GetItemRectMin();
    g_playerLayout.waveMax = ImGui::GetItemRectMax();
    InspectorAddRegion(g_playerLayout.waveMin, g_playerLayout.waveMax, nullptr,
                       "Waveforma má vlastní barvy (Nastavení -> Waveform)");
    Overlays(p, length, position, area, w, h);
    NotConnectedLabel(player, p, area, w, h);
    if (seekClick && length > 0 && !p.seekLocked)
        ClickSeek(playlist, clicked, length, ui.waveViewEnd - ui.waveViewStart, w);
    // Edits of the loop, the marks and the fades apply whatever the seek lock says.
    if (withLoop && loopEdit.changed && p.good(p.current)) {
        PlaylistTrack& t = p.tracks[static_cast<size_t>(p.current)];
        t.loopStart = loopEdit.start * length;
        t.loopEnd = loopEdit.end * length;
        t.loopEnabled = loopEdit.enabled;
        // Called once all three loop fields are written, so the region is applied as a whole.
        p.applyLoopRegion();
    }
    if (withMarkers && markerEdit.changed && p.good(p.current) && hasLength) {
        // A mark of -1 does not exist and is left unset; moving one mark therefore does not create
        // the other.
        if (markerEdit.start >= 0) p.setStartOffset(p.current, markerEdit.start * length);
        if (markerEdit.end >= 0) p.setEndOffset(p.current, markerEdit.end * length);
    }
    if (withFades && fadeEdit.changed && p.good(p.current)) {
        PlaylistTrack& t = p.tracks[static_cast<size_t>(p.current)];
        t.fadeInSec = std::max(0.0f, fadeEdit.fadeIn);
        t.fadeOutSec = std::max(0.0f, fadeEdit.fadeOut);
    }
    // A value of 2 asks for the fade-out shape and any other nonzero value for the fade-in shape.
    // The track index is copied, since the current track may change while the menu is open.
    if (withFades && fadeEdit.shapeMenu != 0) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const int trackIndex = p.current;
        const bool fadeOut = fadeEdit.shapeMenu == 2;
        OpenAnchoredPopup(
            ui, mouse, mouse,
            [&player, playlist, trackIndex, fadeOut] {
                DrawTrackFadeShapePopup(StillHeld(player, playlist), trackIndex, fadeOut);
            },
            true);
    }
    // L alone switches the loop region; with a modifier the chord is a shortcut's (Ctrl+Shift+L).
    const int lKey = platform::key::ToSdlScancode(platform::key::L);
    if (withLoop && !ShortcutsBlocked() && PlainKeyPressed(lKey, false) && p.good(p.current)) {
        PlaylistTrack& t = p.tracks[static_cast<size_t>(p.current)];
        t.loopEnabled = !t.loopEnabled;
        p.applyLoopRegion();
    }
    StripInteraction(playlist, player, ui, crop, length, position, progress, area, w, h, fadeEdit.shapeMenu != 0);
    HeightSplitter(ui);

    // The transport block.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    // The height of the two rows and the gap between them. The 0.8 is repeated in the call of
    // SeekAndVolumeRow and the 25.6 in ButtonRow's button size. A frame height of 20, spacing of 4
    // and scale of 1 give 45.6.
    const float blockHeight = 0.8f * frameHeight + style.ItemSpacing.y + 25.6f * ui.controlScale;
    const ImVec2 blockStart = ImGui::GetCursorPos();
    if (ui.measurement.source != 0) {
        // The measurement field comes with the measurement display.
        const ImVec2 fieldSize(118.0f * ui.controlScale, blockHeight);
        DrawMeasureField(ui, fieldSize);
        g_playerLayout.measureMin = ImGui::GetItemRectMin();
        g_playerLayout.measureMax = ImGui::GetItemRectMax();
        InspectorAddRegion(g_playerLayout.measureMin, g_playerLayout.measureMax, nullptr,
                           "Barvy pole metru se řídí prahy (Nastavení -> Měření)");
        ImGui::SameLine(0, 14.0f);
    }
    // The group keeps the second row to the right of the measurement field; without it that row
    // would start at the window's left edge.
    ImGui::BeginGroup();
    const float rightEdge = SeekAndVolumeRow(playlist, player, ui, length, position, 0.8f * frameHeight);
    ButtonRow(playlist, player, ui, length, rightEdge);
    ImGui::EndGroup();
    // Places the cursor just below the block whatever the rows measured. The empty item makes
    // ImGui count the moved cursor into the window's content size.
    ImGui::SetCursorPos(ImVec2(blockStart.x, blockStart.y + blockHeight));
    ImGui::Dummy(ImVec2(0, 0));
}

} // namespace ui
