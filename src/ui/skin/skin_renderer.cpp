/*
 * Draws a skin into the current ImGui window and turns mouse input on it into player calls. render
 * walks the elements in order, shifts each by the origin and draws it according to its type. Texts
 * and buttons reach the player through named bindings, while the fader, meter, waveform and track
 * list work on the playlist directly, which is fetched only for a live skin. The button and fader
 * place an invisible ImGui item before drawing, so its state shapes the same frame. Preview shows
 * fixed sample content; with neither flag the player widgets become captioned boxes.
 */
#include "ui/skin/skin_renderer.h"

#include "audio/engine/player.h"
#include "ui/main/measure_field.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"
#include "ui/skin/binding_registry.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

constexpr ImU32 kCaptionFill = IM_COL32(20, 22, 26, 255);
constexpr ImU32 kCaptionLine = IM_COL32(120, 124, 132, 220);
constexpr ImU32 kCaptionText = IM_COL32(150, 154, 162, 255);
constexpr ImU32 kOutline = IM_COL32(40, 43, 48, 255);

// The element's font size: its own when above 0, else the current font's.
float FontSize(const SkinElement& e) {
    return e.size > 0 ? e.size : ImGui::GetFontSize();
}

// Brightens or darkens the three colour channels and keeps alpha. The cap at 255 stops a channel
// from spilling into the next one's bits: 200 * 1.2 = 240 fits, 230 * 1.2 = 276 would not.
ImU32 Scale(ImU32 colour, float factor) {
    auto channel = [&](int shift) {
        float v = static_cast<float>((colour >> shift) & 0xFF) * factor;
        return static_cast<ImU32>(std::min(255.0f, v)) << shift;
    };
    return channel(0) | channel(8) | channel(16) | (colour & 0xFF000000u);
}

void DrawButton(const SkinElement& e, ImVec2 a, ImVec2 b, const BindingRegistry& bindings, bool live) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 fill = e.bg;
    bool clicked = false;
    if (live) {
        ImGui::SetCursorScreenPos(a);
        // ImGui does not accept an item with a zero side, hence the minimum of 1. The result is
        // true in the frame the mouse is released over the button, not when it is pressed.
        clicked = ImGui::InvisibleButton("btn", ImVec2(std::max(1.0f, e.w), std::max(1.0f, e.h)));
        // A held button is normally hovered as well, so the held state is tested first and
        // darkening wins.
        if (ImGui::IsItemActive())
            fill = Scale(fill, 0.8f);
        else if (ImGui::IsItemHovered())
            fill = Scale(fill, 1.2f);
    }
    dl->AddRectFilled(a, b, fill, e.rounding);
    DrawSkinElementText(e, a);
    // Runs after the button is drawn. A button without an action name still changes shade under
    // the mouse but triggers nothing.
    if (clicked && !e.onClick.empty()) bindings.invokeAction(e.onClick, 0.0f);
}

void DrawSpl(const SkinElement& e, ImVec2 a, ImVec2 b, const SkinContext& context, bool live, bool preview) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float fs = ImGui::GetFontSize();
    if (live) {
        // Live wins over preview here, and when the measurement or the UI state is null nothing is
        // drawn, not even the caption.
        if (context.measurement && context.ui)
            DrawSkinMeasureField(a, ImVec2(e.w, e.h), context.measurement, context.ui->measurement,
                                 context.ui->largeBoldFont);
    } else if (preview) {
        dl->AddRectFilled(a, b, IM_COL32(40, 140, 50, 255), e.rounding);
        dl->AddRect(a, b, IM_COL32(60, 63, 68, 255), e.rounding, 0, 1.0f);
        DrawSizedText(dl, ImGui::GetFont(), fs * 1.4f, ImVec2(a.x + 8, a.y + 4), IM_COL32_WHITE, "72.5");
        DrawSizedText(dl, ImGui::GetFont(), fs * 0.8f, ImVec2(a.x + 8, b.y - fs), IM_COL32(255, 255, 255, 150),
                      "SPL  dB");
    } else {
        dl->AddRect(a, b, kCaptionLine, e.rounding, 0, 1.0f);
        dl->AddText(ImVec2(a.x + 6, a.y + 4), kCaptionText, "SPL");
    }
}

void DrawImage(const SkinElement& e, ImVec2 a, ImVec2 b, const SkinImageLoader& images) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImTextureID texture = nullptr;
    // Calling an empty std::function throws, so the loader itself is tested first. The picture
    // size it fills in is not used: the texture is stretched over the element's rectangle.
    if (images && !e.image.empty()) {
        int w = 0, h = 0;
        texture = images(e.image, w, h);
    }
    if (texture) {
        if (e.rounding > 0)
            dl->AddImageRounded(texture, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, e.rounding);
        else
            dl->AddImage(texture, a, b);
        return;
    }
    dl->AddRectFilled(a, b, IM_COL32(28, 30, 36, 255), e.rounding);
    dl->AddRect(a, b, kCaptionLine, e.rounding, 0, 1.0f);
    dl->AddText(ImVec2(a.x + 6, a.y + 4), kCaptionText, e.image.empty() ? "IMAGE" : e.image.c_str());
}

} // namespace

// Tries the name as a text, then as a number, then as a flag. The found flag decides, not the
// value, so a text binding that is currently empty still ends the search. A name of none of the
// three kinds gives an empty string, for which render draws nothing.
std::string FormatBoundValue(const BindingRegistry& bindings, const SkinElement& element) {
    bool found = false;
    std::string text = bindings.getString(element.value, std::string(), &found);
    if (found) return text;
    const double number = bindings.getDouble(element.value, 0.0, &found);
    char buffer[64];
    if (found) {
        if (element.format == "mmss") {
            // Limits the value before the cast below, since converting a double outside the range
            // of long long is undefined. Negative and non-finite times end up as 0:00.
            const double v = std::isfinite(number) ? std::min(std::max(number, 0.0), 1e9) : 0.0;
            // Rounds to whole seconds before splitting into minutes, so 59.6 becomes 60 and reads
            // 1:00, not 0:60; 65.0 reads 1:05.
            const long long total = static_cast<long long>(std::floor(v + 0.5));
            std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
        } else if (!std::isfinite(number)) {
            // A reading that is not there (a sound level while the measurement delivers nothing).
            return "--";
        } else if (element.format == "int") {
            std::snprintf(buffer, sizeof buffer, "%.0f", number);
        } else {
            std::snprintf(buffer, sizeof buffer, "%.1f", number);
        }
        return buffer;
    }
    const bool flag = bindings.getBool(element.value, false, &found);
    if (found) return flag ? "1" : "0";
    return std::string();
}

void DrawSkinElementText(const SkinElement& element, ImVec2 topLeft) {
    if (element.text.empty()) return;
    const float size = FontSize(element);
    const ImVec2 extent = SizedTextSize(ImGui::GetFont(), size, element.text.c_str());
    // Half of the spare room goes on each side: a text 40 wide in an element 100 wide starts at
    // 30. A text larger than the element gets a negative offset and overhangs both sides equally.
    const ImVec2 pos(topLeft.x + (element.w - extent.x) * 0.5f, topLeft.y + (element.h - extent.y) * 0.5f);
    DrawSizedText(ImGui::GetWindowDrawList(), ImGui::GetFont(), size, pos, element.color, element.text.c_str());
}

void DrawSkinCaption(ImVec2 topLeft, ImVec2 size, const char* caption) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 b(topLeft.x + size.x, topLeft.y + size.y);
    dl->AddRectFilled(topLeft, b, kCaptionFill, 3.0f);
    dl->AddRect(topLeft, b, kCaptionLine, 3.0f, 0, 1.0f);
    dl->AddText(ImVec2(topLeft.x + 6, topLeft.y + 4), kCaptionText, caption);
}

void DrawSkinFader(ImVec2 a, ImVec2 size, Playlist* playlist, bool live, bool preview) {
    if (!live && !preview) {
        DrawSkinCaption(a, size, "HLASITOST");
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 b(a.x + size.x, a.y + size.y);
    // The longer side sets the direction; a square counts as horizontal.
    const bool horizontal = size.x >= size.y;
    float g = preview ? 0.7f : 0.0f;
    if (live && playlist) g = std::clamp(playlist->engine.volume(), 0.0f, 1.0f);
    if (live && playlist) {
        ImGui::SetCursorScreenPos(a);
        ImGui::InvisibleButton("skinfader", ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
        if (ImGui::IsItemActive()) {
            const ImVec2 m = ImGui::GetIO().MousePos;
            // A vertical fader is measured up from its bottom edge, so higher means louder: with
            // a.y = 100, a height of 200 and the mouse at 150 the result is (300 - 150) / 200 =
            // 0.75. The size tests prevent a division by zero.
            const float wanted =
                horizontal ? (size.x > 0 ? (m.x - a.x) / size.x : 0.0f) : (size.y > 0 ? (b.y - m.y) / size.y : 0.0f);
            const float gain = std::clamp(wanted, 0.0f, 1.0f);
            // Holding the mouse still sends nothing to the engine once the gain matches.
            if (gain != playlist->engine.volume()) playlist->engine.setVolume(gain);
            // Lets the knob follow the mouse in this frame instead of the next one.
            g = gain;
        }
    }
    dl->AddRectFilled(a, b, IM_COL32(24, 26, 30, 255), 3.0f);
    const ImU32 fill = IM_COL32(242, 155, 56, 200), knob = IM_COL32(230, 232, 236, 255);
    if (horizontal) {
        const float x = a.x + g * size.x;
        dl->AddRectFilled(a, ImVec2(x, b.y), fill, 3.0f);
        // The knob is 8 wide and centred on the value, so at 0 and at 1 it reaches 4 pixels past
        // the end of the track.
        dl->AddRectFilled(ImVec2(x - 4, a.y - 2), ImVec2(x + 4, b.y + 2), knob, 2.0f);
    } else {
        const float y = b.y - g * size.y;
        dl->AddRectFilled(ImVec2(a.x, y), b, fill, 3.0f);
        dl->AddRectFilled(ImVec2(a.x - 2, y - 4), ImVec2(b.x + 2, y + 4), knob, 2.0f);
    }
    dl->AddRect(a, b, kOutline, 3.0f, 0, 1.0f);
}

void DrawSkinVuMeter(ImVec2 a, ImVec2 size, Playlist* playlist, bool live, bool preview) {
    if (!live && !preview) {
        DrawSkinCaption(a, size, "VU");
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 b(a.x + size.x, a.y + size.y);
    float g = preview ? 0.62f : 0.0f;
    // A playlist that is not playing shows an empty meter. Relaxed order is enough because the
    // level is read as a single value and no other data is read on the strength of it.
    if (live && playlist && playlist->isPlaying())
        g = std::clamp(playlist->engine.meter().level.load(std::memory_order_relaxed), 0.0f, 1.0f);
    dl->AddRectFilled(a, b, IM_COL32(10, 11, 13, 255), 2.0f);
    const bool horizontal = size.x >= size.y;
    for (int k = 0; k < 24; ++k) {
        const float t0 = k / 24.0f, t1 = (k + 1) / 24.0f;
        // A segment lights only when the level reaches its far end: 0.62 * 24 = 14.88 lights 14
        // segments. The small tolerance keeps float rounding from dropping a segment that ends
        // exactly at the level.
        if (t1 > g + 1e-6f) break;
        // The segment's start picks the colour: 0 to 16 are green, 17 to 21 yellow, 22 and 23 red.
        const ImU32 c = t0 < 0.7f   ? IM_COL32(60, 200, 80, 255)
                        : t0 < 0.9f ? IM_COL32(230, 200, 60, 255)
                                    : IM_COL32(230, 70, 60, 255);
        if (horizontal)
            dl->AddRectFilled(ImVec2(a.x + t0 * size.x, a.y + 1), ImVec2(a.x + t1 * size.x - 1, b.y - 1), c);
        else
            dl->AddRectFilled(ImVec2(a.x + 1, b.y - t1 * size.y + 1), ImVec2(b.x - 1, b.y - t0 * size.y), c);
    }
    dl->AddRect(a, b, kOutline, 2.0f, 0, 1.0f);
}

void DrawSkinWaveform(ImVec2 a, ImVec2 size, Playlist* playlist, bool live, bool preview) {
    if (!live && !preview) {
        DrawSkinCaption(a, size, "WAVEFORMA");
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 b(a.x + size.x, a.y + size.y);
    dl->AddRectFilled(a, b, IM_COL32(12, 13, 15, 255), 3.0f);
    // Also a divisor below, so an element narrower than a pixel still counts as one column.
    const int columns = std::max(1, static_cast<int>(size.x));
    const float centre = a.y + size.y * 0.5f, half = size.y * 0.5f - 1.0f;
    const ImU32 played = IM_COL32(242, 155, 56, 255), unplayed = IM_COL32(90, 96, 110, 255);
    const ImU32 cursor = IM_COL32(255, 255, 255, 180);
    if (live && playlist) {
        const double length = playlist->length();
        // Without a positive length there is no position to show: g stays 0 and no seek item is
        // placed.
        float g = length > 0 ? static_cast<float>(std::clamp(playlist->position() / length, 0.0, 1.0)) : 0.0f;
        if (length > 0) {
            ImGui::SetCursorScreenPos(a);
            ImGui::InvisibleButton("skinwave", ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
            // While held the track follows the mouse; a playlist whose seeking is locked stays where it is.
            if (ImGui::IsItemActive() && !playlist->seekLocked) {
                const float m = size.x > 0 ? (ImGui::GetIO().MousePos.x - a.x) / size.x : 0.0f;
                playlist->seek(std::clamp(m, 0.0f, 1.0f) * length);
            }
        }
        // Holding the shared pointer until the drawing ends keeps the envelope alive while its
        // peaks are read.
        const std::shared_ptr<const audio::WaveformEnvelope> envelope = playlist->currentWaveform();
        const size_t points = envelope ? envelope->peak.size() : 0;
        if (points > 0) {
            // One line per column from the overall level, the part already played in the skin's orange.
            for (int c = 0; c < columns; ++c) {
                // Picks the peak at the column's share of the width: with 1000 peaks over 200
                // columns, column 50 reads peak 250. Peaks in between are skipped, not merged, and
                // with fewer peaks than columns neighbouring columns repeat one.
                const size_t at = std::min(points - 1, static_cast<size_t>(static_cast<double>(points) * c / columns));
                const float v = envelope->peak[at];
                const float x = a.x + c;
                dl->AddLine(ImVec2(x, centre - half * v), ImVec2(x, centre + half * v),
                            g >= static_cast<float>(c) / static_cast<float>(columns) ? played : unplayed);
            }
            dl->AddLine(ImVec2(a.x + g * size.x, a.y + 1), ImVec2(a.x + g * size.x, b.y - 1), cursor);
        } else {
            dl->AddText(ImVec2(a.x + 6, a.y + 4), IM_COL32(110, 114, 122, 255), "...");
        }
    } else if (preview) {
        const float pi2 = 6.28318530718f;
        for (int c = 0; c < columns; ++c) {
            const float t = static_cast<float>(c) / static_cast<float>(columns);
            // Two sine waves multiplied give a fixed sample shape. The factors lie within 0.55 to
            // 1.0 and 0.35 to 0.85, so each line stays between about 0.19 and 0.85 of the half
            // height.
            const float v = (std::fabs(std::sin(11 * pi2 * t)) * 0.45f + 0.55f) *
                            (std::fabs(std::sin(1.5f * pi2 * t)) * 0.5f + 0.35f);
            const float x = a.x + c;
            dl->AddLine(ImVec2(x, centre - half * v), ImVec2(x, centre + half * v), t <= 0.6f ? played : unplayed);
        }
        dl->AddLine(ImVec2(a.x + 0.6f * size.x, a.y + 1), ImVec2(a.x + 0.6f * size.x, b.y - 1), cursor);
    }
    dl->AddRect(a, b, kOutline, 3.0f, 0, 1.0f);
}

void DrawSkinTrackList(ImVec2 a, ImVec2 size, Playlist* playlist, bool live, bool preview, const AppUiState* ui) {
    if (!live && !preview) {
        DrawSkinCaption(a, size, "SEZNAM SKLADEB");
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 b(a.x + size.x, a.y + size.y);
    dl->AddRectFilled(a, b, IM_COL32(14, 15, 18, 255), 3.0f);
    dl->AddRect(a, b, kOutline, 3.0f, 0, 1.0f);
    if (live && playlist) {
        // ImGui takes a child size of 0 as the remaining space, so an element this small stops
        // here with just its background and outline.
        if (size.x < 1 || size.y < 1) return;
        ImGui::SetCursorScreenPos(a);
        ImGui::BeginChild("skintracks", size, false, ImGuiWindowFlags_NoBackground);
        // The clicked row is only remembered inside the loop and played after EndChild, so
        // starting a track cannot disturb the list while it is being walked.
        int play = -1;
        for (int i = 0; i < playlist->count(); ++i) {
            const PlaylistTrack& t = playlist->tracks[static_cast<size_t>(i)];
            const std::string name = ui ? TrackDisplayName(t, *ui) : t.titleText();
            char row[320];
            // Rows are numbered from 1 on screen, while the ids and the index passed to playTrack
            // count from 0. A long name is cut to fit the buffer.
            std::snprintf(row, sizeof row, "%d. %s", i + 1, name.c_str());
            ImGui::PushID(i);
            if (ImGui::Selectable(row, i == playlist->current)) play = i;
            ImGui::PopID();
        }
        // ImGui requires this call whatever BeginChild returned, which is why the result above is
        // not tested.
        ImGui::EndChild();
        if (play >= 0) playlist->playTrack(play, true, false);
    } else if (preview) {
        static const char* rows[4] = {"1. Ukazkova skladba", "2. Druha skladba", "3. Treti skladba",
                                      "4. Ctvrta skladba"};
        const float rowHeight = ImGui::GetFontSize() + 6;
        for (int i = 0; i < 4; ++i) {
            const float top = a.y + 4 + i * rowHeight;
            // Stops at the first row that would not fit whole: with a font size of 14 rows are 20
            // high, and an element 60 high shows two, since the third would end at 4 + 60 = 64.
            if (top + rowHeight > b.y) break;
            if (i == 0)
                dl->AddRectFilled(ImVec2(a.x + 2, top - 1), ImVec2(b.x - 2, top + rowHeight - 3),
                                  IM_COL32(60, 155, 140, 120), 2.0f);
            dl->AddText(ImVec2(a.x + 8, top), IM_COL32(210, 214, 222, 255), rows[i]);
        }
    }
}

void SkinDocument::render(ImVec2 origin, const SkinContext& context, const BindingRegistry& bindings, bool live,
                          const SkinImageLoader& images, bool preview) const {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Stays null unless live, so in the editor the widgets have no playlist to change. They test
    // it for null as well, which covers a live skin with nothing selected.
    Playlist* playlist = live ? context.currentPlaylist() : nullptr;
    const AppUiState* ui = context.ui;
    for (size_t i = 0; i < elements.size(); ++i) {
        const SkinElement& e = elements[i];
        const ImVec2 a(origin.x + e.x, origin.y + e.y), b(a.x + e.w, a.y + e.h), size(e.w, e.h);
        // The controls use fixed ids such as "btn", so the element's index has to scope them;
        // otherwise two buttons in one skin would share an id and ImGui could not tell them apart.
        ImGui::PushID(static_cast<int>(i));
        switch (e.type) {
        case kSkinRect:
            dl->AddRectFilled(a, b, e.color, e.rounding);
            break;
        case kSkinText: {
            // A fixed text wins over a binding; the value is looked up only when the text is
            // empty.
            const std::string text = !e.text.empty()    ? e.text
                                     : !e.value.empty() ? FormatBoundValue(bindings, e)
                                                        : std::string();
            if (!text.empty()) DrawSizedText(dl, ImGui::GetFont(), FontSize(e), a, e.color, text.c_str());
            break;
        }
        case kSkinButton:
            DrawButton(e, a, b, bindings, live);
            break;
        case kSkinSpl:
            DrawSpl(e, a, b, context, live, preview);
            break;
        case kSkinWaveform:
            DrawSkinWaveform(a, size, playlist, live, preview);
            break;
        case kSkinVu:
            DrawSkinVuMeter(a, size, playlist, live, preview);
            break;
        case kSkinFader:
            DrawSkinFader(a, size, playlist, live, preview);
            break;
        case kSkinTrackList:
            DrawSkinTrackList(a, size, playlist, live, preview, ui);
            break;
        case kSkinImage:
            DrawImage(e, a, b, images);
            break;
        // An unknown type draws nothing, and leaving by break still reaches the PopID that matches
        // the PushID above.
        default:
            break;
        }
        ImGui::PopID();
    }
}

// Fixed sample values that agree with each other and with the preview widgets: 65 + 149 = 214
// seconds, volume 0.7 as on the sample fader, 72.5 as in the sample SPL box. They go through the
// same lookup as real bindings, so a text bound to time.current with format "mmss" shows 1:05.
void BuildPreviewBindings(BindingRegistry& registry) {
    registry.addDouble("time.current", [] { return 65.0; });
    registry.addDouble("time.length", [] { return 214.0; });
    registry.addDouble("time.remaining", [] { return 149.0; });
    registry.addDouble("volume", [] { return 0.7; });
    registry.addDouble("spl.value", [] { return 72.5; });
    registry.addBool("transport.isPlaying", [] { return true; });
    registry.addString("track.title", [] { return std::string("Ukazkova skladba - Interpret"); });
}

} // namespace ui
