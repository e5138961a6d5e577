/*
 * Draws the current value of one measured quantity as a coloured box and lets the user switch the
 * quantity. DrawMeasureField hands the registered service, the measurement settings and the large
 * font to DrawSkinMeasureField, which reads the value, asks MeasureFieldColorsFor for colours and
 * paints straight into the window's draw list. A right click reported back opens a popup filled by
 * DrawMeasureMetricMenu; a pick there changes mainMetric, which the next drawing reads. The
 * service pointer is borrowed, so it must outlive the drawing or be replaced by null first.
 */
#include "ui/main/measure_field.h"

#include "audio/measure/service/measurement_service.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace ui {

namespace {

const audio::MeasurementService* g_service = nullptr;

ImU32 Rgb(int r, int g, int b) {
    return IM_COL32(r, g, b, 255);
}

ImU32 FromFloats(const float c[3]) {
    // Clamping before scaling keeps a component from spilling into a neighbouring channel when
    // packed: 1.2 gives 255, -0.1 gives 0, and 0.5 gives 127.5, rounded to 128.
    auto byte = [](float v) { return static_cast<int>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); };
    return Rgb(byte(c[0]), byte(c[1]), byte(c[2]));
}

} // namespace

void SetMeasureService(const audio::MeasurementService* service) {
    g_service = service;
}

// Thresholds are tested from red down and are inclusive, so the order of the branches matters.
// With green 60, yellow 80 and red 95, a value of 80 is yellow and 59.9 keeps the neutral colours.
MeasureFieldColors MeasureFieldColorsFor(const MeasurementSettings& s, bool valid, double value) {
    const bool textOnly = s.colorTarget == 1;
    MeasureFieldColors c{textOnly ? FromFloats(s.fieldBg) : Rgb(30, 32, 36), Rgb(225, 228, 231)};
    if (!valid) return c;
    const ImU32 white = Rgb(255, 255, 255);
    if (value >= s.thrRed) {
        if (textOnly)
            c.text = Rgb(235, 75, 65);
        else
            c = {Rgb(190, 40, 35), white};
    } else if (value >= s.thrYellow) {
        if (textOnly)
            c.text = Rgb(240, 205, 60);
        else
            c = {Rgb(205, 175, 30), Rgb(20, 18, 8)};
    } else if (value >= s.thrGreen) {
        if (textOnly)
            c.text = Rgb(80, 205, 95);
        else
            c = {Rgb(40, 140, 50), white};
    }
    return c;
}

bool DrawSkinMeasureField(ImVec2 topLeft, ImVec2 size, const audio::MeasurementService* service,
                          MeasurementSettings& settings, ImFont* font) {
    // The invisible button gives the painted field its hover area. ImGui rejects a zero-sized one,
    // hence the minimum of 1 pixel, and the hover must be read before another item is submitted.
    ImGui::SetCursorScreenPos(topLeft);
    ImGui::InvisibleButton("measfield", ImVec2(std::fmax(size.x, 1.0f), std::fmax(size.y, 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    // The index comes from settings, so it is brought into range before it indexes the metric
    // table.
    if (settings.mainMetric < 0 || settings.mainMetric >= audio::kMeasureMetricCount) settings.mainMetric = 0;
    const audio::MeasureMetric& metric = audio::MeasureMetrics[settings.mainMetric];
    const double value = service != nullptr ? service->metricValue(settings.mainMetric) : std::nan("");
    const bool valid = service != nullptr && service->isActive() && !std::isnan(value);
    const MeasureFieldColors colors = MeasureFieldColorsFor(settings, valid, value);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 bottomRight(topLeft.x + size.x, topLeft.y + size.y);
    dl->AddRectFilled(topLeft, bottomRight, colors.background, 6.0f);
    dl->AddRect(topLeft, bottomRight, Rgb(60, 63, 68), 6.0f, 0, 1.0f);

    char caption[96];
    std::snprintf(caption, sizeof(caption), "%s  %s", metric.name, metric.unit);
    ImFont* current = ImGui::GetFont();
    const float captionSize = ImGui::GetFontSize() * 0.82f;
    const ImVec2 captionExtent = current->CalcTextSizeA(captionSize, FLT_MAX, 0.0f, caption);
    dl->AddText(current, captionSize,
                ImVec2(topLeft.x + (size.x - captionExtent.x) * 0.5f, bottomRight.y - (captionSize + 3.0f)),
                FromFloats(settings.unitsColor), caption);

    char text[32];
    if (valid)
        std::snprintf(text, sizeof(text), "%.1f", value);
    else
        std::snprintf(text, sizeof(text), "--");
    ImFont* valueFont = font != nullptr ? font : current;
    const float ownSize = font != nullptr ? font->FontSize : ImGui::GetFontSize();
    // The value gets the height above the caption and shrinks if it would be too wide. For a 60 x
    // 60 field and a 20 pixel font the caption takes 16.4 + 3, leaving 36.6 high and 52 wide; text
    // 80 wide at size 40 would need 73.2, so its size drops to 26.
    const float availHeight = size.y - (captionSize + 3.0f) - 4.0f;
    const float availWidth = size.x - 8.0f;
    if (availHeight > 0.0f && availWidth > 0.0f && ownSize > 0.0f) {
        const float measured = valueFont->CalcTextSizeA(ownSize, FLT_MAX, 0.0f, text).x;
        const float fullWidth = availHeight / ownSize * measured;
        const float textSize = fullWidth > availWidth ? availWidth / fullWidth * availHeight : availHeight;
        const ImVec2 extent = valueFont->CalcTextSizeA(textSize, FLT_MAX, 0.0f, text);
        dl->AddText(valueFont, textSize,
                    ImVec2(topLeft.x + (size.x - extent.x) * 0.5f, topLeft.y + 4.0f + (availHeight - extent.y) * 0.5f),
                    colors.text, text);
    }
    if (hovered) {
        const std::string status = service != nullptr ? service->statusText() : std::string("mereni vypnuto");
        Tooltip("%s\n(pravym tlacitkem vyber metriky, zdroj v Nastaveni -> Mereni)", status.c_str());
    }
    return hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
}

void DrawMeasureMetricMenu(AppUiState& ui) {
    ImGui::TextUnformatted(Translate("Zobrazena metrika"));
    ImGui::Separator();
    for (int i = 0; i < audio::kMeasureMetricCount; ++i) {
        const audio::MeasureMetric& m = audio::MeasureMetrics[i];
        char label[48];
        if (m.unit[0] != '\0')
            std::snprintf(label, sizeof(label), "%s  (%s)", m.name, m.unit);
        else
            std::snprintf(label, sizeof(label), "%s", m.name);
        if (ImGui::MenuItem(label, nullptr, ui.measurement.mainMetric == i)) {
            ui.measurement.mainMetric = i;
            ui.applyMeasurementSettings = true;
        }
    }
    ImGui::Separator();
    ImGui::TextDisabled("%s", Translate("Zdroj mereni a prahy barev: Nastaveni -> Mereni"));
}

void DrawMeasureField(AppUiState& ui, ImVec2 size) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    if (DrawSkinMeasureField(pos, size, g_service, ui.measurement, ui.largeBoldFont)) {
        // The popup's content can run after this function has returned, so the lambda keeps a
        // pointer to the interface state, which has to outlive the popup.
        AppUiState* state = &ui;
        OpenAnchoredPopup(
            ui, pos, ImVec2(pos.x + size.x, pos.y + size.y), [state] { DrawMeasureMetricMenu(*state); }, true);
    }
}

} // namespace ui
