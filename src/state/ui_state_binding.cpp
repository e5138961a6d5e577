/*
 * Ties the interface state to the state document in both directions. PointStateTargets hands out
 * addresses inside the AppUiState, so what is written through the targets lands directly in it,
 * and the AppUiState has to outlive them; FillStateSnapshot assigns the other way. Both expand the
 * same ULVO_STATE_* lists, so an entry added to a list reaches both, while the members spelled out
 * by hand must be added to each function.
 */
#include "state/ui_state_binding.h"

#include "ui/state/app_ui_state.h"

#include <algorithm>

void PointStateTargets(AppUiState& ui, StateLoadTargets& t) {
    t.selected = &ui.selected;
#define ULVO_X(name, ...) t.name = &ui.name;
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
    ULVO_STATE_INT_SETTINGS(ULVO_X)
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, ...) t.name = ui.name;
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
    t.playlistTabOrder = &ui.playlistTabOrder;
    t.vstScanFolders = &ui.vstScanFolders;
    t.palette = &ui.palette;
    t.savedPalettes = &ui.savedPalettes;
    t.tabColorPresets = &ui.tabColorPresets;
    t.defaultOutput = &ui.defaultOutput;
    t.windowGeom = &ui.windowGeom;
    t.shortcuts = &ui.shortcuts;
    t.videoPicture = &ui.videoPicture;
    // This one and djStemModels are passed as a pointer to the first element, without a length.
    t.videoCropPct = ui.videoCropPct;
    t.djStemModels = ui.djStemModels;
    t.djTracks = &ui.djTracks;
    t.midi = &ui.midiProfiles;
    t.sampler = &ui.samplerSettings;
    t.recording = &ui.recording;
    t.measurement = &ui.measurement;
    t.lighting = &ui.lighting;
    t.waveform = &ui.waveform;
    t.subtitleStyle = &ui.subtitleStyle;
    t.dmx = &ui.dmx;
}

void FillStateSnapshot(const AppUiState& ui, StateSnapshot& s) {
    s.selected = ui.selected;
// The colours need the second form below, which copies three components each.
#define ULVO_X(name, ...) s.name = ui.name;
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
    ULVO_STATE_INT_SETTINGS(ULVO_X)
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, ...) std::copy(ui.name, ui.name + 3, s.name);
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
    s.playlistTabOrder = ui.playlistTabOrder;
    s.vstScanFolders = ui.vstScanFolders;
    s.palette = ui.palette;
    s.savedPalettes = ui.savedPalettes;
    s.tabColorPresets = ui.tabColorPresets;
    s.defaultOutput = ui.defaultOutput;
    s.windowGeom = ui.windowGeom;
    s.shortcuts = ui.shortcuts;
    s.videoPicture = ui.videoPicture;
    // The length of four is written out here and for djStemModels, so resizing either array means
    // changing it too.
    std::copy(ui.videoCropPct, ui.videoCropPct + 4, s.videoCropPct);
    std::copy(ui.djStemModels, ui.djStemModels + 4, s.djStemModels);
    s.djTracks = ui.djTracks;
    s.midi = ui.midiProfiles;
    s.sampler = ui.samplerSettings;
    s.recording = ui.recording;
    s.measurement = ui.measurement;
    s.lighting = ui.lighting;
    s.waveform = ui.waveform;
    s.subtitleStyle = ui.subtitleStyle;
    s.dmx = ui.dmx;
}
