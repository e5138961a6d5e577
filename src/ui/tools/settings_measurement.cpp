// The section "Měření": the source of the meter field, the local input's
// device and channel with live levels, the calibration to dB SPL, and the
// colours of the field.

#include "ui/tools/settings_measurement.h"

#include "audio/measure/service/measurement_service.h"
#include "platform/clock.h"
#include "ui/lang/translate.h"
#include "ui/main/output_drivers.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <imgui.h>

namespace ui {

// Runs the sound-level calibration and draws the settings section around it. Each frame
// DrawMeasurementSection edits the measurement settings in place and collects edits that need
// applying in one local flag, which becomes ui.applyMeasurementSettings at the end. With the local
// input as source it also draws the channel meters and the calibration block. That block reads the
// current level and hands it to AdvanceCalibration, which gathers sums and extremes across frames
// until the run ends. AbortCalibration closes a run early and leaves the offset as it was.
void AbortCalibration(CalibrationRun& run) {
    run.running = false;
    run.status = 3;
    run.samples = run.count;
    // A run stopped during its first second has no samples, so the division is skipped and both
    // results read 0.
    if (run.count < 1) {
        run.mean = run.spread = 0.0f;
    } else {
        run.mean = static_cast<float>(run.sum / run.count);
        run.spread = run.maxLevel - run.minLevel;
    }
}

// Keeps only a sum, a count and the two extremes, so a run needs no sample buffer whatever the
// frame rate. Call it once per frame: each call from 1 s on adds one sample, so the sample count
// follows the frame rate.
bool AdvanceCalibration(CalibrationRun& run, bool usable, float level, double now, MeasurementSettings& settings) {
    if (!run.running) return false;
    if (!usable) {
        AbortCalibration(run);
        return false;
    }
    const double elapsed = now - run.startTime;
    // A clock that stepped back or a long stall between frames makes the time span meaningless. A
    // moderate stall is still accepted: a frame at 7 s adds its sample and finishes the run.
    if (elapsed < 0.0 || elapsed > 15.0) {
        AbortCalibration(run);
        return false;
    }
    // The first second is thrown away so that the slow-weighted level can settle on the
    // calibrator's tone. Sampling the rise would lower the mean and widen the spread.
    if (elapsed >= 1.0) {
        run.sum += level;
        // The first sample seeds both extremes. Starting them from 0 would keep maxLevel at 0 for
        // negative dBFS levels and make every spread too large.
        if (run.count == 0) {
            run.minLevel = run.maxLevel = level;
        } else {
            run.minLevel = std::min(run.minLevel, level);
            run.maxLevel = std::max(run.maxLevel, level);
        }
        ++run.count;
    }
    if (elapsed < 5.0) return false;
    run.samples = run.count;
    run.running = false;
    // Reached when no frame fell between 1 s and the end and this frame brought no sample either;
    // it keeps the mean below from dividing by zero.
    if (run.count == 0) {
        run.mean = run.spread = 0.0f;
        run.status = 3;
        return false;
    }
    run.mean = static_cast<float>(run.sum / run.count);
    run.spread = run.maxLevel - run.minLevel;
    // The sample count is judged before the spread, as a few samples can agree by chance. With 200
    // samples between -20.3 and -19.9 dBFS the spread is 0.4, giving status 1; between -21.0 and
    // -20.0 it is 1.0, giving 2; with 6 samples it is 3 whatever the spread.
    run.status = run.count < 10 ? 3 : (run.spread <= 0.5f ? 1 : 2);
    if (run.status != 1) return false;
    // The offset is added to the digital level for display. A reference of 94 dB SPL and a mean of
    // -20 dBFS give 114, so the same tone then reads -20 + 114 = 94.
    settings.calibOffsetDb = settings.calibRefDb - run.mean;
    return true;
}

namespace settings {

namespace {

// Linear peak per channel as the bars show it, kept between frames so that a short peak stays
// visible while it falls.
float g_heldPeaks[64] = {};

// Draws one clickable bar per input channel in a strip that scrolls sideways. A click writes the
// zero-based channel to m.inputChannel and sets changed; the caller's flag is never cleared here,
// so earlier edits in the same frame survive.
void ChannelMeters(audio::MeasureInput& input, MeasurementSettings& m, bool& changed) {
    Dimmed("Signál na vstupech (klikni na kanál pro výběr):");
    ImGui::BeginChild("measmeters", ImVec2(0.0f, 68.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const int channels = input.channels();
    for (int i = 0; i < channels; ++i) {
        ImGui::PushID(i);
        float held = 0.0f;
        // Matches the size of g_heldPeaks. Channels from the 65th on get an empty bar but can
        // still be clicked and chosen.
        if (i < 64) {
            const float peak = input.takePeak(i);
            // A higher peak is taken at once, a lower one lets the bar fall by 15 % per drawn
            // frame, about 1.4 dB: 1.0, 0.85, 0.72. The speed of the fall therefore depends on the
            // frame rate.
            g_heldPeaks[i] = peak > g_heldPeaks[i] ? peak : g_heldPeaks[i] * 0.85f;
            held = g_heldPeaks[i];
        }
        // Maps -60..0 dBFS to 0..1. A peak of 0.1 is -20 dB, so (60 - 20) / 60 = 0.67. The small
        // limit keeps zero away from the logarithm.
        const float fraction =
            held <= 0.00001f ? 0.0f : std::clamp((60.0f + 20.0f * std::log10(held)) / 60.0f, 0.0f, 1.0f);
        if (i > 0) ImGui::SameLine(0.0f, 3.0f);
        // Read before the button is placed, because the button moves the layout cursor and the
        // drawing below needs its top left corner.
        const ImVec2 a = ImGui::GetCursorScreenPos();
        // The button only catches the click; the visible bar is painted over its area. All bars
        // share the label "m" and are told apart by the PushID above.
        if (ImGui::InvisibleButton("m", ImVec2(16.0f, 46.0f))) {
            m.inputChannel = i;
            changed = true;
        }
        const ImVec2 b(a.x + 16.0f, a.y + 46.0f);
        // Compared after the click was handled, so the new choice is highlighted in the same
        // frame. With -1 (all channels) no bar is highlighted.
        const bool selected = m.inputChannel == i;
        draw->AddRectFilled(a, b, IM_COL32(24, 26, 30, 255), 2.0f);
        // On the 60 dB scale the colour turns yellow above 0.7, which is -18 dBFS, and red above
        // 0.9, which is -6 dBFS.
        const ImU32 bar = fraction > 0.9f   ? IM_COL32(200, 50, 45, 255)
                          : fraction > 0.7f ? IM_COL32(205, 175, 30, 255)
                                            : IM_COL32(50, 160, 60, 255);
        // Grows upwards from the bottom edge: a fraction of 0.67 fills about 31 of the 46 pixels.
        if (fraction > 0.0f) draw->AddRectFilled(ImVec2(a.x, b.y - 46.0f * fraction), b, bar, 2.0f);
        draw->AddRect(a, b, selected ? IM_COL32(90, 170, 230, 255) : IM_COL32(60, 63, 68, 255), 2.0f, 0,
                      selected ? 2.0f : 1.0f);
        char number[16];
        std::snprintf(number, sizeof number, "%d", i + 1);
        const ImVec2 size = ImGui::CalcTextSize(number);
        // Centred under the 16 px bar by stepping back half the text width from its middle. Draw
        // list text takes no layout space, so the child's height has to leave room for it.
        draw->AddText(ImVec2(a.x + 8.0f - size.x * 0.5f, b.y + 3.0f),
                      selected ? IM_COL32(150, 200, 240, 255) : IM_COL32(150, 153, 158, 255), number);
        ImGui::PopID();
    }
    ImGui::EndChild();
}

// Draws the reference level, the live reading, the calibration run and the offset. The run lives
// in ui.calibration, not in locals, because it spans many frames. It moves on only while this
// block is drawn.
void CalibrationBlock(AppUiState& ui, audio::MeasurementService* service, bool& changed) {
    MeasurementSettings& m = ui.measurement;
    CalibrationRun& run = ui.calibration;
    GroupGap();
    Heading("Kalibrace (dBFS -> dB SPL)");
    FitNextItemToLabel(Translate("Referenční hladina kalibrátoru"));
    if (ImGui::DragFloat(Translate("Referenční hladina kalibrátoru"), &m.calibRefDb, 0.5f, 40.0f, 140.0f, "%.1f dB SPL",
                         ImGuiSliderFlags_AlwaysClamp))
        changed = true;
    Tip("Hladina, kterou kalibrátor vydává (dle jeho štítku),\ntypicky 94 dB nebo 114 dB @ 1 kHz.");
    // These defaults stand when there is no service, another source is chosen or the input is not
    // running. As usable is then false, a calibration in progress aborts below.
    float level = -120.0f;
    bool usable = false;
    if (service && m.source == 1 && service->input().running()) {
        level = service->input().splMeter().snapshot().v[audio::SplLevels::ZSlow];
        // At -80 dBFS or lower the input counts as having no calibrator tone.
        usable = level > -80.0f;
        ImGui::Text(Translate("Změřeno teď: %.1f dBFS   ->   %.1f dB SPL"), level, level + m.calibOffsetDb);
    } else {
        Dimmed("Změřeno teď: —  (nejdřív spusť měření)");
    }
    const double now = static_cast<double>(platform::NowMs()) / 1000.0;
    // Advanced before anything is drawn, so the frame that ends a run already shows its result and
    // the start button. Only a changed offset needs applying; an aborted run does not.
    if (run.running && AdvanceCalibration(run, usable, level, now, m)) changed = true;
    if (run.running) {
        // An abort here leaves the rest of this branch to draw once more. That works because
        // AbortCalibration keeps the start time, sum, extremes and count.
        if (ImGui::Button(Translate("Zrušit kalibraci"))) AbortCalibration(run);
        ImGui::SameLine();
        const double elapsed = now - run.startTime;
        char overlay[64];
        // Counts down to 0: at 2.0 s it shows 3.0 s left and the bar stands at 0.4. The limits
        // keep both in range whatever the clock gives.
        std::snprintf(overlay, sizeof overlay, Translate("měřím… %.1f s"), std::max(0.0, 5.0 - elapsed));
        ImGui::ProgressBar(static_cast<float>(std::clamp(elapsed / 5.0, 0.0, 1.0)), ImVec2(160.0f, 0.0f), overlay);
        // No sample exists during the settling second, and the mean below divides by the count.
        if (run.count == 0)
            Dimmed("usazuji tón…");
        else
            ImGui::TextDisabled(Translate("průměr %.1f dBFS, rozptyl %.2f dB (%d vzorků)"), run.sum / run.count,
                                run.maxLevel - run.minLevel, run.count);
    } else {
        // A run started without a usable level would be aborted on the next frame, so the button
        // is off until there is one.
        ImGui::BeginDisabled(!usable);
        if (ImGui::Button(Translate("Kalibrovat podle signálu (5 s)"))) {
            // Clears the sum, count and status of the previous run; without it old samples would
            // enter the new mean.
            run = CalibrationRun{};
            run.running = true;
            run.startTime = now;
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        Dimmed(usable ? "měří 5 s a nastaví offset tak, aby SPL Slow = reference"
                      : "spusť měření a pusť na mikrofon kalibrátor");
        const ImVec4 green(0.4f, 0.9f, 0.5f, 1.0f), orange(0.95f, 0.6f, 0.3f, 1.0f);
        // The results wrap at the window's edge: the longest is wider than the window.
        char result[320] = {};
        if (run.status == 1)
            std::snprintf(result, sizeof result,
                          Translate("Zkalibrováno: průměr %.1f dBFS, rozptyl %.2f dB (%d vzorků)"), run.mean,
                          run.spread, run.samples);
        else if (run.status == 2)
            std::snprintf(result, sizeof result,
                          Translate("Nestabilní signál: rozptyl %.2f dB (dovoleno %.2f) — offset NEZMĚNĚN, "
                                    "zkontroluj nasazení kalibrátoru a zkus znovu"),
                          run.spread, 0.5);
        else if (run.status == 3)
            std::snprintf(result, sizeof result, "%s", Translate("Kalibrace přerušena — offset nezměněn."));
        // Empty while the status is none of the three results, as after a fresh start; nothing is
        // drawn then.
        if (result[0] != '\0') {
            ImGui::PushStyleColor(ImGuiCol_Text, run.status == 1 ? green : orange);
            ImGui::TextWrapped("%s", result);
            ImGui::PopStyleColor();
        }
    }
    if (ImGui::DragFloat(Translate("Kalibrační offset"), &m.calibOffsetDb, 0.1f, -60.0f, 160.0f, "%.1f dB",
                         ImGuiSliderFlags_AlwaysClamp))
        changed = true;
    Tip("dBFS -> dB SPL: hodnota přičtená k digitální úrovni.\nVyplní ji tlačítko Kalibrovat, nebo ji zadej "
        "ručně.\n0 = zobrazují se hodnoty v dBFS.");
}

} // namespace

// Clears the held bars so that the meters start from silence and not from the peaks left when they
// were last drawn. The calibration run is not touched.
void ResetMeasurementSectionState() {
    std::fill(std::begin(g_heldPeaks), std::end(g_heldPeaks), 0.0f);
}

void DrawMeasurementSection(AppUiState& ui, audio::MeasurementService* service) {
    MeasurementSettings& m = ui.measurement;
    // Set by edits of the source, the input device and channel, the reference and the offset. The
    // threshold and colour controls write straight to the settings and do not set it.
    bool changed = false;
    Heading("Měření hlasitosti (pole metru v přehrávači)");
    ImGui::Spacing();
    const char* sources[] = {Translate("Vypnuto"), Translate("Přímé měření (vstup zvukové karty)"),
                             Translate("Smaart API")};
    // A stored value outside 0..2 is shown as off. It is not written back, so it stays until the
    // user picks an entry.
    const int shown = m.source >= 0 && m.source <= 2 ? m.source : 0;
    if (ImGui::BeginCombo(Translate("Zdroj"), sources[shown])) {
        for (int i = 0; i < 3; ++i)
            if (ImGui::Selectable(sources[i], i == shown)) {
                m.source = i;
                changed = true;
            }
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    if (m.source == 2) {
        InputString("Host", m.smaartHost, 128);
        // InputInt accepts any typed number, so the port is limited afterwards. Neither host nor
        // port asks for applying while being typed; the connect button does.
        if (ImGui::InputInt(Translate("Port"), &m.smaartPort, 1, 100))
            m.smaartPort = std::clamp(m.smaartPort, 1, 65535);
        if (ImGui::Button(Translate("Připojit"))) changed = true;
        ImGui::SameLine();
        Dimmed("(výchozí port Smaart API: 26000)");
    }
    if (m.source == 1) {
        // Without a service the section still draws: the list then offers just the default device
        // and no meters appear.
        audio::MeasureInput* input = service ? &service->input() : nullptr;
        const char* defaultName = Translate("(výchozí zařízení)");
        const std::string shown = m.inputDevice.empty() ? defaultName : InputDeviceLabel(m.inputDevice);
        {
            // Narrow enough for its label and the "Obnovit" button on the same line.
            const ImGuiStyle& style = ImGui::GetStyle();
            // The widest part beside the combo: its label, the gaps and the refresh button with
            // its padding. The true argument leaves anything after "##" out of the text width.
            const float beside = ImGui::CalcTextSize(Translate("Vstupní zařízení"), nullptr, true).x +
                                 style.ItemInnerSpacing.x + style.ItemSpacing.x +
                                 ImGui::CalcTextSize(Translate("Obnovit"), nullptr, true).x + 2 * style.FramePadding.x;
            // Takes the usual width, or less when the label and button would not fit, but never
            // less than six font heights so that the combo stays usable.
            ImGui::SetNextItemWidth(
                std::max(ImGui::GetFontSize() * 6.0f,
                         std::min(ImGui::CalcItemWidth(), ImGui::GetContentRegionAvail().x - beside)));
        }
        if (ImGui::BeginCombo(Translate("Vstupní zařízení"), shown.c_str())) {
            // An empty name stands for the default device, which is why this entry clears it.
            if (ImGui::Selectable(defaultName, m.inputDevice.empty())) {
                m.inputDevice.clear();
                changed = true;
            }
            if (input)
                for (const audio::CaptureDeviceInfo& device : input->devices())
                    if (ImGui::Selectable(InputDeviceLabel(device.name).c_str(), device.name == m.inputDevice)) {
                        m.inputDevice = device.name;
                        changed = true;
                    }
            ImGui::EndCombo();
        }
        if (ButtonBeside(Translate("Obnovit")) && input) input->refreshDevices();
        const bool running = input && input->running();
        // With the input stopped its channel count is not asked for; two channels are offered so
        // that a choice can be made beforehand.
        const int channels = running ? input->channels() : 2;
        char preview[32];
        // A negative index means all channels. Others are stored from 0 and shown from 1, so index
        // 2 reads as channel 3.
        if (m.inputChannel < 0)
            std::snprintf(preview, sizeof preview, "%s", Translate("Všechny"));
        else
            std::snprintf(preview, sizeof preview, Translate("Kanál %d"), m.inputChannel + 1);
        if (ImGui::BeginCombo(Translate("Měřený kanál"), preview)) {
            if (ImGui::Selectable(Translate("Všechny"), m.inputChannel < 0)) {
                m.inputChannel = -1;
                changed = true;
            }
            for (int c = 0; c < channels; ++c) {
                char item[32];
                std::snprintf(item, sizeof item, Translate("Kanál %d"), c + 1);
                if (ImGui::Selectable(item, m.inputChannel == c)) {
                    m.inputChannel = c;
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
        if (running && input->channels() >= 1) {
            ImGui::Spacing();
            ChannelMeters(*input, m, changed);
        }
        CalibrationBlock(ui, service, changed);
    }
    ImGui::Spacing();
    ImGui::TextUnformatted(Translate("Stav:"));
    ImGui::SameLine();
    const bool active = service && service->isActive();
    const std::string status = service ? service->statusText() : std::string();
    ImGui::TextColored(active ? ImVec4(0.4f, 0.9f, 0.5f, 1.0f) : ImVec4(0.9f, 0.6f, 0.3f, 1.0f), "%s", status.c_str());
    GroupGap();
    Heading("Barevné prahy velké hodnoty (jako Smaart SPL metr)");
    Dimmed("Pod zelenou = šedá; zelená/žlutá/červená od uvedené úrovně výš.");
    ImGui::DragFloat(Translate("Zelená od"), &m.thrGreen, 0.5f, 0.0f, 140.0f, "%.0f dB", ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat(Translate("Žlutá od"), &m.thrYellow, 0.5f, 0.0f, 140.0f, "%.0f dB", ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat(Translate("Červená od"), &m.thrRed, 0.5f, 0.0f, 140.0f, "%.0f dB", ImGuiSliderFlags_AlwaysClamp);
    ImGui::Spacing();
    const char* targets[] = {Translate("pozadí polička"), Translate("naměřená hodnota")};
    // Any value but 1 counts as colouring the background, the same test that decides below whether
    // the background colour can be edited.
    const int target = m.colorTarget == 1 ? 1 : 0;
    if (ImGui::BeginCombo(Translate("Prahy barví"), targets[target])) {
        for (int i = 0; i < 2; ++i)
            if (ImGui::Selectable(targets[i], i == target)) m.colorTarget = i;
        ImGui::EndCombo();
    }
    Tip("Pozadí polička = dosavadní styl Smaart SPL metru (číslo bílé,\npodklad se zbarví). Naměřená hodnota = "
        "podklad drží vybranou\nbarvu a barví se samo číslo.");
    ImGui::BeginDisabled(m.colorTarget != 1);
    ColorRgb("Barva pozadí polička", m.fieldBg);
    ImGui::EndDisabled();
    // A disabled item does not report hovering by default. The flag lets the tooltip explain why
    // the colour cannot be changed just when it is disabled.
    if (m.colorTarget != 1 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        Tooltip("%s",
                Translate("Uplatní se, až budou prahy barvit naměřenou hodnotu —\njinak pozadí barví samy prahy."));
    ColorRgb("Barva jednotek", m.unitsColor);
    Tip("Popisek metriky a jednotky pod hodnotou (např. \"SPL Slow  dB\").\nPlatí v obou režimech barvení.");
    Dimmed("Výběr zobrazených metrik: pravý klik na pole metru v přehrávači.");
    // Only ever raised here, so a request not yet handled is not lost when the next frame has no
    // edits.
    if (changed) ui.applyMeasurementSettings = true;
}

} // namespace settings

} // namespace ui
