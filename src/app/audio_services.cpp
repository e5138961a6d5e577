/*
 * Keeps the process's one recorder and one measurement service, and joins them to the player, the
 * driver lists and the main window. StartAudioServices makes both objects and CloseAudioServices
 * destroys them; functions here that use them check the pointers first, so a call outside that
 * span does nothing or gives an empty answer. ServiceRecorderDevice, FollowRunningDrivers and
 * TickMeasurement are steps meant to be called repeatedly: they compare the present state with
 * what was last seen and act on the difference. Recording goes through StartRecording and
 * StopRecording, and CurrentRecorderStatus copies the result for the top bar.
 */
#include "app/audio_services.h"

#include "app/plugin_services.h"
#include "app/sampler_services.h"
#include "audio/engine/player.h"
#include "audio/measure/service/measurement_service.h"
#include "audio/recorder/recorder.h"
#include "net/hls_registry.h"
#include "platform/app_folders.h"
#include "platform/log.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/main/measure_field.h"
#include "ui/main/output_drivers.h"
#include "ui/main/top_bar.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/recorder_window.h"

#include <memory>
#include <vector>

namespace {

std::unique_ptr<audio::Recorder> g_recorder;
std::unique_ptr<audio::MeasurementService> g_measurement;
// The driver list the input lists were last given (the watch's count of changed lists).
uint64_t g_driversSeen = 0;

} // namespace

void StartAudioServices(Player& player) {
    // Both services are made even when the audio context failed to start; they then get a null
    // context and only the driver registry.
    audio::core::Context* context = player.context.isInitialised() ? &player.context : nullptr;
    g_recorder = std::make_unique<audio::Recorder>(context, &player.asioRegistry);
    g_recorder->setOpenInBackground(true);
    // A take of the previous run that never stopped gets its headers before anything else records.
    const std::string unfinished = platform::DataFolder() + "/nahravka-bezi.txt";
    const int repaired = audio::RepairUnfinishedRecordings(unfinished);
    if (repaired > 0) platform::Log("nahravani: predchozi beh nedokoncil nahravku - opraveno souboru: %d", repaired);
    // Set only after the repair above, so that the list read there is still the one the previous
    // run left.
    g_recorder->setUnfinishedListPath(unfinished);
    g_measurement = std::make_unique<audio::MeasurementService>(context, &player.asioRegistry);
    g_measurement->input().setOpenInBackground(true);
    g_recorder->refreshDevices();
    platform::Log("nahravani: %zu vstupnich zarizeni", g_recorder->devices().size());
    g_measurement->input().refreshDevices();
    // Zero stands for no driver list passed on yet; FollowRunningDrivers hands this count to the
    // watch.
    g_driversSeen = 0;
    InstallOutputDriverServices();
    ui::SetMeasureService(g_measurement.get());
    // Stream items of a playlist ask the HLS sessions where a seek can land without reopening the address.
    Playlist::SetHlsSessionQueries(
        {net::HlsStreamStartTime, net::HlsPlaylistSeconds, net::HlsCanSeekInSource, net::HlsIsPlaySessionEndedForUrl,
         net::HlsTitleSeconds});
}

// The shutdown calls this early and CloseAudioServices calls it again. The recorder object stays
// alive in between, so status queries still work.
void CloseRecorderDevice() {
    if (g_recorder && g_recorder->recording()) platform::Log("nahravani: ukonceni programu dokoncuje nahravku");
    if (g_recorder) g_recorder->closeDevice();
}

// The order matters: the interface loses its raw pointer before the measurement service is stopped
// and destroyed. Pointers obtained from ProcessRecorder or ProcessMeasurement are invalid
// afterwards.
void CloseAudioServices() {
    CloseRecorderDevice();
    ui::SetMeasureService(nullptr);
    if (g_measurement) g_measurement->stop();
    g_recorder.reset();
    g_measurement.reset();
}

void InstallOutputDriverServices() {
    ui::OutputDriverServices& services = ui::GetOutputDriverServices();
    services.listDrivers = [](Player& player) {
        std::vector<ui::OutputDriverEntry> list;
        for (std::string& name : player.driverWatch.drivers())
            list.push_back({std::move(name), {}});
        return list;
    };
    services.outputChannels = [](Player& player, const std::string& driver) {
        // A driver the program already plays on tells its own count.
        if (const audio::AsioBus* bus = player.asioRegistry.find(driver); bus != nullptr && bus->running())
            return bus->outputCount();
        audio::AsioChannelCounts counts;
        // While the watch has no counts for the driver, the answer is the pending marker rather
        // than 0, which would read as a driver without outputs.
        return player.driverWatch.channels(driver, counts) ? counts.outputs : ui::kDriverChannelsPending;
    };
    services.refreshDrivers = [](Player& player) { player.driverWatch.rescan(); };
}

void FollowRunningDrivers(Player& player) {
    std::vector<std::string> drivers;
    if (!player.driverWatch.take(g_driversSeen, drivers)) return;
    if (g_recorder) g_recorder->setDrivers(drivers);
    if (g_measurement) g_measurement->input().setDrivers(drivers);
}

audio::Recorder* ProcessRecorder() {
    return g_recorder.get();
}
audio::MeasurementService* ProcessMeasurement() {
    return g_measurement.get();
}

// Takes a fresh copy on each call. The folder is filled only during a take, while the fault fields
// are also read afterwards, so a finished take can still show its warning.
ui::RecorderStatus CurrentRecorderStatus() {
    ui::RecorderStatus status;
    if (!g_recorder) return status;
    const audio::Recorder& r = *g_recorder;
    status.recording = r.recording();
    status.sampleRate = r.sampleRate();
    if (status.recording) status.folder = r.folder();
    status.recordedSeconds = r.recordedSeconds();
    // A fault in the running or last take (the recorder marks it incomplete for each of the three causes).
    status.warning = r.incomplete();
    status.inputStopped = r.deviceLost();
    status.diskWriteFailed = r.writeFailed();
    status.droppedBlocks = r.droppedFrames();
    return status;
}

// The callbacks look up the global pointers when they run, not when they are installed, so they
// stay valid after the services are destroyed.
void InstallRecorderAndLoadsInMainWindow() {
    ui::MainWindowParts& parts = ui::GetMainWindowParts();
    parts.topBar = [](Player& player, AppUiState& ui) { ui::DrawTopBar(player, ui, CurrentRecorderStatus()); };
    parts.titleCounts = [](Player& player, int& recorderRate, int& pluginLoads) {
        recorderRate = g_recorder ? g_recorder->sampleRate() : 0;
        pluginLoads = PendingPluginLoads(player);
    };
    parts.sampler = [] { return RunningSampler(); };
    parts.tickMeasurement = [] { TickMeasurement(); };
}

bool RecordingRunning() {
    return g_recorder && g_recorder->recording();
}

void StopRecording() {
    if (!RecordingRunning()) return;
    g_recorder->stop();
    // Read after the stop, so that the length and the completeness describe the finished take.
    platform::Log("nahravani: konec (%.1f s, %s)", g_recorder->recordedSeconds(),
                  g_recorder->incomplete() ? "NEUPLNA" : "uplna");
}

bool StartRecording(AppUiState& ui) {
    if (!g_recorder) {
        ui.recordingError = ui::Translate("Vstupní zařízení se nepodařilo otevřít.");
        return false;
    }
    std::string error;
    if (!ui::StartArmedRecording(ui.recording, *g_recorder, &error)) {
        // The interface shows the translated message, while the log keeps the untranslated text.
        ui.recordingError = ui::Translate(error.c_str());
        platform::Log("nahravani: start se nepodaril (%s)", error.c_str());
        return false;
    }
    ui.recordingError.clear();
    platform::Log("nahravani: start do %s (%zu kanalu)", g_recorder->folder().c_str(), g_recorder->files().size());
    return true;
}

// Keeps the recorder's input in step with the recorder window and the chosen device. During a take
// it changes nothing; a choice made meanwhile is seen as a change on the first call after the take
// ends.
void ServiceRecorderDevice(const AppUiState& ui, int64_t nowMs) {
    static std::string opened;
    // Half the minimum makes the first try due at once, yet nowMs - lastTryMs cannot overflow as
    // it would with INT64_MIN itself.
    static int64_t lastTryMs = INT64_MIN / 2;
    static bool wasOpen = false;
    if (!g_recorder || g_recorder->recording()) return;
    if (!ui.recorderWindowOpen) {
        // Also a device the recording toggle opened while the window was closed.
        if (g_recorder->deviceOpen()) g_recorder->closeDevice();
        // Forgetting the open state makes the next opening of the window count as a change, so the
        // device is selected again without waiting for the retry interval.
        wasOpen = false;
        opened.clear();
        return;
    }
    const bool changed = !wasOpen || opened != ui.recording.device;
    wasOpen = true;
    // A driver's inputs open on a thread of their own; the choice waits for them, frame by frame.
    static bool logWhenOpened = false;
    if (!changed && g_recorder->opening()) {
        // Either the device is ready now or its thread is still busy; both end this call. Getting
        // past this line means that the opening failed.
        if (g_recorder->finishOpening() || g_recorder->opening()) return;
        if (logWhenOpened) platform::Log("nahravani: vstup \"%s\" se nepodarilo otevrit", ui.recording.device.c_str());
        logWhenOpened = false;
        return;
    }
    // With a failed try at 5000 ms, a call at 5900 returns below and one at 6000 tries again. A
    // changed device name does not wait.
    const bool retry = !g_recorder->deviceOpen() && nowMs - lastTryMs >= 1000;
    if (!changed && !retry) return;
    opened = ui.recording.device;
    lastTryMs = nowMs;
    // A failing device is tried again every second; it is logged once per name.
    if (g_recorder->selectDevice(ui.recording.device)) return;
    // The outcome is not known yet, so the message is left to the polling branch above. Only a
    // changed choice arms it; a retry of the same name stays silent.
    if (g_recorder->opening())
        logWhenOpened = changed;
    else if (changed)
        platform::Log("nahravani: vstup \"%s\" se nepodarilo otevrit", ui.recording.device.c_str());
}

void ApplyMeasurementSettings(const MeasurementSettings& settings) {
    if (g_measurement) g_measurement->applySettings(settings);
}

void TickMeasurement() {
    if (g_measurement) g_measurement->tick();
}
