/*
 * Draws the sampler's part of the main window with Dear ImGui and turns keypad presses into pad
 * triggers. DrawSamplerStrip lays out the header, the groups row and the pad grid each frame from
 * the sampler's current state, and the popups it opens run their content in later frames. Changes
 * to sound go straight to the sampler, while bank switching, import, export, pad loading and pad
 * settings are left as requests in AppUiState. State kept between frames is small: two name
 * buffers, the frame in which the output popup was last drawn, the height of the bordered region,
 * and the screen rectangles of the last drawing.
 */
#include "ui/main/sampler_strip.h"

#include "audio/engine/player.h"
#include "audio/engine/playlist_track.h"
#include "audio/sampler/sampler.h"
#include "audio/sampler/sampler_records.h"
#include "platform/key_codes.h"
#include "platform/log.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/output_drivers.h"
#include "ui/main/shortcuts.h"
#include "ui/main/text_format.h"
#include "ui/main/track_drag_drop.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <imgui_internal.h>
#include <vector>

namespace ui {

namespace {

constexpr ImU32 StripRgb(int r, int g, int b) {
    return IM_COL32(r, g, b, 255);
}

// Indexed by the group number counted from 0. Eight colours are listed, so a larger
// kSamplerGroupCount would leave the added groups at 0, which is fully transparent, and a smaller
// one would not compile.
constexpr ImU32 kGroupColours[kSamplerGroupCount] = {
    StripRgb(214, 78, 78),  StripRgb(222, 140, 54), StripRgb(178, 156, 36),  StripRgb(84, 178, 96),
    StripRgb(64, 176, 184), StripRgb(74, 132, 214), StripRgb(150, 106, 208), StripRgb(212, 96, 156)};

// The shift has to be one of ImGui's IM_COL32_*_SHIFT values, since the byte order of a packed
// colour is a build option. The result runs from 0 to 1: a byte of 214 gives about 0.84.
float Channel(ImU32 c, int shift) {
    return static_cast<float>((c >> shift) & 0xFF) / 255.0f;
}

// Without a theme the classic layout is used.
bool GraphiteActive() {
    const ThemeColors* theme = GetThemeColors();
    return theme && theme->graphite;
}

const char* TooltipText(const char* czech) {
    return Translate(czech);
}

// The bank name field's buffer, the bank it was filled for and whether it was active in the previous frame.
struct BankNameEdit {
    // Counts bytes, not characters: 95 bytes of UTF-8 and the terminator.
    char buffer[96] = {};
    // Matches no bank, so the first drawing fills the buffer.
    int bank = -1;
    // Tells DrawBankMenu whether the user was typing, in which case the buffer must not be filled
    // again from the bank.
    bool wasActive = false;
};
BankNameEdit g_bankName;

// The group editor's name buffer and the group it was filled for.
struct GroupNameEdit {
    char buffer[64] = {};
    int group = -1;
    // Set when a group square is clicked, so that reopening the editor for the same group reads
    // the name afresh.
    bool fill = true;
};
GroupNameEdit g_groupName;

// The output choice's driver list, read when the popup appears.
struct OutputChoiceState {
    // Far enough below the first frame number that the first appearance counts as a gap in frames
    // and refreshes the drivers.
    int lastFrame = -10;
};
OutputChoiceState g_outputChoice;

// Screen coordinates written while drawing and handed out by LastSamplerStripLayout. Parts that
// are not drawn keep their earlier rectangles.
SamplerStripLayout g_samplerLayout;

} // namespace

// Removes bank b, but never the last one left. A neighbour is selected before the erase, so the
// sampler has left bank b by the time its data goes. This happens even when b was not the active
// bank.
void SamplerRemoveBank(audio::Sampler& sampler, SamplerSettings& settings, int b) {
    const int count = static_cast<int>(settings.banks.size());
    if (count <= 1 || b < 0 || b >= count) return;
    // The bank before b is taken, or bank 1 when b is the first. Both exist, because count is at
    // least 2 here.
    settings.selectBank(b == 0 ? 1 : b - 1, sampler);
    settings.banks.erase(settings.banks.begin() + b);
    // Banks behind b move down by one, and the active index must follow. Removing bank 0 of three
    // with bank 1 active leaves index 0, which is the same bank; removing bank 2 with bank 1
    // active changes nothing.
    if (settings.activeBank > b) --settings.activeBank;
    platform::Log("sampler: banka %d odebrana", b + 1);
}

// Returns the live object, not a copy: the next drawing overwrites what the reference shows.
const SamplerStripLayout& LastSamplerStripLayout() {
    return g_samplerLayout;
}

namespace {

// The content of the bank management popup; b must be a valid index into settings.banks. Edits of
// the name go into the bank at once, whereas switching, exporting and importing are requested
// through AppUiState.
void DrawBankMenu(audio::Sampler& sampler, AppUiState& ui, SamplerSettings& settings, int b) {
    SamplerBank& bank = settings.banks[static_cast<size_t>(b)];
    // While the field is idle it is refilled each frame, so a name changed elsewhere shows up.
    // While it was active in the previous frame for this same bank, the typed text is left alone.
    if (g_bankName.bank != b || !g_bankName.wasActive) {
        std::snprintf(g_bankName.buffer, sizeof g_bankName.buffer, "%s",
                      platform::TruncateUtf8(bank.name, sizeof g_bankName.buffer - 1).c_str());
        g_bankName.bank = b;
    }
    // An empty name shows the numbered default as a hint, the same text SamplerBankDisplayName
    // falls back to.
    const std::string hint = FormatText(Translate("Banka %d"), b + 1);
    ImGui::SetNextItemWidth(180);
    if (ImGui::InputTextWithHint(Translate("Název banky"), hint.c_str(), g_bankName.buffer, sizeof g_bankName.buffer))
        bank.name = g_bankName.buffer;
    // Must directly follow the input field, because ImGui answers for the item submitted last.
    g_bankName.wasActive = ImGui::IsItemActive();

    ImGui::Separator();
    if (ImGui::MenuItem(Translate("Přidat banku"))) {
        settings.banks.emplace_back();
        // The new bank is requested, not selected here. With three banks before, the list grows to
        // four and index 3 is asked for.
        ui.switchSamplerBank = static_cast<int>(settings.banks.size()) - 1;
    }
    ImGui::Separator();
    if (ImGui::MenuItem(Translate("Exportovat banku…"))) ui.exportBankRequested = true;
    if (ImGui::MenuItem(Translate("Exportovat banku se soubory…"))) ui.exportBankPackedRequested = true;
    if (ImGui::IsItemHovered())
        Tooltip("%s",
                TooltipText("Přenos na jiný počítač: balíček pojmenuješ a Ulvo k němu\nudělá složku téhož jména i "
                            "se soubory padů. Banka pak\nnajde svoje zvuky i bez stejné cesty jako tady."));
    if (ImGui::MenuItem(Translate("Importovat banku…"))) ui.importBankRequested = true;
    ImGui::Separator();
    const bool onlyOne = settings.banks.size() <= 1;
    if (ImGui::MenuItem(Translate("Odebrat banku"), nullptr, false, !onlyOne)) SamplerRemoveBank(sampler, settings, b);
    // ImGui reports no hover for a disabled item by default. The flag is what lets the tooltip
    // explain why the last bank cannot be removed.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (onlyOne)
            Tooltip("%s", Translate("Poslední banku nelze odebrat."));
        else
            Tooltip(Translate("Odebere AKTUÁLNÍ banku (%s) včetně jejího obsahu."),
                    SamplerBankDisplayName(bank, b).c_str());
    }
}

// One group square of the groups row.
void DrawGroupSquare(audio::Sampler& sampler, AppUiState& ui, int g) {
    // The offset gives the squares a different ID scope from the pads, which push their own index
    // from 0 in the same window.
    ImGui::PushID(g + 1000);
    const ImVec2 size(22, 18);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImGui::InvisibleButton("grp", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    g_samplerLayout.groupMin[g] = min;
    g_samplerLayout.groupMax[g] = max;
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Right);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 colour = SamplerGroupColour(g);
    const int count = sampler.groupPadCount(g);
    const ThemeColors& theme = *GetThemeColors();
    // A filled square means that at least one pad belongs to the group; an empty group gets just
    // an outline in its colour.
    if (count > 0) {
        dl->AddRectFilled(min, max, colour, 4.0f);
    } else {
        dl->AddRectFilled(min, max, theme.panelBg, 4.0f);
        dl->AddRect(min, max, colour, 4.0f, 0, 1.0f);
    }
    // A negative pad index means nothing in the group is playing. The ring for playing lies 2
    // pixels outside the square and takes precedence over the hover outline.
    if (sampler.playingPadInGroup(g) >= 0)
        dl->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), SamplerHighlightColour(), 5.0f, 0,
                    2.0f);
    else if (hovered)
        dl->AddRect(min, max, SamplerHighlightColour(), 4.0f, 0, 1.0f);
    char number[16];
    std::snprintf(number, sizeof number, "%d", g + 1);
    const ImVec2 ts = ImGui::CalcTextSize(number);
    dl->AddText(ImVec2(min.x + (size.x - ts.x) * 0.5f, min.y + (size.y - ts.y) * 0.5f),
                count > 0 ? ContrastTextColor(colour, 1.0f) : colour, number);
    // The translated text is itself the format string, so a translation must keep the %s, %d, %s
    // placeholders in this order.
    if (hovered)
        Tooltip(Translate("%s\npadů: %d, prolínání: %s\nklik = nastavení skupiny"),
                SamplerGroupDisplayName(sampler, g).c_str(), count,
                Translate(sampler.getGroup(g).crossfade ? "zapnuto" : "vypnuto"));
    if (clicked) {
        g_groupName.fill = true;
        // The popup's content runs after this function has returned, so it captures pointers and
        // the group number by value. The sampler and the UI state must outlive the popup.
        audio::Sampler* s = &sampler;
        AppUiState* state = &ui;
        OpenAnchoredPopup(
            ui, min, max, [s, state, g] { DrawSamplerGroupEditor(*s, *state, g); }, true);
    }
    ImGui::PopID();
}

// Seconds of a knob arc angle: 135° at 0, 405° at full gain (screen angles, clockwise).
float KnobAngle(float fraction) {
    // The result is in radians. Half gain gives 135 + 135 = 270 degrees, the top of the knob,
    // because screen y grows downwards. The clamp keeps a gain above 1 at the end stop.
    return (135.0f + 270.0f * std::clamp(fraction, 0.0f, 1.0f)) * static_cast<float>(M_PI) / 180.0f;
}

bool ShiftHeld() {
    return ImGui::GetIO().KeyShift;
}

} // namespace

ImU32 SamplerGroupColour(int group) {
    // Any index outside the table, such as the one of a pad without a group, gets a neutral grey.
    if (group < 0 || group >= kSamplerGroupCount) return StripRgb(96, 100, 108);
    return kGroupColours[group];
}

// Blends a colour towards near black or near white, whichever stands out from it, to get text
// readable on that colour. An amount of 1 gives the plain target grey and smaller amounts keep
// some of the background for dimmer text. White has luminance 1.0, so its target is 0.07, and an
// amount of 0.6 gives 1 - 0.93 * 0.6 = 0.44 per channel. The result is opaque whatever alpha came
// in.
ImU32 ContrastTextColor(ImU32 colour, float amount) {
    const float r = Channel(colour, IM_COL32_R_SHIFT), g = Channel(colour, IM_COL32_G_SHIFT),
                b = Channel(colour, IM_COL32_B_SHIFT);
    const float lum = 0.299f * r + 0.587f * g + 0.114f * b;
    const float target = lum > 0.55f ? 0.07f : 0.95f;
    const float a = std::clamp(amount, 0.0f, 1.0f);
    return ImGui::ColorConvertFloat4ToU32(
        ImVec4(r + (target - r) * a, g + (target - g) * a, b + (target - b) * a, 1.0f));
}

// Picks an outline that shows on the window background: near black when the background is bright,
// white when it is dark or there is no theme.
ImU32 SamplerHighlightColour() {
    const ThemeColors* theme = GetThemeColors();
    if (theme) {
        const ImU32 bg = theme->windowBg;
        const float lum = 0.2126f * Channel(bg, IM_COL32_R_SHIFT) + 0.7152f * Channel(bg, IM_COL32_G_SHIFT) +
                          0.0722f * Channel(bg, IM_COL32_B_SHIFT);
        if (lum > 0.5f) return StripRgb(14, 16, 18);
    }
    return StripRgb(255, 255, 255);
}

// Chooses between one row of nine and three rows of three. At font size 17 a cell needs 6 * 17 +
// 48 = 150, so nine columns start at a width of 9 * 150 + 48 = 1398. Below a font size of about
// 14.7 the minimum cell of 136 applies and the limit stays at 1272.
int SamplerPadColumns(float width, float padFontSize) {
    const float cell = std::max(6.0f * padFontSize + 48.0f, 136.0f);
    return width >= 9.0f * cell + 48.0f ? 9 : 3;
}

// The user's label wins over the file name; a pad with neither reads as empty.
std::string SamplerPadDisplayName(const SamplerPad& pad) {
    if (!pad.label.empty()) return pad.label;
    if (!pad.path.empty()) return FileNameFromPath(pad.path);
    return Translate("prázdný");
}

std::string SamplerGroupDisplayName(const audio::Sampler& sampler, int group) {
    if (group < 0 || group >= kSamplerGroupCount) return Translate("Bez skupiny");
    const SamplerGroup& g = sampler.getGroup(group);
    if (!g.name.empty()) return g.name;
    return FormatText("%s %d", Translate("Skupina"), group + 1);
}

std::string SamplerBankDisplayName(const SamplerBank& bank, int index) {
    if (!bank.name.empty()) return bank.name;
    return FormatText(Translate("Banka %d"), index + 1);
}

// The text for the output button. A kind of 2 is an ASIO driver and 1 a system device; the rest
// falls through to the default device. Channels are shown from 1, so startChannel 2 reads "Out 3+"
// for a stereo pair and "Out 3 mono" for a single channel.
std::string SamplerOutputLabel(const OutputSelection& output, const Player& player, bool notConnected) {
    const std::string absent = FormatText(" (%s)", Translate("nepřipojeno"));
    if (output.kind == 2)
        return FormatText("%s / Out %d%s", DriverDisplayName(output.asioDriver).c_str(), output.startChannel + 1,
                          output.mono ? " mono" : "+") +
               (notConnected ? absent : std::string());
    if (output.kind == 1) {
        // The device is looked up by its identifier so that its present name is shown. If it is
        // not in the list, the name stored with the selection is used.
        const int found = player.findOutputDevice(output.deviceId.data());
        if (found >= 0)
            return player.outputDevices[static_cast<size_t>(found)].name + (notConnected ? absent : std::string());
        // A device missing from the list is marked as not connected whatever the caller passed in
        // notConnected.
        if (!output.deviceName.empty()) return output.deviceName + absent;
    }
    return Translate("Výchozí zařízení");
}

void DrawSamplerBankSelector(audio::Sampler& sampler, AppUiState& ui, SamplerSettings& settings) {
    if (settings.banks.empty()) return;
    int b = settings.activeBank;
    // An index out of range is shown as the first bank; settings.activeBank itself is left as it
    // is.
    if (b < 0 || b >= static_cast<int>(settings.banks.size())) b = 0;
    const std::string preview = SamplerBankDisplayName(settings.banks[static_cast<size_t>(b)], b);
    // The width follows the name between 110 and 220 pixels, so a long name cannot push the rest
    // of the header away.
    ImGui::SetNextItemWidth(std::clamp(ImGui::CalcTextSize(preview.c_str()).x + 34.0f, 110.0f, 220.0f));
    if (ImGui::BeginCombo("##sampBank", preview.c_str())) {
        for (int i = 0; i < static_cast<int>(settings.banks.size()); ++i) {
            ImGui::PushID(i);
            const std::string name = SamplerBankDisplayName(settings.banks[static_cast<size_t>(i)], i);
            // Choosing the bank already shown does nothing, which avoids asking for a needless
            // reload.
            if (ImGui::Selectable(name.c_str(), i == b) && i != b) ui.switchSamplerBank = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // The right click and the button both just set this flag. OpenPopup is then called in one
    // place, in the same ID scope as BeginPopup, which ImGui needs to match the two.
    bool openMenu = false;
    if (ImGui::IsItemHovered()) {
        Tooltip("%s", Translate("Banka = kompletní sada padů a skupin.\nPřepnutím se načte jiná sada (třeba divadlo "
                                "vs. soutěž).\nPravý klik (nebo tlačítko ...) = správa bank."));
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) openMenu = true;
    }
    ImGui::SameLine(0, 2);
    if (ImGui::SmallButton("...##bankMgmt")) openMenu = true;
    g_samplerLayout.bankMoreMin = ImGui::GetItemRectMin();
    g_samplerLayout.bankMoreMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Správa bank (přidat, přejmenovat, odebrat)"));
    if (openMenu) ImGui::OpenPopup("bank_mgmt");
    if (ImGui::BeginPopup("bank_mgmt")) {
        DrawBankMenu(sampler, ui, settings, b);
        ImGui::EndPopup();
    }
}

// Draws pad p and handles its input. One invisible button takes the mouse for the whole area and
// the rest is painted over it through the draw list, so the knob is no widget of its own and its
// hits are worked out by hand.
void DrawSamplerPad(audio::Sampler& sampler, AppUiState& ui, int p, ImVec2 size) {
    ImGui::PushID(p);
    const SamplerPad& pad = sampler.pad(p);
    const bool loaded = sampler.loaded(p);
    const bool playing = sampler.isPadPlaying(p);
    const ThemeColors& theme = *GetThemeColors();
    const bool graphite = theme.graphite;

    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("pad", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    g_samplerLayout.padMin[p] = min;
    g_samplerLayout.padMax[p] = max;
    const bool hovered = ImGui::IsItemHovered();
    const bool leftClicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool rightClicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);

    // The knob's radius grows with the pad up to 13 pixels: a height of 46 would give 15.6 and is
    // capped, a height of 30 gives 10.2.
    const float c = std::min(0.34f * size.y, 13.0f);
    const ImVec2 knob(max.x - c - 7.0f, (min.y + max.y) * 0.5f);
    // The width kept free for the knob at the right edge, 38 pixels at full radius. The label and
    // the group badge are placed by it.
    const float d = 2.0f * c + 12.0f;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The hit area reaches 4 pixels past the knob's edge to make it easier to catch. An empty pad
    // has no knob and so nothing to hit.
    const bool overKnob = loaded && hovered && std::hypot(mouse.x - knob.x, mouse.y - knob.y) <= c + 4.0f;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Kept for the whole function, because the colours of the label and, outside graphite, of the
    // pad number are derived from it.
    ImU32 bg;
    if (playing)
        bg = theme.accentDim;
    else if (loaded)
        bg = hovered ? theme.button : theme.panelBg;
    else
        bg = hovered ? theme.panelBg : theme.windowBg;
    dl->AddRectFilled(min, max, bg, 6.0f);
    if (playing)
        dl->AddRect(min, max, theme.accent, 6.0f, 0, 2.0f);
    else
        dl->AddRect(min, max, theme.border, 6.0f, 0, 1.0f);

    const int g = pad.group;
    const bool hasGroup = g >= 0 && g < kSamplerGroupCount;
    if (hasGroup) {
        const ImU32 gc = SamplerGroupColour(g);
        dl->AddRectFilled(ImVec2(min.x + 1, min.y + 1), ImVec2(min.x + 5, max.y - 1), gc, 4.0f);
        char number[16];
        std::snprintf(number, sizeof number, "%d", g + 1);
        const ImVec2 ts = ImGui::CalcTextSize(number);
        // The badge ends left of the knob's column, also on an empty pad where no knob is drawn.
        const float right = max.x - d - 2.0f;
        const ImVec2 bmin(right - ts.x - 7.0f, min.y + 3.0f), bmax(right, min.y + 3.0f + ts.y);
        dl->AddRectFilled(bmin, bmax, gc, 3.0f);
        dl->AddText(ImVec2(bmin.x + 3.5f, bmin.y), ContrastTextColor(gc, 1.0f), number);
    }
    if (playing)
        dl->AddRectFilled(ImVec2(min.x + 3, max.y - 5),
                          ImVec2(min.x + 3 + (size.x - 6) * std::clamp(sampler.padProgress(p), 0.0f, 1.0f), max.y - 3),
                          theme.accentBright, 1.5f);

    if (loaded) {
        const float r = c - 1.5f;
        dl->AddCircleFilled(knob, c, overKnob ? theme.buttonHover : theme.button);
        dl->PathArcTo(knob, r, KnobAngle(0.0f), KnobAngle(1.0f), 32);
        dl->PathStroke(theme.border, 0, 3.0f);
        // At zero gain the start and end angles coincide, so there is no arc to draw.
        if (pad.gain > 0.0f) {
            dl->PathArcTo(knob, r, KnobAngle(0.0f), KnobAngle(pad.gain), 32);
            dl->PathStroke(theme.accent, 0, 3.0f);
        }
        const float a = KnobAngle(pad.gain);
        dl->AddLine(knob, ImVec2(knob.x + std::cos(a) * (c - 4.0f), knob.y + std::sin(a) * (c - 4.0f)),
                    ContrastTextColor(theme.button, 1.0f), 2.0f);
        if (overKnob) dl->AddCircle(knob, c + 1.0f, SamplerHighlightColour(), 0, 1.5f);
        const float wheel = ImGui::GetIO().MouseWheel;
        // One notch of the wheel changes the gain by 0.05, or by 0.01 with Shift: from 0.80 one
        // notch up asks for 0.85.
        if (overKnob && wheel != 0.0f) sampler.setPadGain(p, pad.gain + wheel * (ShiftHeld() ? 0.01f : 0.05f));
    }

    char number[16];
    std::snprintf(number, sizeof number, "%d", p + 1);
    ImU32 numberColour;
    if (graphite)
        numberColour = loaded ? theme.accentBright : theme.textDim;
    else
        numberColour = ContrastTextColor(bg, loaded ? 0.6f : 0.55f);
    // With a group, the number starts 3 pixels further right to clear the coloured bar at the left
    // edge.
    dl->AddText(ImVec2(min.x + (hasGroup ? 9.0f : 6.0f), min.y + 4.0f), numberColour, number);

    {
        const float padFont = ui.samplerPadFontSize > 0.0f ? ui.samplerPadFontSize : 17.0f;
        // Font sizes are relative to 17, so 34 gives a scale of 2. The scale has to be set before
        // the label is measured, or the centring would be worked out for another size.
        ImGui::SetWindowFontScale(padFont / 17.0f);
        // The label is centred in the space left of the knob, not in the whole pad.
        const float room = size.x - (loaded ? d : 0.0f);
        const std::string label = EllipsizeToWidth(SamplerPadDisplayName(pad), size.x - 12.0f - (loaded ? d : 0.0f));
        const ImVec2 ts = ImGui::CalcTextSize(label.c_str());
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                    ImVec2(min.x + (room - ts.x) * 0.5f, min.y + (size.y - ts.y) * 0.5f),
                    ContrastTextColor(bg, loaded ? 1.0f : 0.6f), label.c_str());
        // The scale belongs to the window; without this reset the next widgets would be drawn at
        // the pad's size too.
        ImGui::SetWindowFontScale(1.0f);
    }

    if (leftClicked) {
        // A click on the knob is swallowed, so reaching for the volume does not start the sample.
        if (!overKnob) sampler.triggerPad(p);
    }
    if (overKnob) {
        Tooltip(Translate("Hlasitost %d %%\nkolečkem myši změníš (Shift = po 1 %%)"),
                static_cast<int>(std::lround(pad.gain * 100.0f)));
    } else if (hovered) {
        // A pad that is not loaded has two possible texts: its file may still be on the way from
        // the network to a local copy, or there may be nothing in it.
        if (loaded && !hasGroup)
            Tooltip(Translate("Num%d / klik = spustit\nBez skupiny — hraje paralelně s ostatními\n(pravý klik = "
                              "nastavení samplu)"),
                    p + 1);
        else if (loaded)
            Tooltip(Translate("Num%d / klik = spustit\n%s — hraje jen jeden pad skupiny\n(pravý klik = nastavení "
                              "samplu)"),
                    p + 1, SamplerGroupDisplayName(sampler, g).c_str());
        else if (sampler.fromNetwork(p) && !sampler.usingLocalCopy(p))
            Tooltip("%s", Translate("Kopíruje se ze sítě na místní disk…\nPad se spustí, až bude kopie hotová."));
        else
            Tooltip(Translate("Prázdný pad (Num%d)\npravý klik → vybrat zvuk"), p + 1);
    }
    if (rightClicked) {
        // Both outcomes are requests in AppUiState: settings for a loaded pad, a choice of file
        // for an empty one.
        if (loaded) {
            ui.samplerPadSettingsOpen = true;
            ui.samplerPadSettingsPad = p;
            ui.samplerPadSettingsRaise = true;
        } else {
            ui.loadSampleIntoPad = p;
        }
    }

    // ImGui ties the drop target to the item submitted last, here the invisible button, so no
    // other widget may be added to the window in between.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kTrackDragPayloadType)) {
            // The payload type is just a name, so the size is checked before the bytes are read as
            // a TrackDragPayload.
            if (payload->DataSize == static_cast<int>(sizeof(TrackDragPayload))) {
                const auto* track = static_cast<const TrackDragPayload*>(payload->Data);
                // The bounded length keeps the read inside the array even if the path fills it
                // without a terminator.
                const std::string path(track->path, strnlen(track->path, sizeof track->path));
                if (!path.empty()) sampler.loadPad(p, path);
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::PopID();
}

void DrawSamplerOutputChoice(audio::Sampler& sampler, Player& player, AppUiState& ui) {
    // The popup content runs every frame while shown; a gap of frames means it appeared anew. The drivers are taken
    // every frame, so servers that start or end while it is open show at once.
    const int frame = ImGui::GetFrameCount();
    // Consecutive frames such as 100 and 101 do not pass this test. Reopened at frame 150 after
    // last being drawn at 101, the popup passes it and refreshes once.
    if (frame > g_outputChoice.lastFrame + 1) RefreshOutputDrivers(player);
    g_outputChoice.lastFrame = frame;
    const std::vector<OutputDriverEntry> drivers = ListOutputDrivers(player);

    ImGui::TextUnformatted(Translate("Výstup samplera (hraje současně s playlisty)"));
    ImGui::Separator();
    const OutputSelection& current = sampler.output();
    // Applies the selection at once but merely requests the close. Drawing goes on to the end of
    // the frame, which keeps the PushID, PopID and child calls paired.
    auto choose = [&](const OutputSelection& selection) {
        sampler.setOutput(selection, player, &player.asioRegistry);
        ui.popupCloseRequested = true;
    };
    if (ImGui::BeginChild("samp_out", ImVec2(340, 360))) {
        if (ImGui::Selectable(Translate("Výchozí zařízení"), current.kind == 0)) choose(OutputSelection{});
        for (size_t i = 0; i < player.outputDevices.size(); ++i) {
            const OutputDeviceInfo& device = player.outputDevices[i];
            ImGui::PushID(static_cast<int>(i));
            // Devices are compared by identifier, since two of them may carry the same name. The
            // name is stored as well so that SamplerOutputLabel has something to show once the
            // device is gone.
            const bool selected = current.kind == 1 && current.deviceId == device.id;
            if (ImGui::Selectable(device.name.c_str(), selected)) {
                OutputSelection s;
                s.kind = 1;
                s.deviceId = device.id;
                s.deviceName = device.name;
                choose(s);
            }
            ImGui::PopID();
        }
        for (size_t d = 0; d < drivers.size(); ++d) {
            const std::string& name = drivers[d].name;
            // Devices and drivers are both counted from 0; the offset keeps their ID scopes apart.
            ImGui::PushID(static_cast<int>(d) + 10000);
            ImGui::Separator();
            ImGui::TextUnformatted(DriverDisplayName(name).c_str());
            OutputSelection chosen;
            if (DriverChannelChoices(player, name, current, chosen)) choose(chosen);
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the
    // condition.
    ImGui::EndChild();
}

// The content of a group's popup. It edits the sampler directly, with no confirm step, and lists
// the group's pads so they can be started from here.
void DrawSamplerGroupEditor(audio::Sampler& sampler, AppUiState& ui, int g) {
    if (g < 0 || g >= kSamplerGroupCount) {
        ui.popupCloseRequested = true;
        return;
    }
    const SamplerGroup& group = sampler.getGroup(g);
    const ImU32 colour = SamplerGroupColour(g);
    {
        const float line = ImGui::GetTextLineHeight();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + line * 0.5f, at.y + line * 0.5f), line * 0.32f,
                                                    colour);
        // Painting through the draw list does not move the cursor; the dummy reserves the space of
        // the dot so that the name lands beside it.
        ImGui::Dummy(ImVec2(line, line));
        ImGui::SameLine();
        ImGui::TextUnformatted(SamplerGroupDisplayName(sampler, g).c_str());
    }
    ImGui::Separator();
    // Filled once per opening or change of group. After that the buffer belongs to the user, and
    // edits flow from it to the sampler.
    if (g_groupName.fill || g_groupName.group != g) {
        std::snprintf(g_groupName.buffer, sizeof g_groupName.buffer, "%s",
                      platform::TruncateUtf8(group.name, sizeof g_groupName.buffer - 1).c_str());
        g_groupName.group = g;
        g_groupName.fill = false;
    }
    ImGui::SetNextItemWidth(200);
    if (ImGui::InputText(Translate("Název"), g_groupName.buffer, sizeof g_groupName.buffer))
        sampler.setGroupName(g, g_groupName.buffer);
    ImGui::SameLine();
    ImGui::TextDisabled(Translate("(prázdné = Skupina %d)"), g + 1);

    ImGui::Separator();
    // The widgets need writable values, so they work on copies. Both go back together, and not at
    // all when neither changed.
    bool crossfade = group.crossfade;
    float ms = group.crossfadeMs;
    bool changed = ImGui::Checkbox(Translate("Prolínat přechody (crossfade)"), &crossfade);
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Spuštění dalšího padu skupiny nechá předchozí plynule\ndojet a nový současně nabíhá. "
                                "Vypnuto = předchozí pad\nskončí svým vlastním dojezdem (fade out samplu)."));
    ImGui::SetNextItemWidth(200);
    // The |= always evaluates its right side. With a short-circuiting || the slider would not be
    // drawn in the frame in which the box is ticked.
    changed |=
        ImGui::SliderFloat(Translate("Délka prolnutí (ms)"), &ms, 0.0f, 5000.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp);
    // Refers to the slider just drawn: a double click on it sets 300 ms.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        ms = 300.0f;
        changed = true;
    }
    if (changed) sampler.setGroupCrossfade(g, crossfade, ms);

    ImGui::Separator();
    if (sampler.groupPadCount(g) > 0) {
        ImGui::TextUnformatted(Translate("Pady ve skupině (klik = spustit):"));
        for (int p = 0; p < kSamplerPadCount; ++p) {
            if (sampler.pad(p).group != g) continue;
            const bool playing = sampler.isPadPlaying(p);
            // ImGui hides what follows ##, so the pad index there serves the ID without being
            // shown.
            const std::string label = FormatText(
                "Num%d  %s%s##gp%d", p + 1, SamplerPadDisplayName(sampler.pad(p)).c_str(), playing ? "  <" : "", p);
            if (ImGui::Selectable(label.c_str(), playing)) sampler.triggerPad(p);
        }
        if (ImGui::Button(Translate("Zastavit skupinu"))) sampler.stopGroup(g);
    } else {
        ImGui::TextDisabled("%s", Translate("Zatím žádný pad. Skupinu přiřadíš v menu padu."));
    }
}

void DrawSamplerStrip(audio::Sampler& sampler, Player& player, AppUiState& ui, SamplerSettings& settings) {
    ImGui::PushID("sampler_strip");
    // Read once, so that BeginChild and EndChild stay paired even if the theme changes while the
    // strip is drawn.
    const bool graphite = GraphiteActive();
    // The bordered region follows its content: the height measured in the previous frame.
    static float graphiteHeight = 0.0f;
    // On the first drawing the height is still 0, which ImGui takes as all the remaining height;
    // the next frame uses the measured one.
    if (graphite) ImGui::BeginChild("graphite_sampler", ImVec2(0, graphiteHeight), true);

    // Header.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Sampler");
    ImGui::SameLine(0, 8);
    DrawSamplerBankSelector(sampler, ui, settings);
    ImGui::SameLine(0, 16);
    ImGui::TextUnformatted("Master");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110);
    float master = sampler.masterGain();
    if (ImGui::SliderFloat("##sampMaster", &master, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp))
        sampler.setMasterGain(master);
    {
        // A double click returns to 1.0 and holds it there while the press lasts.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        // The latch lives in the window's state storage under this ID, so it survives between
        // frames without a variable here.
        const ImGuiID latch = ImGui::GetID("sampMasterDblSkip");
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) storage->SetBool(latch, true);
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) storage->SetBool(latch, false);
        // Comes after the slider so that it overrides the value the slider took from the mouse in
        // the same frame.
        if (storage->GetBool(latch, false)) sampler.setMasterGain(1.0f);
    }
    ImGui::SameLine(0, 16);
    const std::string outputText = std::string(Translate("Výstup: ")) +
                                   SamplerOutputLabel(sampler.output(), player, sampler.outputFallback()) + "##sampOut";
    if (ImGui::Button(outputText.c_str())) {
        // Pointers are captured because the popup draws in later frames; sampler, player and UI
        // state must still exist then.
        audio::Sampler* s = &sampler;
        Player* pl = &player;
        AppUiState* state = &ui;
        OpenAnchoredPopup(
            ui, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
            [s, pl, state] { DrawSamplerOutputChoice(*s, *pl, *state); }, true);
    }
    ImGui::SameLine();
    if (ImGui::SmallButton(Translate("Skrýt"))) ui.samplerVisible = false;

    // Groups row: on the header line when it fits.
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* groupsLabel = Translate("Skupiny:");
    const char* stopLabel = Translate("Vypnout vše");
    // The 208 is the room for the squares: eight of 22 pixels, each with a gap of 4 before it. It
    // has to be adjusted together with the group count, the square size or the gap.
    const float need = 2.0f * style.FramePadding.x + ImGui::CalcTextSize(groupsLabel).x + 4.0f + 208.0f + 12.0f +
                       ImGui::CalcTextSize(stopLabel).x + 18.0f;
    // The cursor first goes back to the header line so that the width left there can be measured;
    // NewLine undoes this when the row does not fit.
    ImGui::SameLine(0, 18);
    if (ImGui::GetContentRegionAvail().x <= need) ImGui::NewLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(groupsLabel);
    for (int g = 0; g < kSamplerGroupCount; ++g) {
        ImGui::SameLine(0, 4);
        DrawGroupSquare(sampler, ui, g);
    }
    ImGui::SameLine(0, 12);
    if (ImGui::SmallButton(stopLabel)) sampler.stopAll();
    g_samplerLayout.stopAllMin = ImGui::GetItemRectMin();
    g_samplerLayout.stopAllMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Nouzové vypnutí VŠECH samplů okamžitě (bez dojezdů).\nKlávesová zkratka je v "
                                "Nastavení → Klávesové zkratky\n(výchozí \",\" vedle nuly na numerické klávesnici)."));

    // Pad grid.
    const float w = ImGui::GetContentRegionAvail().x;
    const float f = ui.samplerPadFontSize > 0.0f ? ui.samplerPadFontSize : 17.0f;
    const float s = ui.samplerPadScale > 0.0f ? ui.samplerPadScale : 1.0f;
    const int n = graphite ? SamplerPadColumns(w, f) : 3;
    g_samplerLayout.columns = n;
    // The gaps are taken off before dividing: 612 pixels in three columns give (612 - 12) / 3 =
    // 200. The minimum of 40 can make the grid wider than the window.
    const float padW = std::max(40.0f, (w - (n - 1) * 6.0f) / n);
    // A large font raises the pad: at scale 1 the height is 46 for size 17 and 56 for size 30.
    const float padH = std::max(46.0f * s, 26.0f * s + f);
    // Pad indices from 0, arranged like a numeric keypad with 7 8 9 on top and 1 2 3 at the
    // bottom. Graphite shows the pads in plain order instead.
    static constexpr int kKeypadOrder[kSamplerPadCount] = {6, 7, 8, 3, 4, 5, 0, 1, 2};
    const bool glow = ui.playerSkin == 1;
    for (int slot = 0; slot < kSamplerPadCount; ++slot) {
        const int p = graphite ? slot : kKeypadOrder[slot];
        if (slot % n != 0) ImGui::SameLine(0, 6);
        DrawSamplerPad(sampler, ui, p, ImVec2(padW, padH));
        DrawGlowFrame(glow);
    }

    if (graphite) {
        // Where the cursor ends after the last pad, plus the bottom padding, is the height the
        // region needs in the next frame.
        graphiteHeight = ImGui::GetCursorPosY() + style.WindowPadding.y;
        ImGui::EndChild();
    }
    ImGui::PopID();
}

// Meant to run once per frame. It does not look at samplerVisible itself, and while shortcuts are
// blocked it handles neither presses nor releases. A held key triggers its pad once, because key
// repeat is turned off in the press test.
void HandleSamplerKeys(audio::Sampler& sampler, AppUiState& ui) {
    const ImGuiIO& io = ImGui::GetIO();
    if (ShortcutsBlocked()) return;
    namespace k = platform::key;
    for (int i = 0; i < kSamplerPadCount; ++i) {
        // Relies on the key codes from Keypad1 upwards being consecutive: pad 0 is on Num1 and pad
        // 8 on Num9.
        const int scancode = k::ToSdlScancode(k::Keypad1 + i);
        // The scancode serves as an index into ImGui's key array, so a key without a usable code
        // is skipped.
        if (scancode < 0 || scancode >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) continue;
        // Whatever Ctrl, Shift or Alt is held: a hand on the keypad during a show does not look at them, and a pad
        // must never stay silent for a modifier held for something else. Its release always counts.
        if (ImGui::IsKeyPressed(scancode, false)) sampler.triggerPad(i);
        if (ImGui::IsKeyReleased(scancode)) sampler.releasePad(i);
    }
    if (BindingPressed(io, ui.shortcuts.samplerStopAll)) sampler.stopAll();
}

} // namespace ui
