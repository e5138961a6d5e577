/*
 * Draws the recorder's window: folder and device, the start or stop controls, and a row with arm
 * box, name and level for each input. Each frame reads the live state from audio::Recorder and the
 * choices from ui.recording; recorder.recording() selects the running or idle controls and locks
 * the rows' editing. A start goes through StartArmedRecording, which turns armed rows into the
 * channel list, a row's position being the input index. A failed start leaves its text in
 * ui.recordingError, which is drawn until cleared, here by the next successful start.
 */
#include "ui/tools/recorder_window.h"

#include "audio/engine/asio_bus.h"
#include "audio/recorder/recorder.h"
#include "platform/log.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/output_drivers.h"
#include "ui/main/text_format.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/editor_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace ui {

namespace {

const ImVec4 kOrange(0.95f, 0.6f, 0.3f, 1.0f);
const ImVec4 kRed(0.95f, 0.4f, 0.4f, 1.0f);
const ImVec4 kAlarm(1.0f, 0.35f, 0.35f, 1.0f);

// Only grows, so a smaller device does not erase settings: with 32 stored entries and 8 inputs all
// 32 stay, and the upper ones return with the larger device.
void GrowChannels(RecordingSettings& settings, size_t count) {
    if (settings.channels.size() < count) settings.channels.resize(count);
}

void DrawHeader(AppUiState& ui, audio::Recorder& recorder) {
    const RecordingSettings& rs = ui.recording;
    if (!rs.folder.empty()) {
        ImGui::TextDisabled(Translate("Složka: %s"), rs.folder.c_str());
    } else {
        ImGui::TextColored(kOrange, "%s", Translate("Není nastavená cílová složka."));
        ImGui::TextDisabled("%s", Translate("Nastav ji v Nastavení -> Nahrávání."));
    }
    // The system's default input has no name of its own: it is shown as the configured one.
    std::string device;
    if (recorder.deviceOpen() || recorder.recording()) device = recorder.deviceName();
    if (device.empty()) device = rs.device.empty() ? Translate("(výchozí)") : rs.device;
    ImGui::TextDisabled(Translate("Zařízení: %s"), InputDeviceLabel(device).c_str());
    // Zero channels means there is no running input to describe, so the hint takes the place of
    // the count and sample rate.
    if (recorder.channels() > 0)
        ImGui::TextDisabled(Translate("Kanálů zařízení: %d, %u Hz"), recorder.channels(),
                            static_cast<unsigned>(recorder.sampleRate()));
    else
        ImGui::TextColored(kOrange, "%s", Translate("Zařízení neběží (otevři panel se správným vstupem)."));
    if (recorder.deviceOpen() && recorder.isAsio()) {
        ImGui::SameLine();
        // The bus pointer is checked at the click, right before it is used.
        if (ImGui::SmallButton(Translate("JACK server...")) && recorder.isAsio() && recorder.asioBus())
            recorder.asioBus()->openControlPanel();
    }
}

void DrawRunning(audio::Recorder& recorder) {
    // The click is kept in a variable so that ProbeItem follows the button directly, before the
    // stop does its work.
    const bool stop = ImGui::Button("STOP", ImVec2(90, 0));
    ProbeItem("stop");
    if (stop) {
        // The length and completeness are logged after the stop. The rest of this row is still
        // drawn once; the idle controls come with the next frame.
        recorder.stop();
        platform::Log("nahravani: konec z okna (%.1f s, %s)", recorder.recordedSeconds(),
                      recorder.incomplete() ? "NEUPLNA" : "uplna");
    }
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.5f, 1.0f), "REC  %s", FormatRecordTime(recorder.recordedSeconds()).c_str());
    if (const unsigned long long dropped = recorder.droppedFrames(); dropped > 0) {
        ImGui::SameLine();
        ImGui::TextColored(kRed, Translate("  ! zahozeno %llu snímků"), dropped);
    }
    // The warnings are independent tests, not alternatives, so lost frames, a lost device and a
    // failed write can show side by side.
    if (recorder.deviceLost()) {
        ImGui::SameLine();
        ImGui::TextColored(kAlarm, "%s", Translate("  ! ZTRACENO ZAŘÍZENÍ"));
        if (ImGui::IsItemHovered())
            Tooltip("%s", Translate("Vstupní zařízení přestalo dodávat zvuk (odpojený pult?).\nV nahrávce chybí úsek. "
                                    "Když se zvuk vrátí, nahrává se dál;\nhláška zůstane, aby se na chybějící kus "
                                    "nezapomnělo."));
    }
    if (recorder.writeFailed()) {
        ImGui::SameLine();
        ImGui::TextColored(kAlarm, "%s", Translate("  ! ZÁPIS SELHAL (plný disk?)"));
        if (ImGui::IsItemHovered())
            Tooltip("%s", Translate("Část nahrávky se nezapsala na disk.\nPodrobnosti jsou v logu (Nastavení → "
                                    "Vývojář)."));
    }
}

void DrawIdle(AppUiState& ui, audio::Recorder& recorder) {
    // Both the folder and a known channel count are required. StartArmedRecording could open the
    // device by itself, but this button waits until the inputs are known.
    const bool ready = recorder.channels() > 0 && !ui.recording.folder.empty();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.62f, 0.13f, 0.13f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.78f, 0.16f, 0.16f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.9f, 0.2f, 0.2f, 1.0f));
    // ready is fixed for the whole function, so this and EndDisabled below always pair up. The
    // three pushed colours are popped whether or not the button is enabled.
    if (!ready) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button("REC", ImVec2(90, 0));
    ProbeItem("rec");
    if (!ready) ImGui::EndDisabled();
    ImGui::PopStyleColor(3);
    if (!ready) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", Translate("(vyber složku a spusť správný vstup)"));
    }
    if (pressed && ready) {
        std::string error;
        if (StartArmedRecording(ui.recording, recorder, &error)) {
            ui.recordingError.clear();
            platform::Log("nahravani: start z okna do %s", recorder.folder().c_str());
        } else {
            // Translated when stored, so the shown text keeps the language of that moment; the log
            // gets the untranslated message.
            ui.recordingError = Translate(error.c_str());
            platform::Log("nahravani: start se nepodaril (%s)", error.c_str());
        }
    }
    // Read while idle, these flags report on the recording that has ended. Several reasons may be
    // listed; the last bullet stands in when none of the three applies, so the heading never
    // appears alone.
    if (recorder.incomplete()) {
        ImGui::TextColored(kRed, "%s", Translate("Poslední nahrávka NENÍ úplná:"));
        bool any = false;
        if (recorder.deviceLost()) {
            ImGui::BulletText("%s", Translate("vstupní zařízení přestalo dodávat zvuk"));
            any = true;
        }
        if (recorder.writeFailed()) {
            ImGui::BulletText("%s", Translate("zápis na disk selhal (plný disk?)"));
            any = true;
        }
        if (const unsigned long long dropped = recorder.droppedFrames(); dropped > 0) {
            ImGui::BulletText(Translate("disk nestíhal, zahozeno %llu snímků"), dropped);
            any = true;
        }
        if (!any) ImGui::BulletText("%s", Translate("porucha během nahrávání (podrobnosti v logu)"));
    }
}

void DrawChannelRows(AppUiState& ui, audio::Recorder& recorder) {
    RecordingSettings& rs = ui.recording;
    const bool running = recorder.recording();
    const int deviceChannels = recorder.channels();
    // Without a running device the stored entries are listed instead, so arming and naming can be
    // prepared in advance.
    const int rows = deviceChannels > 0 ? deviceChannels : static_cast<int>(rs.channels.size());
    if (rows <= 0) {
        ImGui::TextDisabled("%s", Translate("Žádné kanály — spusť vstupní zařízení."));
        return;
    }
    // Done before the loop, which indexes one entry per row: 16 inputs with 8 stored entries would
    // otherwise read past the end.
    GrowChannels(rs, static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        RecordingChannel& entry = rs.channels[static_cast<size_t>(i)];
        // Every row uses the labels "##arm" and "##name"; the pushed row number keeps their ImGui
        // ids apart.
        ImGui::PushID(i);
        if (running) ImGui::BeginDisabled();
        ImGui::Checkbox("##arm", &entry.armed);
        ProbeItem(("arm" + std::to_string(i)).c_str());
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::Text("%2d", i + 1);
        ImGui::SameLine();
        // The field holds at most 63 bytes; a longer stored name is shown cut and replaced only by an edit.
        char buffer[64];
        // Cutting at 63 bytes on a character boundary leaves room for the terminating zero and
        // keeps snprintf from splitting a multi-byte letter such as "ř".
        std::snprintf(buffer, sizeof buffer, "%s", platform::TruncateUtf8(entry.name, sizeof buffer - 1).c_str());
        ImGui::SetNextItemWidth(150);
        if (ImGui::InputText("##name", buffer, sizeof buffer)) entry.name = buffer;
        ProbeItem(("name" + std::to_string(i)).c_str());
        // Ends before the level bar, which therefore is not greyed during a recording.
        if (running) ImGui::EndDisabled();
        ImGui::SameLine();
        const float peak = std::min(recorder.takePeak(i), 1.0f);
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, RecorderLevelColour(peak));
        // The peak is held within 0 to 1 for the bar. Width -1 stretches it to the right edge, and
        // the empty overlay suppresses ImGui's percentage text.
        ImGui::ProgressBar(std::max(peak, 0.0f), ImVec2(-1.0f, ImGui::GetFrameHeight()), "");
        ImGui::PopStyleColor();
        ProbeItem(("level" + std::to_string(i)).c_str());
        ImGui::PopID();
    }
}

} // namespace

// Fractions are dropped and minutes do not roll over into hours: 65.9 gives "01:05" and 3725 gives
// "62:05". Zero, negative and NaN inputs give "00:00".
std::string FormatRecordTime(double seconds) {
    const long long whole = seconds > 0.0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The limits are strict: a peak of exactly 0.7 is still green and exactly 0.99 still yellow.
ImVec4 RecorderLevelColour(float peak) {
    if (peak > 0.99f) return ImVec4(0.95f, 0.3f, 0.3f, 1.0f);
    if (peak > 0.7f) return ImVec4(0.95f, 0.8f, 0.3f, 1.0f);
    return ImVec4(0.3f, 0.8f, 0.4f, 1.0f);
}

// Opens the configured device if needed, collects the armed entries and hands them to the
// recorder. An empty folder or an empty channel list is not tested here; the result and the error
// text come from recorder.start.
bool StartArmedRecording(RecordingSettings& settings, audio::Recorder& recorder, std::string* error) {
    // The recording toggle of the main window also starts from here while no device is open.
    if (!recorder.deviceOpen()) recorder.selectDevice(settings.device);
    std::vector<audio::RecordChannel> channels;
    const int count = recorder.channels();
    if (count > 0) GrowChannels(settings, static_cast<size_t>(count));
    // The entries are walked up to the device's count of inputs (all of them when it is unknown): an armed entry
    // kept from a device with more inputs is left out, and the inputs this device has are recorded.
    const size_t walked = count >= 1 ? std::min(settings.channels.size(), static_cast<size_t>(count))
                                     : settings.channels.size();
    for (size_t i = 0; i < walked; ++i) {
        const RecordingChannel& entry = settings.channels[i];
        // The index is zero-based while the window numbers rows from 1, so row 3 is sent as 2.
        // With 8 inputs and rows 2 and 20 armed, only index 1 is sent.
        if (entry.armed) channels.push_back({static_cast<int>(i), entry.name});
    }
    // Format 1 is passed on as 1, and every other stored value as 0.
    return recorder.start(settings.device, settings.folder, channels, settings.format == 1 ? 1 : 0, error);
}

void DrawRecorderWindow(AppUiState& ui, audio::Recorder& recorder) {
    if (BeginHostWindow("##rechost")) DrawRecorderWindowContent(ui, recorder);
    // Called even when BeginHostWindow returned false, since ImGui requires an End for each Begin.
    ImGui::End();
}

// Draws into whichever ImGui window is current, so the caller must have begun one.
void DrawRecorderWindowContent(AppUiState& ui, audio::Recorder& recorder) {
    DrawHeader(ui, recorder);
    ImGui::Separator();
    if (recorder.recording())
        DrawRunning(recorder);
    else
        DrawIdle(ui, recorder);
    if (!ui.recordingError.empty()) ImGui::TextColored(kRed, "%s", ui.recordingError.c_str());

    ImGui::Separator();
    ImGui::TextUnformatted(Translate("Kanály (zaškrtnout = nahrávat, název = jméno souboru)"));
    // Asked anew after the controls above, so a STOP or REC click can already change this note and
    // the rows' locking in the same frame.
    if (recorder.recording()) ImGui::TextDisabled("%s", Translate("Výběr kanálů nelze měnit během nahrávání."));
    // A negative child height leaves that much space below it, here one framed row for the close
    // button.
    const float reserve = ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginChild("recchans", ImVec2(0, -reserve), true)) DrawChannelRows(ui, recorder);
    // EndChild belongs outside the condition: it is required even when BeginChild returns false.
    ImGui::EndChild();
    const bool close = ImGui::Button(Translate("Zavřít"));
    ProbeItem("close");
    // Only hides the window; nothing here stops a running recording.
    if (close) ui.recorderWindowOpen = false;
}

} // namespace ui
