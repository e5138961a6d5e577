/*
 * Pins the values that a newly constructed application state starts with, from the palette and
 * shortcuts to window placements. Most tests build an object and read its fields directly, without
 * a window or a settings file. The last two cover assignment of a fresh state over a changed one,
 * and moving a sampler group.
 */
#include "platform/key_codes.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>

namespace {

TEST(AppUiState, FreshInstanceHoldsTheFactoryDefaults) {
    AppUiState ui;
    // -1 stands for no playlist, since 0 is a valid index.
    EXPECT_EQ(ui.selected, -1);
    EXPECT_TRUE(ui.tipsEnabled);
    EXPECT_FLOAT_EQ(ui.tipAlpha, 1.0f);
    EXPECT_TRUE(ui.showSeekButtons && ui.showLoopShuffleButtons && ui.showEndOfTrackButton && ui.showCrossfadeButton);
    EXPECT_EQ(ui.addFilesToPlaylist, -1);
    EXPECT_EQ(ui.defaultOutput.kind, 0);
    EXPECT_EQ(ui.measurement.smaartPort, 26000);
    EXPECT_EQ(ui.tabColorPresets.size(), 8u);
    // One name for each of the 512 channels of a DMX universe.
    EXPECT_EQ(ui.dmx.channelNames.size(), 512u);
    EXPECT_EQ(ui.mixDeviceNames[3], "Ulvo");
}

TEST(AppUiState, PaletteIsTheFirstBuiltinThemeNotThePlainDefault) {
    AppUiState ui;
    // front() needs at least one built-in theme in the list.
    const ui::Palette& first = ui::BuiltinThemes().front().palette;
    EXPECT_FLOAT_EQ(ui.palette.titleBar.r, first.titleBar.r);
    EXPECT_FLOAT_EQ(ui.palette.accent.g, 1.0f);
    // Differing from a plain Palette shows that the theme was really applied on construction.
    EXPECT_NE(ui.palette.windowBg.r, ui::Palette{}.windowBg.r);
    EXPECT_FALSE(ui.palette.trackPlayed.isAutomatic());
    EXPECT_TRUE(ui.palette.trackUnplayed.isAutomatic());
}

TEST(AppUiState, ShortcutDefaults) {
    namespace k = platform::key;
    ShortcutTable s;
    // The rows refer to the actions inside s, so s must outlive them. Key -1 means unbound, as for
    // prev.
    struct Row {
        const ShortcutAction& action;
        int key;
        bool ctrl, shift;
    } rows[] = {
        {s.loadTrack, k::KeypadMultiply, false, false}, {s.deleteTrack, k::Delete, false, false},
        {s.playPause, k::Space, false, false},          {s.prev, -1, false, false},
        {s.selectAllTracks, k::A, true, false},         {s.renameTrackFile, k::F2, false, true},
        {s.toggleSampler, k::S, true, true},            {s.videoWindow, k::V, false, false},
        {s.jumpToPlaying, k::KeypadDivide, false, false}, {s.stopSoloPlaylist, k::Keypad0, false, false},
        {s.outputWindows, k::V, true, true},            {s.spareAction, k::K, true, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.action.primary.key, r.key);
        EXPECT_EQ(r.action.primary.ctrl, r.ctrl);
        EXPECT_EQ(r.action.primary.shift, r.shift);
        // No action in the table starts with a second shortcut.
        EXPECT_EQ(r.action.secondary.key, -1);
    }
    EXPECT_TRUE(s.arrowsNavigatePlaylist);
}

TEST(AppUiState, EveryWindowPlacementStartsUnset) {
    AppUiState ui;
    const WindowGeometry& g = ui.windowGeom;
    // The list is kept by hand: a placement added to WindowGeometry is checked only once it is
    // named here.
    for (const WindowPlacement* p : {&g.main, &g.settings, &g.recorder, &g.vstBrowser, &g.playlist, &g.effectRack,
                                     &g.eqEditor, &g.normEditor, &g.lighting, &g.video, &g.videoControl, &g.measure,
                                     &g.subArray, &g.measureSettings, &g.dj, &g.dmx, &g.emby}) {
        // Position -1 with width 0 marks a window that has no stored place yet.
        EXPECT_EQ(p->x, -1);
        EXPECT_EQ(p->y, -1);
        EXPECT_EQ(p->w, 0);
    }
}

TEST(AppUiState, AssigningAFreshInstanceRestoresDefaults) {
    AppUiState ui;
    // The changes touch a plain value, a nested shortcut and a list, so a partial reset would
    // show.
    ui.tipAlpha = 0.4f;
    ui.shortcuts.playPause.primary.key = platform::key::P;
    ui.vstScanFolders.push_back("/x");
    // Assignment has to replace the list, not add to it.
    ui = AppUiState();
    EXPECT_FLOAT_EQ(ui.tipAlpha, 1.0f);
    EXPECT_EQ(ui.shortcuts.playPause.primary.key, platform::key::Space);
    EXPECT_TRUE(ui.vstScanFolders.empty());
}

TEST(SamplerGroup, MovedFromGroupKeepsAnEmptyName) {
    SamplerGroup a;
    a.name = "Jingly";
    a.crossfadeMs = 120;
    SamplerGroup b(std::move(a));
    EXPECT_EQ(b.name, "Jingly");
    EXPECT_FLOAT_EQ(b.crossfadeMs, 120);
    // The standard leaves the content of a moved-from std::string unspecified, so an empty name is
    // a rule of the group itself.
    EXPECT_TRUE(a.name.empty());
}

} // namespace
