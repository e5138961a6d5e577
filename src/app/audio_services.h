#pragma once

#include <cstdint>
#include <string>

// The recorder and the measurement service of the process: made at start-up beside the player, closed at shutdown
// (a recording in progress is finished first). UI thread only.
class Player;
struct AppUiState;
struct MeasurementSettings;
namespace ui {
struct RecorderStatus;
}
namespace audio {
class MeasurementService;
class Recorder;
} // namespace audio

// Creates the recorder and the measurement service on the player's sound system and multichannel drivers and lists
// their capture devices. A take the previous run never stopped (its file list "nahravka-bezi.txt" is still in the
// data folder) first gets the sizes of its samples written into its headers.
void StartAudioServices(Player& player);
// Finishes a running recording and closes the recorder's input device.
void CloseRecorderDevice();
// Closes the recorder's input device (when CloseRecorderDevice has not), stops the measurement and frees both.
void CloseAudioServices();

// The interface's lists of drivers (the tab menu's output submenu, the sampler's output choice, the default output)
// read the player's driver watch from here on: never the servers themselves.
void InstallOutputDriverServices();
// Once per pass: when the player's driver watch found servers started or ended, the recorder's and the measurement's
// input lists follow (their sound-system devices stay as they were listed).
void FollowRunningDrivers(Player& player);

// What the top bar shows of the process's recorder: one that does not record before StartAudioServices and after
// CloseAudioServices.
ui::RecorderStatus CurrentRecorderStatus();
// The main window's top bar, title and sampler strip read the process's recorder, plug-in loads and sampler from
// here on.
void InstallRecorderAndLoadsInMainWindow();

// Null before StartAudioServices and after CloseAudioServices.
audio::Recorder* ProcessRecorder();
audio::MeasurementService* ProcessMeasurement();

bool RecordingRunning();
void StopRecording();
// Starts a recording of the armed channels of the recording settings. On failure ui.recordingError holds the user's
// message (translated) and false is returned.
bool StartRecording(AppUiState& ui);

// Once per pass: while the recorder window is open and nothing records, the input device named in the recording
// settings is opened whenever that name changes, and tried again at most once a second while it is not open; when the
// window closes and nothing records, the device is closed.
void ServiceRecorderDevice(const AppUiState& ui, int64_t nowMs);

// Applies the measurement settings to the service (start, switch or stop its source).
void ApplyMeasurementSettings(const MeasurementSettings& settings);
// Once per frame: the measurement history's second tick.
void TickMeasurement();
