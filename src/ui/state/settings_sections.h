#pragma once

namespace ui {

// Section ids of the sidebar (settingsSection); the id, not the position, selects the content.
enum SettingsSectionId {
    kSectionGeneral = 0,
    kSectionAppearance = 1,
    kSectionPlaylist = 2,
    kSectionWaveform = 3,
    kSectionMeasurement = 4,
    kSectionShortcuts = 5,
    kSectionPlayback = 6,
    kSectionRecording = 7,
    kSectionPlugins = 8,
    kSectionDeveloper = 9,
    kSectionAbout = 10,
    kSectionTheme = 11,
    kSectionLighting = 12,
};

} // namespace ui
