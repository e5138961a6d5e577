/*
 * Draws one equaliser's window straight from the effect's current values and writes a changed
 * value back in the same frame, so no separate editing copy is kept. DrawEqEditor looks the rack
 * and slot up again on each call and picks the graphic or the parametric layout by the effect's
 * dynamic type. The parametric plot does its conversions between pixels and hertz or decibels
 * through PeqPlotMap, so grid, curve, handles and dragging agree. Between frames the file keeps
 * the dragged band and the curve's point buffer. The plot has to come before the band table,
 * because it sizes itself to leave the table room.
 */
#include "ui/tools/eq_editor.h"

#include "audio/effects/builtin_effects.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"
#include "ui/tools/editor_controls.h"
#include "ui/tools/effect_rack.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace ui {
namespace {

// The plot spans 20 to 20000 Hz, a ratio of 1000, so this logarithm stands for the full width. x()
// and hzAt() both depend on it together with their literal 20; a new frequency range has to change
// all of them.
const double kLn1000 = std::log(1000.0);

// The band being dragged on the parametric plot; one parametric editor is drawn at a time.
int g_draggedBand = -1;

// DrawEqEditor returns at once while either field is negative, so after this call nothing is drawn
// until both are set again.
void CloseEqEditor(AppUiState& ui) {
    ui.eqEditorRack = ui.eqEditorSlot = -1;
}

// The width a slider's value text needs: the wider of the two ends of the range as the format shows them.
float ValueWidth(const char* format, float low, float high) {
    char a[48], b[48];
    std::snprintf(a, sizeof a, format, low);
    std::snprintf(b, sizeof b, format, high);
    return std::max(ImGui::CalcTextSize(a).x, ImGui::CalcTextSize(b).x);
}

// A slider showing its value as its own text; the typed value after Ctrl+click is kept within the range.
bool RangeSlider(const char* id, float* value, float min, float max, const char* format, ImGuiSliderFlags flags,
                 float width) {
    // ImGui measures a negative width from the right edge, so the -1 passed by the band table
    // stretches the slider over its cell.
    ImGui::SetNextItemWidth(width);
    return ImGui::SliderFloat(id, value, min, max, format, flags | ImGuiSliderFlags_AlwaysClamp);
}

// The faders work on local copies: read the value, let the slider and the two resets alter the
// copy, and call the setter only when one of them reports a change. An untouched fader therefore
// writes nothing.
void DrawGraphicEq(const EffectRackTarget& rack, int slot, audio::Eq31Effect& effect) {
    audio::GraphicEq31& eq = effect.core();
    BeginHostWindow("##eqeditorhost");
    ImGui::TextDisabled("%s", rack.title.c_str());
    ImGui::Separator();
    SlotBypassCheckbox(*rack.effects, slot);
    ImGui::SameLine();
    if (ImGui::Button(Translate("Vyrovnat na 0 dB"))) eq.setFlat();
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Všechna pásma i preamp na 0 dB (plochá odezva)"));
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    SlotPhaseText(*rack.effects, slot);
    ImGui::Separator();

    // The group turns fader and caption into one layout item, so the SameLine after it places the
    // first band beside the pair and not beside the caption alone.
    ImGui::BeginGroup();
    float preamp = eq.preampDb();
    // The empty format leaves the narrow fader without a number; the value is shown in the tooltip
    // instead.
    bool changed =
        ImGui::VSliderFloat("##preamp", ImVec2(26, 170), &preamp, -12.0f, 12.0f, "", ImGuiSliderFlags_AlwaysClamp);
    ProbeItem("preamp");
    if (ImGui::IsItemHovered())
        Tooltip(Translate("Preamp %+.1f dB — celková hlasitost před pásmy\n(pravým tlačítkem nebo dvojklikem zpět na "
                          "0 dB)"),
                preamp);
    // The |= operator evaluates its right side even when changed is already true, so both reset
    // helpers are called in every frame. A short-circuiting || would skip them after a slider
    // change.
    changed |= RightClickReset(preamp, 0.0f);
    changed |= DoubleClickReset("##preampdblskip", preamp, 0.0f);
    if (changed) eq.setPreampDb(preamp);
    ImGui::TextDisabled("Pre");
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, 12.0f);

    for (int band = 0; band < audio::GraphicEq31::kBands; ++band) {
        // The faders share the label "##band"; the pushed index gives each its own ImGui id,
        // without which they would be taken for one control.
        ImGui::PushID(band);
        ImGui::BeginGroup();
        float gain = eq.bandGainDb(band);
        bool bandChanged =
            ImGui::VSliderFloat("##band", ImVec2(20, 170), &gain, -12.0f, 12.0f, "", ImGuiSliderFlags_AlwaysClamp);
        char name[16];
        std::snprintf(name, sizeof name, "band%d", band);
        ProbeItem(name);
        const std::string label = audio::GraphicEq31::bandLabel(band);
        if (ImGui::IsItemHovered())
            Tooltip(Translate("%s Hz: %+.1f dB\n(pravým tlačítkem nebo dvojklikem zpět na 0 dB)"), label.c_str(), gain);
        bandChanged |= RightClickReset(gain, 0.0f);
        bandChanged |= DoubleClickReset("##banddblskip", gain, 0.0f);
        if (bandChanged) eq.setBandGainDb(band, gain);
        // The scale is set before the label is measured, so CalcTextSize returns the width of the
        // shrunken text, and is put back to 1 before the next band is drawn.
        ImGui::SetWindowFontScale(0.72f);
        const float width = ImGui::CalcTextSize(label.c_str()).x;
        // Centres the label under its 20-pixel fader: a label 12 pixels wide moves right by (20 -
        // 12) / 2 = 4. A label of 20 pixels or more starts at the fader's left edge.
        if (width < 20.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (20.0f - width) / 2.0f);
        ImGui::TextUnformatted(label.c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::EndGroup();
        ImGui::PopID();
        // The last band gets no SameLine, so the hint below starts on a line of its own.
        if (band + 1 < audio::GraphicEq31::kBands) ImGui::SameLine(0.0f, 3.0f);
    }
    ImGui::Spacing();
    ImGui::TextDisabled(
        "%s", Translate("Rozsah faderů ±12 dB. Tahej myší, pravý klik vynuluje pásmo, Ctrl+klik zadá hodnotu."));
    // ImGui requires End after Begin whatever Begin returned, which is why the result of
    // BeginHostWindow plays no part here.
    ImGui::End();
}

// Paints in the order background, grid, curve, handles, since the draw list puts later shapes on
// top, and applies a running drag last. The curve and handles show a dragged value from the next
// frame, while the band table, drawn after this method, reads it in the same one.
void DrawPeqPlot(audio::ParametricEq6& eq) {
    const ThemeColors& theme = *GetThemeColors();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    PeqPlotMap map;
    map.width = std::max(320.0f, avail.x);
    // Leaves 230 pixels of the free height for what follows, within 160 to 320: 450 free pixels
    // give a plot of 220, and 300 give the minimum of 160.
    map.height = std::clamp(avail.y - 230.0f, 160.0f, 320.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    map.left = origin.x;
    map.top = origin.y;
    // Draw-list shapes take no layout space and no mouse input, so this button reserves the area
    // and supplies the hover test for the handles.
    ImGui::InvisibleButton("##peqplot", ImVec2(map.width, map.height));
    ProbeItem("peqplot");
    const bool plotHovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float right = map.left + map.width, bottom = map.top + map.height;
    dl->AddRectFilled(ImVec2(map.left, map.top), ImVec2(right, bottom), theme.panelBg);
    dl->AddRect(ImVec2(map.left, map.top), ImVec2(right, bottom), theme.border);

    ImFont* font = ImGui::GetFont();
    const float small = ImGui::GetFontSize() * 0.72f;
    static const struct {
        double hz;
        const char* label;
    } kLines[] = {{20, "20"},   {50, "50"},   {100, "100"}, {200, "200"},   {500, "500"},
                  {1000, "1k"}, {2000, "2k"}, {5000, "5k"}, {10000, "10k"}, {20000, "20k"}};
    for (const auto& line : kLines) {
        // The lines lie at logarithmic distances: in a plot 300 pixels wide, 20, 200, 2000 and
        // 20000 Hz fall at 0, 100, 200 and 300.
        const float x = map.x(line.hz);
        dl->AddLine(ImVec2(x, map.top), ImVec2(x, bottom), theme.border, 1.0f);
        // The label right of its line, the last one (at the plot's right edge) inside the plot instead.
        const float width = font->CalcTextSizeA(small, FLT_MAX, 0.0f, line.label).x;
        dl->AddText(font, small, ImVec2(std::min(x + 2, map.left + map.width - width - 2), bottom - 14), theme.textDim,
                    line.label);
    }
    for (int db : {-12, -6, 0, 6, 12}) {
        const float y = map.y(db);
        dl->AddLine(ImVec2(map.left, y), ImVec2(right, y), db == 0 ? theme.textDim : theme.border, 1.0f);
        if (db != 0) {
            char text[8];
            std::snprintf(text, sizeof text, "%+d", db);
            dl->AddText(font, small, ImVec2(map.left + 3, y - 7), theme.textDim, text);
        }
    }
    // Static so that the vector keeps its capacity between frames; ParamEqCurve empties it before
    // filling it.
    static std::vector<ImVec2> curve;
    ParamEqCurve(eq, map, curve);
    if (curve.size() >= 2) dl->AddPolyline(curve.data(), static_cast<int>(curve.size()), theme.accent, 0, 2.0f);

    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    for (int b = 0; b < audio::ParametricEq6::kBands; ++b) {
        // A band that is switched off gets no handle, so it can be switched on again only from the
        // table.
        if (!eq.bandOn(b)) continue;
        const int type = eq.bandType(b);
        // For a type that ignores gain the handle sits on the 0 dB line whatever gain is stored,
        // and dragging it changes only the frequency.
        const float g = audio::ParametricEq6::bandTypeUsesGain(type) ? eq.bandGainDb(b) : 0.0f;
        const ImVec2 c(map.x(eq.bandFreq(b)), map.y(g));
        char name[16];
        std::snprintf(name, sizeof name, "handle%d", b);
        ProbeRect(name, c.x - 9, c.y - 9, c.x + 9, c.y + 9);
        // The sensitive area is a square of 18 pixels, larger than the drawn circle of radius 5 or
        // 7, so small handles are easier to catch. Requiring plotHovered keeps a popup or another
        // window lying over the plot from passing clicks through.
        const bool hovered =
            plotHovered && mouse.x >= c.x - 9 && mouse.x <= c.x + 9 && mouse.y >= c.y - 9 && mouse.y <= c.y + 9;
        dl->AddCircleFilled(c, hovered || g_draggedBand == b ? 7.0f : 5.0f,
                            g_draggedBand == b ? theme.accentBright : theme.accent);
        char number[4];
        std::snprintf(number, sizeof number, "%d", b + 1);
        dl->AddText(ImVec2(c.x + 8, c.y - 7), theme.contrastText, number);
        if (!hovered) continue;
        // Where handles overlap, this runs for each one under the mouse and the highest band index
        // stays, which is also the handle painted on top.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) g_draggedBand = b;
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) eq.setBandGainDb(b, 0.0f);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            eq.resetBand(b);
            // The second press of a double click counts as a click too, so the test above has just
            // started a drag. Without clearing it, the drag code below would overwrite the freshly
            // reset band with the mouse position in this same frame.
            g_draggedBand = -1;
        }
        // During a drag the wheel is handled by the block after the loop; testing for no drag here
        // keeps one wheel step from being applied twice.
        if (g_draggedBand < 0 && io.MouseWheel != 0.0f)
            eq.setBandQ(b, audio::ParametricEq6::stepQ(eq.bandQ(b), io.MouseWheel, io.KeyShift));
        Tooltip(Translate("Pásmo %d: %s, %.0f Hz, %+.1f dB, Q %.2f\n(tažením kmitočet a zesílení, kolečkem "
                          "Q,\npravým tlačítkem na 0 dB, dvojklikem celé pásmo na výchozí)"),
                b + 1, Translate(audio::ParametricEq6::bandTypeName(type).c_str()), eq.bandFreq(b), eq.bandGainDb(b),
                eq.bandQ(b));
    }
    if (g_draggedBand >= audio::ParametricEq6::kBands) g_draggedBand = -1;
    if (g_draggedBand >= 0) {
        // The drag ends by the state of the button and not by hovering, so it goes on when the
        // mouse outruns the handle or leaves the plot.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            g_draggedBand = -1;
        } else {
            const int d = g_draggedBand;
            eq.setBandFreq(d, static_cast<float>(map.hzAt(mouse.x)));
            if (audio::ParametricEq6::bandTypeUsesGain(eq.bandType(d)))
                eq.setBandGainDb(d, static_cast<float>(map.dbAt(mouse.y)));
            if (io.MouseWheel != 0.0f)
                eq.setBandQ(d, audio::ParametricEq6::stepQ(eq.bandQ(d), io.MouseWheel, io.KeyShift));
        }
    }
}

// One row per band, each cell reading its value from the equaliser and writing it back only on a
// change. The controls repeat their labels from row to row and are told apart by the id pushed for
// the row.
void DrawPeqBandTable(audio::ParametricEq6& eq) {
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH;
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("peqbands", 6, flags)) return;
    // The stretching columns share the width in proportion to what each needs: the type combo its longest entry and
    // its arrow, each slider its value text and a track to drag.
    const ImGuiStyle& style = ImGui::GetStyle();
    float typeWidth = 0.0f;
    for (int t = 0; t < 6; ++t)
        typeWidth =
            std::max(typeWidth, ImGui::CalcTextSize(Translate(audio::ParametricEq6::bandTypeName(t).c_str())).x);
    // Adds the padding on both sides and the combo's arrow button, which is as wide as a frame is
    // high.
    typeWidth += 2.0f * style.FramePadding.x + ImGui::GetFrameHeight() + 1.0f;
    const float freqValue = ValueWidth("%.0f Hz", 20.0f, 20000.0f);
    const float gainValue = ValueWidth("%+.1f dB", -18.0f, 18.0f);
    const float qValue = ValueWidth("%.2f", 0.2f, 18.0f);
    const float track = 8.0f * ImGui::GetFontSize();
    ImGui::TableSetupColumn("##on", ImGuiTableColumnFlags_WidthFixed, 26.0f);
    ImGui::TableSetupColumn(Translate("pásmo"), ImGuiTableColumnFlags_WidthFixed, 52.0f);
    // For a stretching column the last argument is a weight, not a size in pixels, so the measured
    // widths matter only relative to one another. The two fixed columns before take theirs as
    // pixels.
    ImGui::TableSetupColumn(Translate("typ"), ImGuiTableColumnFlags_WidthStretch, typeWidth);
    ImGui::TableSetupColumn(Translate("kmitočet"), ImGuiTableColumnFlags_WidthStretch,
                            freqValue + style.ItemSpacing.x + track);
    ImGui::TableSetupColumn(Translate("zesílení"), ImGuiTableColumnFlags_WidthStretch,
                            gainValue + style.ItemSpacing.x + track);
    ImGui::TableSetupColumn("Q", ImGuiTableColumnFlags_WidthStretch, qValue + style.ItemSpacing.x + 0.6f * track);
    ImGui::TableHeadersRow();
    const ImGuiIO& io = ImGui::GetIO();
    char name[24];
    for (int i = 0; i < audio::ParametricEq6::kBands; ++i) {
        ImGui::PushID(i + 2000);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        bool on = eq.bandOn(i);
        if (ImGui::Checkbox("##on", &on)) eq.setBandOn(i, on);
        std::snprintf(name, sizeof name, "on%d", i);
        ProbeItem(name);
        if (ImGui::IsItemHovered())
            Tooltip("%s", Translate(on ? "Pásmo zapnuté (klik = vypnout)" : "Pásmo vypnuté (klik = zapnout)"));
        ImGui::TableNextColumn();
        ImGui::Text("%d", i + 1);

        ImGui::TableNextColumn();
        const int type = eq.bandType(i);
        ImGui::SetNextItemWidth(-1);
        const bool typeOpen = ImGui::BeginCombo("##type", Translate(audio::ParametricEq6::bandTypeName(type).c_str()));
        std::snprintf(name, sizeof name, "type%d", i);
        if (!typeOpen) ProbeItem(name); // an open combo's popup is the current window now
        if (typeOpen) {
            for (int t = 0; t < 6; ++t) {
                if (ImGui::Selectable(Translate(audio::ParametricEq6::bandTypeName(t).c_str()), t == type))
                    eq.setBandType(i, t);
                // The help of a type appears while its entry is merely hovered, so the types can
                // be compared before one is chosen.
                if (ImGui::IsItemHovered()) Tooltip("%s", Translate(audio::ParametricEq6::bandTypeHelp(t).c_str()));
            }
            ImGui::EndCombo();
        }

        ImGui::TableNextColumn();
        float freq = eq.bandFreq(i);
        // The logarithmic scale gives equal frequency ratios equal lengths of track: the middle is
        // near 632 Hz, the geometric mean of 20 and 20000, where a linear slider would have 10010.
        bool changed = RangeSlider("##freq", &freq, 20.0f, 20000.0f, "%.0f Hz", ImGuiSliderFlags_Logarithmic, -1.0f);
        std::snprintf(name, sizeof name, "freq%d", i);
        ProbeItem(name);
        changed |= DoubleClickReset("##freqdblskip", freq, audio::ParametricEq6::defaultBandFreq(i));
        if (changed) eq.setBandFreq(i, freq);

        ImGui::TableNextColumn();
        // Uses the type read at the start of the row, so a type just chosen in the combo enables
        // or disables the gain from the next frame.
        const bool usesGain = audio::ParametricEq6::bandTypeUsesGain(type);
        float gain = eq.bandGainDb(i);
        ImGui::BeginDisabled(!usesGain);
        changed = RangeSlider("##gain", &gain, -18.0f, 18.0f, "%+.1f dB", 0, -1.0f);
        std::snprintf(name, sizeof name, "gain%d", i);
        ProbeItem(name);
        // Both resets and the setter are skipped for a type without gain, so this cell leaves the
        // stored gain alone while it has no effect.
        if (usesGain) {
            changed |= RightClickReset(gain, 0.0f);
            changed |= DoubleClickReset("##gaindblskip", gain, 0.0f);
            if (changed) eq.setBandGainDb(i, gain);
        }
        // ImGui reports a disabled item as not hovered unless this flag is given, and the
        // explanation is needed exactly when the slider is disabled.
        if (!usesGain && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            Tooltip("%s", Translate("U tohoto typu se zesílení neuplatní (tvar dělá\nkmitočet a Q)."));
        ImGui::EndDisabled();

        ImGui::TableNextColumn();
        float q = eq.bandQ(i);
        changed = RangeSlider("##q", &q, 0.2f, 18.0f, "%.2f", ImGuiSliderFlags_Logarithmic, -1.0f);
        std::snprintf(name, sizeof name, "q%d", i);
        ProbeItem(name);
        if (ImGui::IsItemHovered()) {
            if (io.MouseWheel != 0.0f) {
                // Only the local copy is stepped here; the common path below writes it, as it does
                // for a dragged slider or a double click.
                q = audio::ParametricEq6::stepQ(q, io.MouseWheel, io.KeyShift);
                changed = true;
            }
            Tooltip("%s", Translate("Činitel kvality: vyšší Q = užší zásah.\nKolečkem myši po krocích (se Shiftem "
                                    "jemněji, dvojklikem\nna výchozí)."));
        }
        changed |= DoubleClickReset("##qdblskip", q, audio::ParametricEq6::defaultBandQ(i));
        if (changed) eq.setBandQ(i, q);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

} // namespace

// The clamp keeps the logarithm defined, so 0 or a negative frequency lands on the left edge. 200
// Hz gives ln 10 / ln 1000 = 1/3, which is 100 pixels from the left in a plot 300 wide.
float PeqPlotMap::x(double hz) const {
    return left + static_cast<float>(std::log(std::clamp(hz, 20.0, 20000.0) / 20.0) / kLn1000) * width;
}

// Screen y grows downwards, so a positive gain is subtracted from the middle. With a height of 180
// the half is 90, and +6 dB lies 6 / 18 * 90 = 30 pixels above the middle, at top + 60. There is
// no clamp: gains beyond ±18 dB fall outside the plot.
float PeqPlotMap::y(double dB) const {
    const float half = height / 2.0f;
    return top + half - static_cast<float>(dB) / 18.0f * half;
}

// Inverse of x() inside the plot: the middle of the width gives 20 * exp(ln 1000 / 2), about 632
// Hz. A pixel outside the plot gives a frequency outside 20..20000, as nothing is clamped here.
double PeqPlotMap::hzAt(float px) const {
    return 20.0 * std::exp((px - left) / width * kLn1000);
}

// Inverse of y(): with height 180, the pixel top + 60 gives (90 - 60) / 90 * 18 = 6 dB. Pixels
// above or below the plot give more than 18 dB either way.
double PeqPlotMap::dbAt(float py) const {
    const float half = height / 2.0f;
    return (top + half - py) / half * 18.0;
}

// Walks over pixels and not frequencies, so the points are evenly spaced on the logarithmic axis.
// Both ends are included: a width of 320 gives n = 160 and 161 points, the last on the right edge.
// Clamping the response makes a high peak run flat along the border instead of leaving the plot.
void ParamEqCurve(const audio::ParametricEq6& eq, const PeqPlotMap& map, std::vector<ImVec2>& points) {
    points.clear();
    const int n = static_cast<int>(std::floor(map.width / 2.0f));
    for (int i = 0; i <= n; ++i) {
        const float x = map.left + 2.0f * static_cast<float>(i);
        const double hz = map.hzAt(x);
        points.push_back(ImVec2(x, map.y(std::clamp(eq.responseDb(hz), -18.0, 18.0))));
    }
}

// Draws the title and the controls of the whole equaliser, then plot and table. The plot measures
// the space left at its turn, so anything added above it makes it lower, down to its minimum.
void DrawParamEqEditor(const EffectRackTarget& rack, AppUiState&, int slot, audio::ParamEq6Effect& effect) {
    audio::ParametricEq6& eq = effect.core();
    // The wheel serves the bands' Q, so it never scrolls this window; where the window is too low for the plot's
    // smallest height and the band table (the window's default height is), a scroll bar reaches the rest.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("##peqeditorhost", nullptr,
                 (HostWindowFlags() & ~ImGuiWindowFlags_NoScrollbar) | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::TextDisabled("%s", rack.title.c_str());
    ImGui::Separator();
    SlotBypassCheckbox(*rack.effects, slot);
    ImGui::SameLine();
    if (ImGui::Button(Translate("Vyrovnat na 0 dB"))) eq.setFlat();
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Výchozí rozložení pásem, všechno na 0 dB (plochá odezva)"));
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    float out = eq.outputDb();
    bool changed = RangeSlider("##peqout", &out, -12.0f, 12.0f, "výstup %+.1f dB", 0, 160.0f);
    ProbeItem("peqout");
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Zesílení celého EQ na výstupu — dorovnání po zvednutí pásem\n(pravým tlačítkem nebo "
                                "dvojklikem zpět na 0 dB)"));
    changed |= RightClickReset(out, 0.0f);
    changed |= DoubleClickReset("##peqoutdblskip", out, 0.0f);
    if (changed) eq.setOutputDb(out);
    ImGui::SameLine();
    SlotPhaseText(*rack.effects, slot);
    ImGui::Separator();
    DrawPeqPlot(eq);
    ImGui::Spacing();
    DrawPeqBandTable(eq);
    ImGui::End();
}

// Checks rack, slot and effect anew in each frame and keeps no pointer between frames, so an
// effect removed elsewhere closes the window instead of being drawn from a stale address.
void DrawEqEditor(Player& player, AppUiState& ui, audio::AudioMix* mix) {
    if (ui.eqEditorRack < 0 || ui.eqEditorSlot < 0) return;
    const EffectRackTarget rack = ResolveEffectRack(player, mix, ui.eqEditorRack);
    if (rack.effects == nullptr || rack.plugins == nullptr) {
        CloseEqEditor(ui);
        return;
    }
    ProcessShortcutsAndSamplerKeys(player, ui);
    const int slot = ui.eqEditorSlot;
    const auto& slots = rack.effects->slots();
    // The order of the tests matters: the bound comes before the index, and the null test keeps an
    // empty slot from reaching the casts below. A slot marked as being removed still stands in the
    // list, yet counts as gone.
    if (slot >= static_cast<int>(slots.size()) || !slots[slot]->effect || slots[slot]->removing.load()) {
        CloseEqEditor(ui);
        return;
    }
    // A borrowed pointer, used for this frame only; the slot keeps the ownership.
    audio::BuiltinEffect* effect = slots[slot]->effect.get();
    if (auto* peq = dynamic_cast<audio::ParamEq6Effect*>(effect)) {
        DrawParamEqEditor(rack, ui, slot, *peq);
    } else if (auto* geq = dynamic_cast<audio::Eq31Effect*>(effect)) {
        DrawGraphicEq(rack, slot, *geq);
    } else {
        CloseEqEditor(ui);
    }
}

} // namespace ui
