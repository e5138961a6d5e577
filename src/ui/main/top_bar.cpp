/*
 * Draws the main window's top bar and the dialogs for recording and quitting. DrawTopBar first
 * works out font sizes and where the clock goes, since that decides the room left for the track
 * name, then places the items from left to right, draws the dialogs and ends with the row of
 * parallel playlists. Clicks on the time or a track name lead to that track at once, while buttons
 * and dialog answers only set flags in AppUiState for other code to act on. Positions and texts
 * are noted in g_topBarLayout on the way and read through LastTopBarLayout.
 */
#include "ui/main/top_bar.h"

#include "audio/engine/player.h"
#include "platform/drawn_text.h"
#include "platform/system_info.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/main/text_format.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <imgui.h>
#include <imgui_internal.h>

namespace ui {

namespace {

// Refilled by each DrawTopBar call and left as it was while the bar is not drawn.
TopBarLayout g_topBarLayout;

ImU32 Colour3(const float* rgb) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(rgb[0], rgb[1], rgb[2], 1.0f));
}

// The local time of day as the clock shows it.
std::string ClockText(bool withSeconds) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    if (withSeconds)
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(local.tm_hour),
                      static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
    else
        std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(local.tm_hour),
                      static_cast<unsigned>(local.tm_min));
    return text;
}

// Text of the given size as an item at the cursor.
void SizedTextItem(ImFont* font, float size, const std::string& text, ImU32 colour) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 extent = SizedTextSize(font, size, text.c_str());
    ImGui::Dummy(ImVec2(extent.x, size));
    DrawSizedText(ImGui::GetWindowDrawList(), font, size, pos, colour, text.c_str());
}

bool HasCurrentTrack(const Playlist* p) {
    return p && p->good(p->current);
}

bool IsLive(const Playlist& p) {
    // The engine is asked first, so a running radio or receiver counts as live even without a
    // valid current track. A stream counts only once streamLive is set, a radio or receiver track
    // by its flag alone.
    if (p.engine.radioActive() || p.engine.receiverActive()) return true;
    if (!p.good(p.current)) return false;
    const PlaylistTrack& t = p.tracks[static_cast<size_t>(p.current)];
    return t.radio || t.receiver || (t.stream && t.streamLive);
}

// A stream whose end nobody has told (no length from its playlist, its server or its decoder) has no remaining time
// to count down: it shows as a live one does.
bool EndUnknown(const Playlist& p) {
    if (!p.good(p.current)) return false;
    return p.tracks[static_cast<size_t>(p.current)].stream && !(p.length() > 0.0);
}

void JumpOnClick(Player& player, AppUiState& ui, Playlist* shown, bool clicked, const char* tooltip) {
    // The hover test refers to the item submitted last, so this has to be called directly after
    // the item it belongs to, before another one is submitted.
    if (!HasCurrentTrack(shown) || !ImGui::IsItemHovered()) return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    Tooltip("%s", tooltip);
    if (clicked) JumpToTrack(player, ui, shown, shown->current);
}

int ArmedChannels(const AppUiState& ui) {
    int armed = 0;
    for (const RecordingChannel& c : ui.recording.channels)
        if (c.armed) ++armed;
    return armed;
}

void MinutesSeconds(double seconds, int& minutes, int& rest) {
    // Fractions are cut and minutes run on past an hour: 3725.9 s gives 62 and 5.
    const int whole = seconds > 0 ? static_cast<int>(seconds) : 0;
    minutes = whole / 60;
    rest = whole % 60;
}

// Free space of the recording folder while the start confirmation is open, asked
// off this thread (a network folder may stop answering): the line comes on a
// later frame.
struct FreeSpaceQuery {
    platform::FreeSpaceWatch watch;
    uint64_t bytes = 0;
};

void DrawRecordStartBody(const AppUiState& ui, const RecorderStatus& recorder, FreeSpaceQuery& space) {
    const std::string& folder = ui.recording.folder;
    // Without a folder nothing is polled. Until poll returns true, known stays false and the free
    // space lines are left out of the list.
    const bool known = !folder.empty() && space.watch.poll(folder, space.bytes, 2000);
    for (const ConfirmationLine& line : RecordStartLines(ui, recorder, known, space.bytes)) {
        if (line.kind == ConfirmationLine::kDisabled)
            ImGui::TextDisabled("%s", line.text.c_str());
        else if (line.kind == ConfirmationLine::kWarning)
            ImGui::TextColored(ImVec4(0.95f, 0.6f, 0.3f, 1.0f), "%s", line.text.c_str());
        else
            ImGui::TextUnformatted(line.text.c_str());
    }
}

// A modal confirmation that is open while `asked`; the body draws its content.
// One whose ask was withdrawn elsewhere is closed, so that no invisible modal
// keeps blocking the window.
// It stays inside the window however small the window is: it opens centred in it, no larger than it, and its lines
// wrap at its width instead of running past the window's edge.
template <typename Body> void Confirmation(const char* title, bool asked, float fontScale, Body body) {
    // A popup that was closed is opened again here as long as the question is pending, so the body
    // has to end the question in AppUiState, not just the popup.
    if (asked && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    constexpr float kMargin = 8.0f;
    const ImVec2 most(std::max(120.0f, viewport->WorkSize.x - 2 * kMargin),
                      std::max(80.0f, viewport->WorkSize.y - 2 * kMargin));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), most);
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::SetWindowFontScale(fontScale);
    // An auto-sized window takes its width from its content, so the wrap position comes from the
    // largest allowed width instead.
    ImGui::PushTextWrapPos(most.x - ImGui::GetStyle().WindowPadding.x);
    // Closing has to happen between BeginPopupModal and EndPopup, which is why a withdrawn
    // question still gets its window begun once more.
    if (asked)
        body();
    else
        ImGui::CloseCurrentPopup();
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}

void DrawParallelNames(Player& player, AppUiState& ui, float clockWidth, bool clockInSecondRow) {
    FontSizeScope font(nullptr, ui.parallelNamesFontSize);
    const ImU32 colour = Colour3(ui.parallelNamesColor);
    const float slashes = ImGui::CalcTextSize("//").x;
    // room is what the row offers up to 12 pixels from the right edge, less the clock if it stands
    // in this row; cap limits one name to the width of ten wide letters so that a long one leaves
    // room for others.
    const float room = ImGui::GetWindowWidth() - 12.0f - ImGui::GetCursorPosX() - (clockInSecondRow ? clockWidth : 0);
    const float cap = ImGui::CalcTextSize("WWWWWWWWWW").x;
    float used = 0;
    bool drawn = false;
    for (int i = 0; i < player.playlistCount(); ++i) {
        Playlist* p = player.playlist(i);
        if (!p->parallel || !HasCurrentTrack(p)) continue;
        const float gap = drawn ? slashes + 20.0f : 16.0f;
        // With room 300, cap 100 and slashes 8, the first name may take min(300 - 16, 100) = 100.
        // If it uses 90, used is 106 and the second gets min(300 - 106 - 28, 100) = 100.
        const float width = std::min(room - used - gap, cap);
        if (width <= 0) break;
        const PlaylistTrack& track = p->tracks[static_cast<size_t>(p->current)];
        const std::string text = EllipsizeToWidth(TrackDisplayName(track, ui), width);
        if (text.empty()) break;
        if (!drawn) {
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 16.0f);
        } else {
            ImGui::SameLine(0, 10.0f);
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "//");
            ImGui::SameLine(0, 10.0f);
        }
        ImGui::PushID(i);
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const ImVec2 extent = ImGui::CalcTextSize(text.c_str());
        const bool clicked = ImGui::InvisibleButton("##parallel", ImVec2(std::max(extent.x, 1.0f), extent.y));
        ImGui::GetWindowDrawList()->AddText(pos, colour, text.c_str());
        ImGui::PopID();
        g_topBarLayout.parallelNames.push_back({i, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            Tooltip("%s", Translate("Kliknutim prejdes na tuto skladbu v playlistu"));
        }
        if (clicked) {
            ui.selected = i;
            ui.focusSelectedTab = true;
            p->setCursor(p->current);
            ui.scrollToCursorRequest = true;
        }
        used += gap + extent.x;
        drawn = true;
    }
    // An empty row still has to take a line: the clock's SameLine goes back to the previous line,
    // which would otherwise be the one with the buttons.
    if (!drawn) ImGui::NewLine();
}

} // namespace

// Only builds the lines, so the wording and the arithmetic stay apart from the drawing;
// DrawRecordStartBody gives each kind its look. The lines on space are added only with a folder
// set and an answer on its free space.
std::vector<ConfirmationLine> RecordStartLines(const AppUiState& ui, const RecorderStatus& recorder,
                                               bool freeSpaceKnown, uint64_t freeBytes) {
    std::vector<ConfirmationLine> lines;
    const int armed = ArmedChannels(ui);
    lines.push_back(
        {FormatText(Translate("Nahrávat %d kanálů, %s"), armed, ui.recording.format == 1 ? "32bit float" : "24bit PCM"),
         ConfirmationLine::kNormal});
    const std::string& folder = ui.recording.folder;
    lines.push_back(
        {FormatText(Translate("do složky: %s"), folder.empty() ? Translate("(nenastavená!)") : folder.c_str()),
         ConfirmationLine::kDisabled});
    if (armed == 0)
        lines.push_back({Translate("Není armovaný ani jeden kanál — nahraje se prázdno."), ConfirmationLine::kWarning});
    if (folder.empty() || !freeSpaceKnown) return lines;
    // The fallback also keeps the rate above zero, which the division for split below relies on.
    const uint64_t rate = recorder.sampleRate > 0 ? static_cast<uint64_t>(recorder.sampleRate) : 48000u;
    const uint64_t bytesPerSample = ui.recording.format == 1 ? 4u : 3u;
    // Two armed 24-bit channels at 48000 Hz need 3 * 48000 * 2 = 288000 bytes a second, so 1 GiB
    // lasts about 3728 s, shown as "1:02 h". With nothing armed the rate is 0, SafeRatio returns
    // -1 and the line gives the space alone.
    const uint64_t perSecond = armed > 0 ? bytesPerSample * rate * static_cast<uint64_t>(armed) : 0;
    const double seconds = SafeRatio(freeBytes, perSecond);
    if (seconds >= 0)
        lines.push_back({FormatText(Translate("Volné místo: %s — vydrží %s"), FormatByteSize(freeBytes).c_str(),
                                    FormatTimeSpan(seconds).c_str()),
                         ConfirmationLine::kNormal});
    else
        lines.push_back(
            {FormatText(Translate("Volné místo: %s"), FormatByteSize(freeBytes).c_str()), ConfirmationLine::kNormal});
    // A WAV file holds at most 4 GiB: longer recordings go on in a second file.
    const uint64_t split = 4294967295ull / (bytesPerSample * rate);
    // The limit holds per channel file, so the number of armed channels plays no part in split:
    // 4294967295 / 144000 is 29826 s, or "8:17 h", for 24 bits at 48000 Hz. With seconds at -1 the
    // line is left out.
    if (split > 0 && seconds > static_cast<double>(split))
        lines.push_back({FormatText(Translate("Po %s se každý kanál rozdělí do dalšího souboru \"… (2).wav\"."),
                                    FormatTimeSpan(static_cast<double>(split)).c_str()),
                         ConfirmationLine::kDisabled});
    return lines;
}

float TopBarExtraHeight(float a, float b) {
    return std::max(a - b, 0.0f) + ImGui::GetStyle().ItemSpacing.y;
}

ImU32 TopButtonColor(ImU32 colour, bool hovered, bool held) {
    // Colour 0 is no colour but the choice of the built-in greys. Held is tested before hovered
    // because a pressed button is normally hovered too.
    if (colour == 0) {
        if (held) return IM_COL32(235, 235, 235, 255);
        if (hovered) return IM_COL32(215, 218, 221, 255);
        return IM_COL32(160, 164, 168, 255);
    }
    auto channel = [colour](int shift) { return static_cast<float>((colour >> shift) & 0xFF); };
    auto make = [](float r, float g, float b) {
        auto c = [](float v) { return static_cast<ImU32>(std::clamp(v, 0.0f, 255.0f)); };
        return IM_COL32(c(r), c(g), c(b), 255);
    };
    const float r = channel(IM_COL32_R_SHIFT), g = channel(IM_COL32_G_SHIFT), b = channel(IM_COL32_B_SHIFT);
    // Held mixes 55 % of the colour with 45 % white (0.45 * 255 = 114.75), hovered shows it as
    // given and idle darkens it: a channel of 200 becomes 224, 200 or 170. The alpha of the given
    // colour is dropped.
    if (held) return make(r * 0.55f + 114.75f, g * 0.55f + 114.75f, b * 0.55f + 114.75f);
    if (hovered) return make(r, g, b);
    return make(r * 0.85f, g * 0.85f, b * 0.85f);
}

bool GearButton(const char* id, float s, ImU32 colour) {
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##gear", ImVec2(s, s));
    const ImU32 col = TopButtonColor(colour, ImGui::IsItemHovered(), ImGui::IsItemActive());
    const ImVec2 mn = ImGui::GetItemRectMin();
    const ImVec2 c(mn.x + s * 0.5f, mn.y + s * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float inner = 0.30f * s, outer = 0.44f * s, half = 0.17f * s * 0.5f;
    for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * IM_PI / 4.0f;
        // d points outwards along the tooth and n across it, so at(r, side) gives a corner by its
        // distance from the centre and its offset sideways.
        const ImVec2 d(std::cos(a), std::sin(a)), n(-d.y, d.x);
        auto at = [&](float r, float side) { return ImVec2(c.x + d.x * r + n.x * side, c.y + d.y * r + n.y * side); };
        dl->AddQuadFilled(at(inner, -half), at(outer, -half), at(outer, half), at(inner, half), col);
    }
    dl->AddCircleFilled(c, inner, col, 24);
    // The hole is painted, not cut out: it takes the window background's colour and would show up
    // on a surface of another colour.
    dl->AddCircleFilled(c, 0.42f * inner, ImGui::GetColorU32(ImGuiCol_WindowBg), 16);
    ImGui::PopID();
    return clicked;
}

bool HelpButton(const char* id, float s, ImU32 colour) {
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##help", ImVec2(s, s));
    const ImU32 col = TopButtonColor(colour, ImGui::IsItemHovered(), ImGui::IsItemActive());
    const ImVec2 mn = ImGui::GetItemRectMin();
    const ImVec2 c(mn.x + s * 0.5f, mn.y + s * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircle(c, 0.42f * s, col, 24, std::max(1.5f, 0.08f * s));
    ImFont* font = ImGui::GetFont();
    const ImVec2 q = SizedTextSize(font, 0.72f * s, "?");
    DrawSizedText(dl, font, 0.72f * s, ImVec2(c.x - q.x * 0.5f, c.y - q.y * 0.5f), col, "?");
    ImGui::PopID();
    return clicked;
}

bool RecButton(const char* id, float s, bool recording) {
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##rec", ImVec2(s, s));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    const ImVec2 mn = ImGui::GetItemRectMin();
    const ImVec2 c(mn.x + s * 0.5f, mn.y + s * 0.5f);
    const float r = 0.32f * s;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (recording) {
        // The sine lets the halo's radius swing between r + 2 and r + 4 about every 1.57 s. While
        // recording, hover and press change nothing in the look.
        const float t = static_cast<float>(ImGui::GetTime());
        dl->AddCircleFilled(c, r + 3.0f + std::sin(4.0f * t), IM_COL32(220, 40, 40, 60), 24);
        dl->AddCircleFilled(c, r, IM_COL32(230, 45, 45, 255), 24);
    } else {
        const ImU32 col = held      ? IM_COL32(255, 90, 90, 255)
                          : hovered ? IM_COL32(235, 70, 70, 255)
                                    : IM_COL32(190, 70, 70, 200);
        dl->AddCircle(c, r, col, 24, 2.0f);
        dl->AddCircleFilled(c, 0.45f * r, col, 16);
    }
    ImGui::PopID();
    return clicked;
}

// Scrolls at 30 pixels a second after a rest of 1.5 s at the start, and rests again after each
// cycle because offset and hold are reset together. dt is capped at 0.1 s, so a stalled frame
// moves the text 3 pixels at most.
void MarqueeAdvance(float& offset, float& hold, float cycle, float dt) {
    dt = std::clamp(dt, 0.0f, 0.1f);
    // The cycle can shrink between frames, for example with a smaller font; the old offset is then
    // folded back into it.
    if (cycle > 0 && offset >= cycle) offset = std::fmod(offset, cycle);
    if (offset <= 0 && hold < 1.5f) {
        hold += dt;
    } else {
        offset += 30.0f * dt;
        if (offset >= cycle) offset = hold = 0;
    }
}

// Submits exactly one item in each of its three branches, so a caller can ask for the item's
// rectangle and hover state afterwards. Text that fits is drawn still; longer text scrolls.
void MarqueeText(const char* id, const std::string& text, float width, ImVec4 colour) {
    const float height = ImGui::GetFontSize();
    if (width <= 0 || text.empty()) {
        ImGui::Dummy(ImVec2(0, height));
        return;
    }
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(colour);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (textWidth <= width) {
        ImGui::Dummy(ImVec2(textWidth, height));
        dl->PushClipRect(pos, ImVec2(pos.x + textWidth, pos.y + height), true);
        dl->AddText(pos, col, text.c_str());
        dl->PopClipRect();
        return;
    }
    const float cycle = textWidth + ImGui::CalcTextSize("      ").x;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The scroll state is kept in the window's storage under keys derived from id, so each id
    // scrolls on its own and the function needs no static data.
    const ImGuiID seed = ImGui::GetID(id);
    const ImGuiID offsetKey = ImHashStr("marquee.offset", 0, seed), holdKey = ImHashStr("marquee.hold", 0, seed),
                  textKey = ImHashStr("marquee.text", 0, seed);
    float offset = storage->GetFloat(offsetKey, 0.0f), hold = storage->GetFloat(holdKey, 0.0f);
    // Another text starts from the beginning with a full pause; without this a new track would
    // appear at the old one's offset.
    const int hash = static_cast<int>(ImHashStr(text.c_str()));
    if (storage->GetInt(textKey, 0) != hash) {
        offset = hold = 0;
        storage->SetInt(textKey, hash);
    }
    MarqueeAdvance(offset, hold, cycle, ImGui::GetIO().DeltaTime);
    storage->SetFloat(offsetKey, offset);
    storage->SetFloat(holdKey, hold);
    ImGui::Dummy(ImVec2(width, height));
    dl->PushClipRect(pos, ImVec2(pos.x + width, pos.y + height), true);
    dl->AddText(ImVec2(pos.x - offset, pos.y), col, text.c_str());
    // The second copy follows one cycle to the right and moves in as the first leaves. At offset =
    // cycle it stands where the first one began, so the jump back to 0 is not seen.
    dl->AddText(ImVec2(pos.x - offset + cycle, pos.y), col, text.c_str());
    dl->PopClipRect();
}

void PlaceAtRightEdge(float margin, float width, float rise) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - margin - width);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - rise);
}

Playlist* TopBarShownPlaylist(Player& player, const AppUiState& ui) {
    // The first playing playlist that is not parallel wins by index; otherwise the selected one is
    // shown, which may be null, so callers have to check.
    for (int i = 0; i < player.playlistCount(); ++i) {
        Playlist* p = player.playlist(i);
        if (!p->parallel && p->isPlaying()) return p;
    }
    return player.playlist(ui.selected);
}

bool TopClockInSecondRow(const AppUiState& ui, float itemSpacingY) {
    // Has to use the same m as DrawTopBar. The clock moves down when the space below the 20 pixel
    // buttons holds it: with m = 32, a spacing of 4 and names of 14, 12 + 4 + 14 = 30 fits a clock
    // of 28 but not one of 36.
    const float m = std::max({ui.topTimeFontSize, ui.topTitleFontSize, 20.0f});
    const float extra = std::max(m - 20.0f, 0.0f) + itemSpacingY;
    return ui.showTopClock && extra + ui.parallelNamesFontSize >= ui.topClockFontSize;
}

std::string RecordButtonTooltip(const RecorderStatus& r) {
    // A warning hides the running time, even while recording goes on. Several causes may be set at
    // once; the first in this order is named, and the last text covers a warning with none of them
    // set.
    if (r.warning) {
        if (r.inputStopped)
            return Translate("POZOR: vstupní zařízení přestalo dodávat zvuk.\nV nahrávce chybí úsek — podrobnosti v "
                             "okně Nahrávání.");
        if (r.diskWriteFailed)
            return Translate("POZOR: zápis na disk selhal (plný disk?).\nČást nahrávky se neuložila — podrobnosti v "
                             "okně Nahrávání.");
        if (r.droppedBlocks > 0)
            return Translate("POZOR: disk nestíhá, část zvuku se zahodila.\nNahrávka není úplná — podrobnosti v okně "
                             "Nahrávání.");
        return Translate("POZOR: při poslední nahrávce došlo k poruše.\nNahrávka není úplná — podrobnosti v okně "
                         "Nahrávání.");
    }
    if (r.recording) {
        int minutes = 0, seconds = 0;
        MinutesSeconds(r.recordedSeconds, minutes, seconds);
        return FormatText(Translate("Nahrávání běží (%02d:%02d)\n(klikem zastavíte; pravým tlačítkem otevřete "
                                    "nastavení nahrávání)"),
                          minutes, seconds);
    }
    return Translate("Nahrávání ze vstupů\n(klikem spustíte; pravým tlačítkem otevřete nastavení nahrávání)");
}

void DrawTopBar(Player& player, AppUiState& ui, const RecorderStatus& recorder) {
    // parallelNames is only appended to while drawing, so without the reset it would grow from
    // frame to frame.
    g_topBarLayout = TopBarLayout{};
    const ImGuiStyle& style = ImGui::GetStyle();
    const float m = std::max({ui.topTimeFontSize, ui.topTitleFontSize, 20.0f});
    const float extra = TopBarExtraHeight(m, 20.0f);
    ImFont* barFont = ui.largeBoldFont ? ui.largeBoldFont : ImGui::GetFont();
    const std::string clock = ui.showTopClock ? ClockText(ui.showTopClockSeconds) : std::string();
    const float clockWidth =
        ui.showTopClock ? SizedTextSize(barFont, ui.topClockFontSize, clock.c_str()).x + 10.0f : 0.0f;
    const bool clockBelow = TopClockInSecondRow(ui, style.ItemSpacing.y);
    g_topBarLayout.clockInSecondRow = clockBelow;
    // The buttons take 3 * 20 + 2 * 10 pixels plus a margin of 12, which makes 92. A clock in the
    // first row adds its full width; a lowered one adds 0.4 of it when the row is taller than the
    // buttons, since it is lifted into the first row's height.
    const float reserve =
        92.0f + (clockBelow ? (ui.topClockFontSize > 0 && m - 20.0f > 0 ? 0.4f * clockWidth : 0.0f) : clockWidth);
    const float windowWidth = ImGui::GetWindowWidth();
    Playlist* shown = TopBarShownPlaylist(player, ui);

    // Time: elapsed with hundredths, then the remaining time.
    std::string main = "--:--", fraction, tail = " / --:--";
    if (shown) {
        const double position = std::max(0.0, shown->position());
        const std::string time = FormatTimeHundredths(position, "");
        // At 83.456 s of 200 s the time is "1:23.46", split into "1:23" and a smaller ".46", and
        // the tail becomes " / -1:57".
        const size_t dot = time.find('.');
        main = time.substr(0, dot);
        fraction = dot == std::string::npos ? std::string() : time.substr(dot);
        tail = IsLive(*shown) || EndUnknown(*shown) ? " / --:--" : " / -" + FormatTimeMinSec(shown->length() - position);
    }
    g_topBarLayout.timeMain = main;
    g_topBarLayout.timeFraction = fraction;
    g_topBarLayout.timeTail = tail;
    const ThemeColors& theme = *GetThemeColors();
    const ImU32 mainColour = theme.graphite ? theme.accentBright : theme.contrastText;
    const ImU32 tailColour = theme.graphite ? theme.textDim : theme.contrastText;
    const float timeSize = ui.topTimeFontSize, fractionSize = 0.62f * timeSize;
    const float wMain = SizedTextSize(barFont, timeSize, main.c_str()).x;
    const float wFraction = fraction.empty() ? 0.0f : SizedTextSize(barFont, fractionSize, fraction.c_str()).x;
    const float wTail = SizedTextSize(barFont, timeSize, tail.c_str()).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 16.0f);
    const ImVec2 timePos = ImGui::GetCursorScreenPos();
    const bool timeClicked = ImGui::InvisibleButton("##toptime", ImVec2(wMain + wFraction + wTail, timeSize));
    g_topBarLayout.timeMin = ImGui::GetItemRectMin();
    g_topBarLayout.timeMax = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    DrawSizedText(dl, barFont, timeSize, timePos, mainColour, main.c_str());
    if (!fraction.empty())
        DrawSizedText(dl, barFont, fractionSize, ImVec2(timePos.x + wMain, timePos.y + timeSize - fractionSize),
                      mainColour, fraction.c_str());
    DrawSizedText(dl, barFont, timeSize, ImVec2(timePos.x + wMain + wFraction, timePos.y), tailColour, tail.c_str());
    JumpOnClick(player, ui, shown, timeClicked, Translate("Kliknutim prejdes na tuto skladbu"));

    // The scrolling track name.
    ImGui::SameLine(0, 20.0f);
    {
        FontSizeScope nameFont(ui.largeBoldFont, ui.largeBoldFont ? ui.topTitleFontSize : 0.0f);
        const std::string name =
            HasCurrentTrack(shown) ? TrackDisplayName(shown->tracks[static_cast<size_t>(shown->current)], ui) : "";
        g_topBarLayout.trackName = name;
        // May come out zero or negative in a narrow window; MarqueeText then submits an empty
        // item.
        const float width = windowWidth - reserve - ImGui::GetCursorPosX() - 8.0f;
        const ImVec4 colour = shown && shown->isPlaying() ? ImVec4(1, 1, 1, 1) : ImVec4(0.55f, 0.55f, 0.55f, 1.0f);
        MarqueeText("top_track_name", name, width, colour);
        g_topBarLayout.nameMin = ImGui::GetItemRectMin();
        g_topBarLayout.nameMax = ImGui::GetItemRectMax();
        // The name is a Dummy, not a button, so the click is tested by hand and counts on press,
        // while the time reacts on release.
        const bool nameClicked = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
        JumpOnClick(player, ui, shown, nameClicked, Translate("Kliknutim prejdes na tuto skladbu v playlistu"));
    }

    if (ui.showTopClock && !clockBelow) {
        ImGui::SameLine();
        ImGui::SetCursorPosX(windowWidth - reserve);
        SizedTextItem(barFont, ui.topClockFontSize, clock, Colour3(ui.topClockColor));
    }

    // Record, help and settings.
    ImGui::SameLine();
    ImGui::SetCursorPosX(windowWidth - 92.0f);
    if (RecButton("main_rec", 20.0f, recorder.recording)) ui.recordToggleRequested = true;
    platform::NoteDrawnItem("##record_button");
    g_topBarLayout.recMin = ImGui::GetItemRectMin();
    g_topBarLayout.recMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ui.recordSettingsRequest = true;
    // Painted straight into the draw list, so no item is added and the hover test below still
    // means the record button.
    if (recorder.warning)
        dl->AddText(ImVec2(g_topBarLayout.recMax.x - 6.0f, g_topBarLayout.recMin.y - 2.0f), IM_COL32(255, 90, 90, 255),
                    "!");
    if (ImGui::IsItemHovered()) Tooltip("%s", RecordButtonTooltip(recorder).c_str());
    ImGui::SameLine(0, 10.0f);
    if (HelpButton("main_help", 20.0f, 0)) ui.openHelpRequest = true;
    platform::NoteDrawnItem("##help_button");
    g_topBarLayout.helpMin = ImGui::GetItemRectMin();
    g_topBarLayout.helpMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Nápověda"));
    ImGui::SameLine(0, 10.0f);
    if (GearButton("main_menu_gear", 20.0f, 0)) ui.settingsOpenRequested = true;
    platform::NoteDrawnItem("##settings_gear");
    g_topBarLayout.gearMin = ImGui::GetItemRectMin();
    g_topBarLayout.gearMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Nastavení"));

    // Called in each frame, asked or not, because Confirmation also closes dialogs whose question
    // was withdrawn. As popups they take no room in the row.
    DrawTopBarConfirmations(ui, recorder);

    // Second row: the parallel playlists and maybe the clock.
    DrawParallelNames(player, ui, clockWidth, clockBelow);
    if (ui.showTopClock && clockBelow) {
        // Takes off the 10 pixels of spacing that clockWidth includes, so the text itself ends 12
        // pixels from the edge.
        PlaceAtRightEdge(12.0f, clockWidth - 10.0f, extra);
        SizedTextItem(barFont, ui.topClockFontSize, clock, Colour3(ui.topClockColor));
    }
}

void DrawTopBarConfirmations(AppUiState& ui, const RecorderStatus& recorder) {
    static FreeSpaceQuery space;
    const float scale = ui.dialogFontSize / 17.0f;
    int minutes = 0, seconds = 0;
    MinutesSeconds(recorder.recordedSeconds, minutes, seconds);

    // recordConfirm is 1 for the start question, 2 for the stop question and 0 for none. Both
    // dialogs are visited, so a switch from one to the other closes the first.
    for (const int mode : {1, 2}) {
        const bool starting = mode == 1;
        const char* title = starting ? Translate("Spustit nahrávání?") : Translate("Zastavit nahrávání?");
        Confirmation(title, ui.recordConfirm == mode, scale, [&] {
            if (starting) {
                DrawRecordStartBody(ui, recorder, space);
            } else {
                ImGui::TextUnformatted(
                    FormatText(Translate("Nahrává se %02d:%02d. Zastavit a dokončit soubory?"), minutes, seconds)
                        .c_str());
                if (!recorder.folder.empty()) ImGui::TextDisabled("%s", recorder.folder.c_str());
            }
            ImGui::Spacing();
            // 0 means no answer yet and 1 yes; another value declines.
            const int answer = YesNoButtons(starting ? Translate("Ano, spustit") : Translate("Ano, zastavit"),
                                            Translate("Zrušit"), 140.0f, 100.0f);
            if (answer == 1) ui.recordConfirmed = true;
            if (answer != 0) {
                // Either answer ends the question, as Confirmation would open the popup again in
                // the next frame if it stayed set.
                ui.recordConfirm = 0;
                ImGui::CloseCurrentPopup();
            }
        });
    }

    Confirmation(Translate("Ukončit Ulvo? Nahrává se!"), ui.askFinishRecordingOnQuit, scale, [&] {
        ImGui::TextUnformatted(FormatText(Translate("Nahrává se %02d:%02d."), minutes, seconds).c_str());
        if (!recorder.folder.empty()) ImGui::TextDisabled("%s", recorder.folder.c_str());
        ImGui::Spacing();
        ImGui::TextUnformatted(Translate("Nahrávka se před ukončením regulérně dokončí\na soubory se uzavřou."));
        ImGui::TextDisabled("%s", Translate("U síťové složky to může chvíli trvat."));
        ImGui::Spacing();
        const int answer =
            YesNoButtons(Translate("Dokončit a ukončit"), Translate("Pokračovat v nahrávání"), 180.0f, 200.0f);
        // Yes only raises the request; finishing the files and quitting happen outside this
        // function. Declining just ends the question.
        if (answer == 1) ui.finishRecordingAndQuit = true;
        if (answer != 0) {
            ui.askFinishRecordingOnQuit = false;
            ImGui::CloseCurrentPopup();
        }
    });

    Confirmation(Translate("Ukončit Ulvo? Hraje se!"), ui.askQuitWhilePlaying, scale, [&] {
        ImGui::TextUnformatted(Translate("Právě hraje skladba - opravdu chcete Ulvo ukončit?"));
        ImGui::Spacing();
        const int answer = YesNoButtons(Translate("Ukončit"), Translate("Pokračovat v přehrávání"), 140.0f, 200.0f);
        if (answer == 1) ui.quitWhilePlayingConfirmed = true;
        if (answer != 0) {
            ui.askQuitWhilePlaying = false;
            ImGui::CloseCurrentPopup();
        }
    });
}

const TopBarLayout& LastTopBarLayout() {
    return g_topBarLayout;
}

} // namespace ui
