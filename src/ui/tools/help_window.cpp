/*
 * Draws the help window in immediate mode: each frame rebuilds the sidebar, the chosen chapter and
 * the step buttons from the table returned by HelpChapters. The one piece of lasting input state
 * is the index behind HelpChapterIndex, which the sidebar and the buttons change through a
 * reference. DrawHelpIllustration turns a chapter's number into one of six drawings, made from
 * draw-list shapes and real widgets, so a palette change shows on the next frame. Shapes painted
 * on the draw list take no layout space, which is why the drawings reserve theirs with Dummy. At
 * the end of a frame the button positions and counter are stored for LastHelpWindowLayout.
 */
#include "ui/tools/help_window.h"

#include "audio/engine/fade_curves.h"
#include "platform/gui_window.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"
#include "ui/tools/editor_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace ui {

namespace {

// Replaced as a whole at the end of DrawHelpWindow. Until the first frame has been drawn it holds
// the defaults: both buttons disabled, chapter 0 and an empty counter.
HelpWindowLayout g_helpLayout;

// Channels are expected in 0 to 255. IM_COL32 only shifts and combines them, so a larger value
// would spill into the neighbouring channel.
ImU32 Rgb(int r, int g, int b, int a = 255) {
    return IM_COL32(r, g, b, a);
}

// The contrast text colour: near-black on a light palette, white on a dark one.
ImU32 ContrastText() {
    return GetThemeColors()->light ? Rgb(14, 16, 18) : Rgb(255, 255, 255);
}

// The frame's 174 pixels are matched to the bands: 26 + 48 + 22 + 56 plus three 4-pixel gaps make
// 164, which starting at the 8-pixel inset ends 2 pixels above the outer border. A taller or extra
// band needs a taller frame.
void MainWindowSketch() {
    ImVec2 mn, mx;
    HelpPictureFrame(174.0f, mn, mx);
    float y = mn.y;
    // Kept because HelpLayoutBand moves y on, while the circles below still have to be placed
    // within the first band.
    const float top = y;
    HelpLayoutBand(mn.x, mx.x, y, 26.0f, "horní lišta: čas, název skladby, vpravo tlačítka", 1.35f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Drawn after the band so that its fill does not cover them. The centre at 13 is half the
    // band's 26 pixels, and a segment count of 0 lets ImGui choose the smoothness.
    for (float dx : {14.0f, 34.0f, 54.0f})
        dl->AddCircle(ImVec2(mx.x - dx, top + 13.0f), 7.0f, GetThemeColors()->glyph, 0, 1.5f);
    HelpLayoutBand(mn.x, mx.x, y, 48.0f, "přehrávač: čas, tlačítka, hlasitost, vlnovka", 1.15f);
    HelpLayoutBand(mn.x, mx.x, y, 22.0f, "záložky playlistů", 1.55f);
    HelpLayoutBand(mn.x, mx.x, y, 56.0f, "seznam skladeb", 0.92f);
}

// Uses the player's real icon buttons but ignores their return values, so clicking them here
// controls nothing. The "##hp_" ids show no label and keep these buttons distinct from one
// another.
void TransportPicture() {
    const ImVec2 size(30.4f, 25.6f);
    // Zero horizontal spacing lets the left-end, middle and right-end shapes touch and read as one
    // joined bar. The groups are separated by the explicit 12 pixels in SameLine, which override
    // the style. The vertical spacing is kept, and the push must be popped before the caption.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    IconButton("##hp_prev", 0, size, false, kIconLeftEnd);
    ImGui::SameLine();
    IconButton("##hp_play", 1, size, false, kIconMiddle);
    ImGui::SameLine();
    IconButton("##hp_stop", 3, size, false, kIconMiddle);
    ImGui::SameLine();
    IconButton("##hp_next", 4, size, false, kIconRightEnd);
    ImGui::SameLine(0.0f, 12.0f);
    IconButton("##hp_loop", 5, size, false, kIconLeftEnd);
    ImGui::SameLine();
    IconButton("##hp_shuf", 6, size, false, kIconRightEnd);
    ImGui::SameLine(0.0f, 12.0f);
    IconButton("##hp_end", 9, size, false, kIconAlone, Rgb(52, 140, 56));
    ImGui::SameLine(0.0f, 12.0f);
    IconButton("##hp_xf", 12, size, false, kIconAlone);
    ImGui::PopStyleVar();
    ImGui::PushTextWrapPos(0.0f);
    // The text goes through "%s" so that a percent sign in a translation is printed and not taken
    // as a format. The wrap position 0 pushed before it wraps at the right edge of the content
    // area.
    ImGui::TextDisabled("%s", Translate("Předchozí, Přehrát/Pauza, Stop, Další; pak Opakovat, Náhodně, ikona co po "
                                        "dohrání skladby (semafor) a Prolínání mezi skladbami."));
    ImGui::PopTextWrapPos();
}

// A fade curve of shape over [x0, x1] rising (or falling) between the base line and base - height.
void FadeCurveLine(ImDrawList* dl, int shape, float x0, float x1, float base, float height, bool falling, ImU32 col,
                   float width, int segments) {
    ImVec2 prev;
    // Runs from 0 to segments inclusive; the first point only sets prev. With 24 segments that is
    // 25 samples and 24 joined lines, the last ending exactly at x1.
    for (int k = 0; k <= segments; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(segments);
        // A falling curve is the rising one mirrored in time: a quarter of the way along it
        // samples the shape at 0.75. The gain is then subtracted from base, because screen y grows
        // downwards.
        const float g = audio::FadeCurve(shape, falling ? 1.0f - t : t);
        const ImVec2 p(x0 + (x1 - x0) * t, base - g * height);
        if (k > 0) dl->AddLine(prev, p, col, width);
        prev = p;
    }
}

// A made-up waveform, computed from sines with no audio involved. Drawing order sets what lies on
// top: loop band, bars, centre line, start and end marks, then the fade curves. The caption names
// the mark colours in words, so they are fixed values and not palette entries; changing one means
// changing the caption too.
void WaveformPicture() {
    ImVec2 mn, mx;
    HelpPictureFrame(96.0f, mn, mx);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ThemeColors& c = *GetThemeColors();
    const float W = mx.x - mn.x, D = mx.y - mn.y, yc = (mn.y + mx.y) * 0.5f, x0 = mn.x;
    dl->AddRectFilled(ImVec2(x0 + 0.55f * W, mn.y), ImVec2(x0 + 0.72f * W, mx.y), Rgb(210, 190, 60, 45));
    // One bar per whole pixel of width. HelpPictureFrame can return an inner width of 0 at its
    // minimum size; the loop then does not run, and the division by W is never reached.
    for (int i = 0; i < static_cast<int>(W); ++i) {
        const float f = static_cast<float>(i) / W;
        // The sine part adds 0 to 0.55 to a floor of 0.3, so a bar's half-height lies between
        // 0.135 and about 0.38 of D. With the 96-pixel frame D is 80, giving roughly 11 to 31
        // pixels, always short of the 40 available on each side.
        const float h =
            std::min(1.0f, std::fabs(std::sin(13.0f * f)) * 0.55f * (0.45f * std::sin(3.1f * f) + 0.55f) + 0.3f) *
            0.45f * D;
        const float x = x0 + static_cast<float>(i) + 0.5f;
        // Bars left of 42 % take the brighter accent, which makes the picture look like a track
        // played up to that point.
        dl->AddLine(ImVec2(x, yc - h), ImVec2(x, yc + h), f < 0.42f ? c.accentBright : c.button);
    }
    dl->AddLine(ImVec2(x0, yc), ImVec2(mx.x, yc), Rgb(255, 255, 255, 90));
    const float sx = x0 + 0.12f * W, ex = x0 + 0.86f * W;
    dl->AddRectFilled(ImVec2(sx - 1.0f, mn.y), ImVec2(sx + 1.0f, mx.y), Rgb(80, 220, 220));
    dl->AddRectFilled(ImVec2(ex - 1.0f, mn.y), ImVec2(ex + 1.0f, mx.y), Rgb(255, 165, 60));
    FadeCurveLine(dl, 3, sx, sx + 0.16f * W, mx.y, 0.9f * D, false, Rgb(80, 220, 220, 200), 1.5f, 24);
    FadeCurveLine(dl, 3, ex - 0.14f * W, ex, mx.y, 0.9f * D, true, Rgb(255, 165, 60, 200), 1.5f, 24);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s", Translate("Tyrkysová značka = vlastní začátek, oranžová = vlastní konec, žlutý pruh = "
                                        "opakovaný úsek (loop)."));
    ImGui::PopTextWrapPos();
}

void TrackMarksPicture() {
    // Runs parallel to kNames: the glyph at each position is explained by the name at the same
    // position. Reordering or adding a mark means editing both arrays and the loop bound of 5.
    static const int kGlyphs[] = {3, 0, 1, 2, 4};
    static const char* const kNames[] = {"fade-in", "vlastní začátek", "vlastní konec", "opakování úseku (loop)",
                                         "fade-out"};
    const float s = 1.4f * ImGui::GetFontSize();
    for (int k = 0; k < 5; ++k) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        DrawGlyph(ImGui::GetWindowDrawList(), kGlyphs[k], at, s, ContrastText());
        ImGui::Dummy(ImVec2(s, s));
        ImGui::SameLine();
        // Keeps the x that SameLine set and lowers only y, to centre the text on the glyph. With a
        // 16-pixel font the glyph is 22.4 high, so the text starts 3.2 pixels down.
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x, at.y + (s - ImGui::GetTextLineHeight()) * 0.5f));
        ImGui::TextUnformatted(Translate(kNames[k]));
    }
}

// The loop variable is both the shape number given to audio::FadeCurve and the index into kNames,
// so the names must stay in that function's numbering. The names are also translation keys, so
// adding accents here would need new rows.
void FadeShapesPicture() {
    static const char* const kNames[] = {"Linearni",   "Pomaly nabeh", "Rychly nabeh",
                                         "Hladka (S)", "Strma (S)",    "Konstantni hlasitost"};
    const ThemeColors& c = *GetThemeColors();
    for (int shape = 0; shape < 6; ++shape) {
        if (shape % 3 != 0) ImGui::SameLine();
        // The group turns box and name into a single item, so the SameLine of the next round
        // places its box beside the whole pair and not after the name.
        ImGui::BeginGroup();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(at, ImVec2(at.x + 92.0f, at.y + 62.0f), c.panelBg, 4.0f);
        dl->AddRect(at, ImVec2(at.x + 92.0f, at.y + 62.0f), c.border, 4.0f);
        FadeCurveLine(dl, shape, at.x + 6.0f, at.x + 86.0f, at.y + 56.0f, 50.0f, false, c.accentBright, 2.0f, 28);
        ImGui::Dummy(ImVec2(92.0f, 62.0f));
        // The wrap position is in window coordinates, hence the cursor's x is added. Without it a
        // long name such as "Konstantni hlasitost" could widen its column beyond the 92-pixel box.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 92.0f);
        ImGui::TextUnformatted(Translate(kNames[shape]));
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    }
}

void PalettePicture() {
    const ThemeColors& c = *GetThemeColors();
    // Parallel to kLabels below. Five entries come straight from the palette; the text colour is
    // the one computed by ContrastText.
    const ImU32 colours[] = {c.windowBg, c.panelBg, c.accent, c.button, ContrastText(), c.danger};
    static const char* const kLabels[] = {"Pozadí okna", "Pozadí panelů", "Akcent",
                                          "Tlačítka",    "Text",          "Výstraha (červená)"};
    for (int k = 0; k < 6; ++k) {
        if (k % 3 != 0) ImGui::SameLine(0.0f, 18.0f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(at, ImVec2(at.x + 26.0f, at.y + 26.0f), colours[k], 4.0f);
        dl->AddRect(at, ImVec2(at.x + 26.0f, at.y + 26.0f), c.border, 4.0f);
        ImGui::Dummy(ImVec2(26.0f, 26.0f));
        ImGui::SameLine();
        ImGui::TextUnformatted(Translate(kLabels[k]));
    }
}

} // namespace

// Hands out a writable reference, so other code can choose a chapter before the window is drawn.
// Nothing is checked here; DrawHelpWindow resets an out-of-range value.
int& HelpChapterIndex() {
    static int chapter = 0;
    return chapter;
}

void HelpPictureFrame(float height, ImVec2& innerMin, ImVec2& innerMax) {
    const ThemeColors& c = *GetThemeColors();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The minimum of 16 equals the two 8-pixel insets, so in a very narrow window the inner
    // rectangle shrinks to zero width instead of turning inside out.
    const float width = std::max(16.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 end(at.x + width, at.y + height);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, end, c.panelBg, 5.0f);
    dl->AddRect(at, end, c.border, 5.0f);
    // Reserves the painted area in the layout. It has to come after the cursor position was read,
    // since it moves the cursor below the box.
    ImGui::Dummy(ImVec2(width, height));
    innerMin = ImVec2(at.x + 8.0f, at.y + 8.0f);
    innerMax = ImVec2(end.x - 8.0f, end.y - 8.0f);
}

void HelpLayoutBand(float x0, float x1, float& y, float height, const char* label, float brightness) {
    const ThemeColors& c = *GetThemeColors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + height), ScaleColour(c.windowBg, brightness), 3.0f);
    dl->AddRect(ImVec2(x0, y), ImVec2(x1, y + height), c.border, 3.0f);
    const char* text = Translate(label);
    const ImVec2 size = ImGui::CalcTextSize(text);
    // For a band from 0 to 100 and a label 120 wide, centring would give -10, so the text starts
    // at 3 instead and runs past the right edge.
    const float tx = std::max(x0 + 3.0f, (x0 + x1 - size.x) * 0.5f);
    dl->AddText(ImVec2(tx, y + (height - size.y) * 0.5f), ContrastText(), text);
    y += height + 4.0f;
}

void DrawHelpIllustration(int kind) {
    switch (kind) {
    case 1:
        MainWindowSketch();
        break;
    case 2:
        TransportPicture();
        break;
    case 3:
        WaveformPicture();
        break;
    case 4:
        TrackMarksPicture();
        break;
    case 5:
        FadeShapesPicture();
        break;
    case 6:
        PalettePicture();
        break;
    // Returns before the gap below, so a chapter without a picture, or with an unknown kind,
    // starts its text at once with no blank space.
    default:
        return;
    }
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
}

void DrawHelpWindow(AppUiState&, platform::GuiWindow& window) {
    const std::span<const HelpChapter> chapters = HelpChapters();
    const int count = static_cast<int>(chapters.size());
    // A reference to the shared index: the sidebar and the buttons below change it directly. An
    // index outside the table goes back to the first chapter, which must happen before it is used,
    // because span indexing is unchecked.
    int& chapter = HelpChapterIndex();
    if (chapter < 0 || chapter >= count) chapter = 0;

    BeginHostWindow("##helphost");
    // Leaves room under both panes for the separator and the button row. The sidebar and the
    // content use the same value, so their bottoms line up.
    const float height =
        ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::BeginChild("HelpSidebar", ImVec2(190.0f, height), true);
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%d. ", i + 1);
        // At most 127 bytes, cut between characters.
        const std::string row =
            platform::TruncateUtf8(number + std::string(Translate(chapters[static_cast<size_t>(i)].title)), 127);
        // The row number serves as the id, so two titles that happen to translate to the same text
        // stay separate entries.
        ImGui::PushID(i);
        if (ImGui::Selectable(row.c_str(), i == chapter)) chapter = i;
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SameLine();
    // Read after the sidebar loop, so a click there already shows its chapter in the same frame.
    const HelpChapter& shown = chapters[static_cast<size_t>(chapter)];
    ImGui::BeginChild("HelpContent", ImVec2(0.0f, height), false);
    ImGui::TextColored(ImVec4(0.36f, 0.72f, 0.30f, 1.0f), "%s", Translate(shown.title));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    DrawHelpIllustration(shown.illustration);
    ImGui::PushTextWrapPos(0.0f);
    for (const char* paragraph : shown.paragraphs) {
        ImGui::TextUnformatted(Translate(paragraph));
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    ImGui::Separator();
    HelpWindowLayout layout;
    // The layout records the state before the buttons act. Pressing Next on chapter 3 of 24 leaves
    // chapter 2 (0-based) and "3 / 24" here; the following frame reports chapter 4.
    layout.chapter = chapter;
    layout.prevEnabled = chapter > 0;
    layout.nextEnabled = chapter < count - 1;
    // Disabling at the first and last chapter is what keeps the index in range, so the plain
    // decrement and increment below need no clamp.
    ImGui::BeginDisabled(!layout.prevEnabled);
    if (ImGui::Button(Translate("Předchozí kapitola"))) --chapter;
    // Must directly follow the button, because ImGui reports the rectangle of the last submitted
    // item.
    layout.prevMin = ImGui::GetItemRectMin();
    layout.prevMax = ImGui::GetItemRectMax();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!layout.nextEnabled);
    if (ImGui::Button(Translate("Další kapitola"))) ++chapter;
    layout.nextMin = ImGui::GetItemRectMin();
    layout.nextMax = ImGui::GetItemRectMax();
    ImGui::EndDisabled();
    ImGui::SameLine();
    std::snprintf(layout.counter, sizeof layout.counter, "%d / %d", layout.chapter + 1, count);
    ImGui::TextDisabled("%s", layout.counter);
    ImGui::SameLine();
    if (ImGui::Button(Translate("Zavřít"))) window.closeRequested = true;
    ImGui::End();
    g_helpLayout = layout;
}

// Refers to the stored layout itself, which the next drawn frame overwrites; copy it to compare
// two frames.
const HelpWindowLayout& LastHelpWindowLayout() {
    return g_helpLayout;
}

} // namespace ui
