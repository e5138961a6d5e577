#pragma once

// The sections of the settings window, each a block of controls drawn into
// the content area by DrawSettingsWindow (settings_window.h). UI thread only.

class Player;
struct AppUiState;
namespace platform {
class GuiWindow;
}
namespace audio {
class MeasurementService;
class Recorder;
} // namespace audio

namespace ui::settings {

void DrawGeneralSection(AppUiState& ui);
void DrawAppearanceSection(AppUiState& ui);
void DrawPlaylistSection(AppUiState& ui);
void DrawWaveformSection(Player& player, AppUiState& ui);
void DrawLightingSection(AppUiState& ui);
void DrawMeasurementSection(AppUiState& ui, audio::MeasurementService* measurement);
void DrawShortcutsSection(AppUiState& ui);
void DrawPlaybackSection(Player& player, AppUiState& ui);
void DrawRecordingSection(AppUiState& ui, audio::Recorder* recorder);
void DrawPluginsSection(AppUiState& ui);
void DrawThemeSection(AppUiState& ui);
void DrawDeveloperSection(AppUiState& ui);
void DrawAboutSection(AppUiState& ui);

// Function-local state of the sections back to its start (tests).
void ResetShortcutsSectionState();
void ResetThemeSectionState();
void ResetPlaybackSectionState();
void ResetMeasurementSectionState();
void ResetDeveloperSectionState();

} // namespace ui::settings
