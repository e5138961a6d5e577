/*
 * Draws a large-type window for the lighting operator: clock, current title, elapsed and remaining
 * time, a zoomable waveform and the next track. DrawLightingWindow picks a playlist, derives the
 * usable part of the track as a region, updates the visible crop within it and then draws the
 * waveform from that crop. Positions in region and crop are fractions of the track's length, not
 * seconds. The crop lives in AppUiState and lasts between frames, so mouse input handled after the
 * waveform is drawn shows on the next one. The calculations are kept in functions separate from
 * the drawing.
 */
#include "ui/tools/lighting_window.h"

#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache.h"
#include "platform/gui_window.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/main/text_format.h"
#include "ui/main/track_display.h"
#include "ui/main/waveform_seek_area.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"
#include "ui/tools/editor_controls.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <imgui.h>

namespace ui {

namespace {

// The narrowest crop, as a fraction of the track: about 0.24 s of a 300 s track. It keeps zooming
// from reaching zero width.
constexpr float kMinCrop = 0.0008f;

LightingLayout g_lightingLayout;

ImVec4 Opaque(const float c[3]) {
    return ImVec4(c[0], c[1], c[2], 1.0f);
}

// The display font (the atlas's second font), null when the atlas has fewer than two.
ImFont* DisplayFont() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    return atlas && atlas->Fonts.Size >= 2 ? atlas->Fonts[1] : nullptr;
}

// Moves a window of width c so that it lies inside the region.
void ShiftInto(AppUiState& ui, const LightingRegion& r, float start, float c) {
    // The order matters. A window sticking out on the right is pushed left, and the final max puts
    // it back at lo if it is wider than the region, so the left edge wins. In a region of 0.2 to
    // 0.5, a width of 0.2 starting at 0.4 becomes 0.3 to 0.5.
    if (start < r.lo) start = r.lo;
    if (start + c > r.hi) start = r.hi - c;
    start = std::max(start, r.lo);
    ui.cropStart = start;
    ui.cropEnd = start + c;
}

// A following window of width w (already limited) with the cursor at waveCursorPosition. Near either end of the
// region the window keeps its width and is moved inside, rather than cut: a cut window would stay narrower for the
// rest of the track, since scrolling keeps the width it finds.
void PlaceFollowWindow(AppUiState& ui, const LightingRegion& r, float progress, float w) {
    // Places the start so that the cursor sits at the chosen share of the window. With progress
    // 0.5, width 0.1 and position 0.3 the window is 0.47 to 0.57.
    ShiftInto(ui, r, progress - w * ui.lighting.waveCursorPosition, w);
}

} // namespace

// The first active playlist that is not parallel wins, in list order; only without one does the
// selected playlist count, and a parallel one is refused there too. The result may be null, and it
// is a borrowed pointer, since the player's list keeps ownership.
Playlist* LightingPlaylist(Player& player, const AppUiState& ui) {
    for (auto& p : player.playlists)
        if (p && !p->parallel && p->active) return p.get();
    Playlist* selected = player.playlist(ui.selected);
    return selected && !selected->parallel ? selected : nullptr;
}

LightingRegion LightingRegionOf(const Playlist* playlist, const AppUiState& ui, double length) {
    LightingRegion r;
    // Without a valid track or a known length the default region is returned. This also keeps the
    // divisions below from dividing by zero.
    if (!playlist || length <= 0 || !playlist->good(playlist->current)) return r;
    // In hard mode the track's own start and end become the limits of the region, so the crop
    // cannot leave them. Otherwise the region stays whole and they are only passed on as marks. A
    // negative offset means not set, while 0 counts as set.
    const bool hard = ui.trackStartMode == 1;
    const double s = playlist->getStartOffset(playlist->current), e = playlist->getEndOffset(playlist->current);
    if (s >= 0) {
        const float f = static_cast<float>(std::clamp(s / length, 0.0, 0.999));
        (hard ? r.lo : r.startMark) = f;
    }
    if (e >= 0) {
        const float f = static_cast<float>(std::clamp(e / length, 0.001, 1.0));
        // A hard end is used only if it lies more than 0.001 after the start. One placed at or
        // before the start is ignored and hi keeps its default, so the region never becomes empty
        // or reversed.
        if (!hard)
            r.endMark = f;
        else if (f > r.lo + 0.001f)
            r.hi = f;
    }
    return r;
}

// Converts the saved span from seconds to a fraction: 30 s of a 240 s track is 0.125. With no
// saved span or an unknown length the whole region is shown. The result is capped at the region
// first and then raised to kMinCrop.
void LightingFollowCrop(AppUiState& ui, const LightingRegion& region, float progress, double length) {
    const float whole = region.hi - region.lo;
    const float span = ui.lighting.waveSpanSeconds > 0.000001f && length > 0
                           ? static_cast<float>(ui.lighting.waveSpanSeconds / length)
                           : whole;
    PlaceFollowWindow(ui, region, progress, std::max(kMinCrop, std::min(whole, span)));
}

// Called once per frame before the waveform is drawn. A change of playlist, track position or
// playing state resets the crop; otherwise its width is kept, so a zoom made with the wheel lasts
// while the window scrolls.
void LightingUpdateCrop(AppUiState& ui, const Playlist* playlist, const LightingRegion& region, float progress,
                        double length, bool playing) {
    char key[64];
    // The playlist's address serves only as an identity in the text and is never read back.
    // Because the playing flag is part of the key, pausing shows the whole region again and
    // resuming returns to the following window.
    std::snprintf(key, sizeof key, "%p:%d:%d", static_cast<const void*>(playlist), playlist ? playlist->current : -1,
                  playing ? 1 : 0);
    const bool follow = ui.lighting.waveCropEnabled && playing && length > 0;
    if (ui.cropKey != key) {
        ui.cropKey = key;
        ui.cropDragging = false;
        if (follow) {
            LightingFollowCrop(ui, region, progress, length);
        } else {
            ui.cropStart = region.lo;
            ui.cropEnd = region.hi;
        }
    }
    // Repeated on every frame because the region can change under an unchanged key, for instance
    // when the track's start or end is edited during playback. If the limits squeeze the crop, its
    // end is moved out to restore the minimum width.
    ui.cropStart = std::max(ui.cropStart, region.lo);
    ui.cropEnd = std::min(ui.cropEnd, region.hi);
    if (ui.cropEnd < ui.cropStart + kMinCrop) ui.cropEnd = ui.cropStart + kMinCrop;
    const float c = ui.cropEnd - ui.cropStart;
    // Scrolling keeps the width it finds and only moves the start. It pauses during a
    // middle-button drag, and a crop as wide as the region has nowhere to scroll.
    if (follow && !ui.cropDragging && c > 0 && c < region.hi - region.lo - 0.000001f)
        ShiftInto(ui, region, progress - c * ui.lighting.waveCursorPosition, c);
}

// The mouse value is the pointer's place across the waveform, 0 to 1, and the track point under it
// stays put. From 0.2 with width 0.4 and the mouse at 0.5, zooming in gives width 0.328 from
// 0.236, so the middle is still 0.4. The factors are reciprocal, so one step in and one out cancel
// unless a limit intervenes.
void LightingZoomCrop(AppUiState& ui, const LightingRegion& region, float mouse, bool zoomIn) {
    const float m = std::clamp(mouse, 0.0f, 1.0f);
    const float c = ui.cropEnd - ui.cropStart;
    const float n = std::max(kMinCrop, std::min(region.hi - region.lo, (zoomIn ? 0.82f : 1.2195122f) * c));
    ShiftInto(ui, region, ui.cropStart + m * c - n * m, n);
}

std::string CutTextToWidth(std::string text, float room, const std::function<float(const std::string&)>& measure) {
    // Drops one character per round until the text fits, adding no ellipsis. Every round removes
    // at least one byte, so the loop ends even when the room is negative; the result is then
    // empty.
    while (!text.empty() && measure(text) > room) {
        size_t cut = text.size() - 1;
        // Steps back over UTF-8 continuation bytes, whose top bits are 10, to the character's
        // first byte. For "č", stored as C4 8D, the cut moves from 8D to C4 and both bytes go, so
        // no half character remains.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

// A track with unknown length has a computed remaining time of 0, and the length test keeps it
// from being shown in red all the time. Exactly 60 s already counts, and a track shorter than a
// minute is in the alert from its start.
bool LightingRemainingAlert(double length, double remaining) {
    return length > 0 && remaining <= 60.0;
}

std::string LightingNextLine(const Playlist* playlist, const AppUiState& ui) {
    // Also covers a missing playlist. Passing this check is what makes the index current + 1 valid
    // in the last line.
    if (!playlist || !playlist->good(playlist->current + 1)) return Translate("Další: (konec playlistu)");
    if (playlist->shuffle) return Translate("Další: náhodně");
    return std::string(Translate("Další: ")) +
           TrackDisplayName(playlist->tracks[static_cast<size_t>(playlist->current + 1)], ui);
}

// Runs inside a popup opened by DrawLightingWindow. The length, limits and progress are the values
// from the moment it was opened, while ui is live, so the changes take effect at once.
void DrawLightCropSettings(AppUiState& ui, double length, float lo, float hi, float progress) {
    LightingSettings& s = ui.lighting;
    ImGui::TextUnformatted(Translate("Výřez vlnovky (jen okno pro osvětlovače)"));
    ImGui::Separator();
    ImGui::Checkbox(Translate("Výřez zapnutý##lightcropon"), &s.waveCropEnabled);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 260.0f);
    ImGui::TextDisabled("%s", Translate("Vypnuto = vlnovka je vždy celá, i když skladba hraje."));
    ImGui::PopTextWrapPos();
    ImGui::BeginDisabled(!s.waveCropEnabled);
    const bool known = length > 0;
    // The slider's top is the region in seconds: 120 s for half of a 240 s track. It is never
    // below 3, which would invert the range, and is 300 when the length is unknown.
    const float most = known ? std::max(3.0f, static_cast<float>(length * (hi - lo))) : 300.0f;
    // Shows the saved span if there is one, else the seconds now visible, else 20. This is only a
    // starting value; nothing is stored until the slider is moved.
    float value = s.waveSpanSeconds > 0.000001f ? s.waveSpanSeconds
                  : known                       ? static_cast<float>((ui.cropEnd - ui.cropStart) * length)
                                                : 20.0f;
    value = std::min(value, most);
    if (ImGui::SliderFloat(Translate("Zobrazovaný úsek##lightspan"), &value, 3.0f, most, "%.0f s",
                           ImGuiSliderFlags_AlwaysClamp)) {
        s.waveSpanSeconds = value;
        // Applies the new width straight away. LightingUpdateCrop keeps an existing width, so
        // without this step the slider would show no effect until the crop is next reset.
        if (known) {
            LightingRegion r;
            r.lo = lo;
            r.hi = hi;
            PlaceFollowWindow(ui, r, progress,
                              std::max(kMinCrop, std::min(hi - lo, static_cast<float>(value / length))));
        }
    }
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s", Translate("Jak velký kus skladby (v sekundách) má být ve výřezu\nvidět najednou. Uloží "
                                        "se a použije i příště."));
    // Stored as a fraction but edited in percent. The 10 to 90 limits keep the cursor clear of
    // both window edges, and AlwaysClamp holds typed values to them as well.
    float pos = s.waveCursorPosition * 100.0f;
    if (ImGui::SliderFloat(Translate("Poloha kurzoru při rolování##lightpos"), &pos, 10.0f, 90.0f, "%.0f %%",
                           ImGuiSliderFlags_AlwaysClamp))
        s.waveCursorPosition = pos / 100.0f;
    ImGui::TextDisabled("%s", Translate("Kde má přehrávací kurzor sedět uvnitř výřezu, když se\nvlna při přehrávání "
                                        "sama rolovala (0 % = u levého okraje,\nvidět víc toho, co přijde; 100 % = u "
                                        "pravého okraje,\nvidět víc minulosti)."));
    ImGui::PopTextWrapPos();
    ImGui::EndDisabled();
}

void DrawLightingWindow(Player& player, AppUiState& ui, platform::GuiWindow&) {
    LightingSettings& s = ui.lighting;
    LightingLayout layout;
    // Pushed before the window begins, because the background is painted with the colour current
    // at that moment. It is popped right after, so child windows and popups keep the normal
    // colour.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, Opaque(s.bgColor));
    BeginHostWindow("##lightinghost");
    ImGui::PopStyleColor();
    // Comes before the playlist is looked up, so a key that changes the selection or playback
    // already affects this frame.
    ProcessShortcutsAndSamplerKeys(player, ui);

    Playlist* p = LightingPlaylist(player, ui);
    const double length = p ? p->length() : 0.0, position = p ? p->position() : 0.0;
    const bool validTrack = p && p->good(p->current);
    ImFont* font = DisplayFont();
    // Returns a measuring function for one font size, in the form CutTextToWidth expects. Without
    // a display font it measures in the current font, the same fallback the drawing below uses.
    auto measure = [font](float size) {
        return [font, size](const std::string& t) {
            return font ? SizedTextSize(font, size, t.c_str()).x : ImGui::CalcTextSize(t.c_str()).x;
        };
    };

    // Clock in the top right corner, outside the layout.
    float clockWidth = 0.0f;
    if (s.showClock && font) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
        const ImVec2 size = SizedTextSize(font, s.clockFontSize, clock);
        const ImVec2 wpos = ImGui::GetWindowPos();
        const float right = wpos.x + ImGui::GetWindowSize().x - 10.0f;
        // Painted on the draw list, so it takes no layout space. That is why the title's room is
        // reduced by the clock's width plus 24 pixels further down.
        DrawSizedText(ImGui::GetWindowDrawList(), font, s.clockFontSize, ImVec2(right - size.x, wpos.y + 10.0f),
                      ImGui::ColorConvertFloat4ToU32(Opaque(s.clockColor)), clock);
        clockWidth = size.x;
        layout.clockDrawn = true;
    }

    // Title.
    {
        std::string title = validTrack ? TrackDisplayName(p->tracks[static_cast<size_t>(p->current)], ui)
                                       : std::string(Translate("(nic nehraje)"));
        float room = ImGui::GetContentRegionAvail().x;
        if (layout.clockDrawn) room -= clockWidth + 24.0f;
        // Must measure with the same size as the FontSizeScope below, otherwise the shortened
        // title would not match the space it is drawn in.
        title = CutTextToWidth(title, room, measure(s.currentTrackFontSize));
        FontSizeScope scope(font, font ? s.currentTrackFontSize : ImGui::GetFontSize());
        ImGui::TextColored(Opaque(s.currentTrackColor), "%s", title.c_str());
        layout.title = title;
    }

    // Elapsed and remaining time.
    {
        FontSizeScope scope(font, font ? s.timeFontSize : ImGui::GetFontSize());
        // Never negative: a position at or past the end, or an unknown length, gives 0.
        const double remaining = length > position ? length - position : 0.0;
        layout.elapsed = FormatTimeHundredths(position, "");
        layout.remaining = FormatTimeHundredths(remaining, "-");
        layout.remainingRed = LightingRemainingAlert(length, remaining);
        ImGui::TextColored(Opaque(s.timeColor), "%s", layout.elapsed.c_str());
        ImGui::SameLine();
        const float w = ImGui::CalcTextSize(layout.remaining.c_str()).x;
        const float x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - w;
        // Aligns the remaining time to the right edge. The max prevents it from moving back over
        // the elapsed time when the window is too narrow for both.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
        const ImVec4 red =
            GetThemeColors()->light ? ImVec4(0.78f, 0.12f, 0.12f, 1.0f) : ImVec4(1.0f, 0.41f, 0.41f, 1.0f);
        ImGui::TextColored(layout.remainingRed ? red : Opaque(s.timeColor), "%s", layout.remaining.c_str());
    }

    // Waveform with its crop.
    const bool playing = p && p->isPlaying();
    const float progress = length > 0 ? static_cast<float>(position / length) : 0.0f;
    const LightingRegion region = LightingRegionOf(p, ui, length);
    // Has to run before WaveformSeekArea, which draws from the crop and could otherwise get limits
    // belonging to the previous track.
    LightingUpdateCrop(ui, p, region, progress, length, playing);
    // Holding the shared pointer for the rest of the function keeps the envelope alive while its
    // raw pointer is in use.
    const std::shared_ptr<const audio::WaveformEnvelope> envelope = p ? p->currentWaveform() : nullptr;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float nextHeight = 1.35f * (font ? s.nextTrackFontSize : ImGui::GetFontSize());
    const float width = ImGui::GetContentRegionAvail().x;
    // Takes what is left after reserving the next-track line and two spacings, but at least 60
    // pixels, so in a very low window the next-track line is pushed down instead.
    const float height = std::max(60.0f, ImGui::GetContentRegionAvail().y - nextHeight - 2.0f * style.ItemSpacing.y);
    WaveformStyle look;
    // Assigns only the colour base of the style; the remaining members of look keep their
    // defaults.
    static_cast<WaveformColors&>(look) = s.wave;
    // Output latency plus the user's correction in milliseconds, as a fraction of the track: 0.1 s
    // and 20 ms in 240 s give 0.0005. A positive length implies that p is not null, so it can be
    // used here.
    const float latency =
        length > 0 ? static_cast<float>((p->engine.outputLatency() + ui.displayLatencyOffsetMs / 1000.0) / length)
                   : 0.0f;
    WaveformSeekArea("lightwave", envelope.get(), progress, ImVec2(width, height), nullptr, look, ui.cropStart,
                     ui.cropEnd, region.startMark, region.endMark, nullptr, nullptr, nullptr,
                     static_cast<float>(length), latency);
    const ImVec2 waveMin = ImGui::GetItemRectMin(), waveMax = ImGui::GetItemRectMax();
    layout.waveMinX = waveMin.x;
    layout.waveMinY = waveMin.y;
    layout.waveMaxX = waveMax.x;
    layout.waveMaxY = waveMax.y;
    const bool hovered = ImGui::IsItemHovered();
    ImGuiIO& io = ImGui::GetIO();
    if (length > 0 && width > 1) {
        const float c = ui.cropEnd - ui.cropStart;
        if (hovered && io.MouseWheel != 0) {
            LightingZoomCrop(ui, region, (io.MousePos.x - waveMin.x) / width, io.MouseWheel > 0);
            // Zooming during a drag changes the width, so the drag is anchored anew at the current
            // pointer and crop start. Otherwise the old distance would be applied at the new scale
            // and the view would jump.
            if (ui.cropDragging) {
                ui.cropDragMouseX = io.MousePos.x;
                ui.cropDragStart = ui.cropStart;
            }
        }
        // Tested without regard to hovering, so releasing the button outside the waveform also
        // ends the drag.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle)) ui.cropDragging = false;
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle) && !ui.cropDragging &&
            c < region.hi - region.lo - 0.000001f) {
            ui.cropDragging = true;
            ui.cropDragMouseX = io.MousePos.x;
            ui.cropDragStart = ui.cropStart;
        }
        if (ui.cropDragging) {
            const float w = ui.cropEnd - ui.cropStart;
            // The view moves against the mouse, as if the waveform were pulled along. With a crop
            // of 0.2 on 1000 pixels, 100 pixels to the right lower the start by 0.02. It is
            // computed from the drag's origin, so clamping at an edge adds up no error.
            ui.cropStart = std::max(
                region.lo, std::min(region.hi - w, ui.cropDragStart - (io.MousePos.x - ui.cropDragMouseX) / width * w));
            ui.cropEnd = ui.cropStart + w;
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        }
        if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            const float lo = region.lo, hi = region.hi;
            // The popup's function runs in later frames, so it captures this pointer and copies of
            // the numbers, never references to locals. The UI state has to outlive the popup.
            AppUiState* state = &ui;
            OpenAnchoredPopup(
                ui, io.MousePos, io.MousePos,
                [state, length, lo, hi, progress] { DrawLightCropSettings(*state, length, lo, hi, progress); }, false);
        }
    }
    // Tells a waveform that will not come from one still being computed, by asking the cache
    // whether this path has failed.
    if (validTrack && !envelope) {
        const std::string& path = p->tracks[static_cast<size_t>(p->current)].path;
        ImGui::TextDisabled("%s", WaveformCache::instance().hasFailed(path)
                                      ? Translate("(vlnovka se pro tento síťový soubor nepočítá — je nad 400 MB)")
                                      : Translate("(waveforma se počítá na pozadí…)"));
    }

    // Next track.
    {
        layout.next = LightingNextLine(p, ui);
        FontSizeScope scope(font, font ? s.nextTrackFontSize : ImGui::GetFontSize());
        ImGui::TextColored(Opaque(s.nextTrackColor), "%s", layout.next.c_str());
    }

    // Only raises a request flag; the window is not resized here. The extra hover flag is needed
    // because the first click can make the waveform the active item, which would otherwise block
    // the hover test.
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        ui.lightingToggleMaximise = true;
    ImGui::End();
    // The last use of layout, so its strings are moved and not copied. LastLightingLayout returns
    // this stored object by reference, and the next frame replaces its contents.
    g_lightingLayout = std::move(layout);
}

const LightingLayout& LastLightingLayout() {
    return g_lightingLayout;
}

} // namespace ui
