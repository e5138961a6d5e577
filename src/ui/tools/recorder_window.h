#pragma once

#include <imgui.h>
#include <string>

struct AppUiState;
struct RecordingSettings;
namespace audio {
class Recorder;
}

// The recorder window: the operator's panel of the multichannel input recorder. It shows the target folder and the
// input device, starts and stops a recording, shows the faults of the running and of the last recording, and lists
// the device's inputs, each with an arm check box, a name (its file name) and a live level bar. It keeps no state of
// its own between frames beyond the recording settings and ui.recordingError. UI thread only, inside the window's own
// ImGui context.
namespace ui {

// One frame of the window. Its only effects besides drawing: starting or stopping a recording, the driver's control
// panel, edits of the channel list, setting or clearing ui.recordingError and clearing ui.recorderWindowOpen.
void DrawRecorderWindow(AppUiState& ui, audio::Recorder& recorder);
// The window's content inside an ImGui window the caller began (tests read its text this way).
void DrawRecorderWindowContent(AppUiState& ui, audio::Recorder& recorder);

// The start of a recording from the settings: the channel list is grown to the device's input count, the armed
// entries below that count are recorded in ascending order (24-bit PCM unless the format is 1, 32-bit float).
// True when the recorder started; else *error (optional) holds the recorder's reason.
bool StartArmedRecording(RecordingSettings& settings, audio::Recorder& recorder, std::string* error);

// "MM:SS" of whole seconds (minutes not limited to two digits).
std::string FormatRecordTime(double seconds);
// The level bar's colour for a peak: red above 0.99, yellow above 0.7, green otherwise.
ImVec4 RecorderLevelColour(float peak);

} // namespace ui
