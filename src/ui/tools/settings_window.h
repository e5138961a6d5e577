#pragma once

#include "ui/state/settings_sections.h"

class Player;
struct AppUiState;
namespace platform {
class GuiWindow;
}
namespace audio {
class MeasurementService;
class Recorder;
} // namespace audio

// The settings window: a sidebar of sections and the content of the chosen
// one, the confirmation of "restore defaults" and the close button, drawn in
// the full-window host "##settingshost" of its own OS window. Every control
// writes its AppUiState field at once (and calls the owning subsystem where
// that keeps a copy); what needs a dialog, a process or work outside the
// frame is left as a request flag for the frame body. Nothing is applied on
// closing. The measurement service and the recorder may be null (their
// sections then show no devices). UI thread only.
namespace ui {

// The sidebar in its order: label (Czech) and section id.
struct SettingsSectionEntry {
    const char* label;
    int id;
};
const SettingsSectionEntry* SettingsSections(int& count);

void DrawSettingsWindow(Player& player, AppUiState& ui, platform::GuiWindow& window,
                        audio::MeasurementService* measurement, audio::Recorder* recorder);

// Tests: forgets the function-local state of every section (capture slot,
// pending conflict, palette choice, caches) as at process start.
void ResetSettingsWindowState();

} // namespace ui
