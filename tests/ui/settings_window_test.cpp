// The settings window as a whole: the sidebar and the close button, every
// section drawn in English without a missing text, the confirmation of
// "restore defaults" with what it restores and what it keeps, and the
// measurement calibration run.

#include "audio/engine/playlist.h"
#include "platform/gui_window.h"
#include "player_fixture.h"
#include "plugins/plugin_catalog.h"
#include "settings_harness.h"
#include "support/cut_text.h"
#include "ui/tools/settings_measurement.h"
#include "ui/tools/settings_playback.h"
#include "ui/tools/settings_shortcuts.h"
#include "ui/tools/settings_window.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <utility>
#include <vector>

namespace {

namespace k = platform::key;
using settingstest::SectionHarness;

class SettingsWindow : public ::testing::Test, public uitest::PlayerFixture {
protected:
    SettingsWindow()
        : uitest::PlayerFixture(1, 1, 1.0),
          h([this] { ui::DrawSettingsWindow(*player, ui, window, nullptr, nullptr); }, 1000, 800, false) {
        ui::ResetSettingsWindowState();
        ui::SetLanguage(0);
    }
    ~SettingsWindow() override { ui::SetLanguage(0); }

    platform::GuiWindow window;
    SectionHarness h;
};

TEST_F(SettingsWindow, EverySectionDrawsInEnglishWithoutAMissingText) {
    ui::SetLanguage(1);
    ui.measurement.source = 1; // the longest form of the measurement section
    int count = 0;
    const ui::SettingsSectionEntry* sections = ui::SettingsSections(count);
    ASSERT_EQ(count, 13);
    for (int i = 0; i < count; ++i) {
        ui.settingsSection = sections[i].id;
        const int before = ui::TranslationMissCount();
        h.frame();
        h.frame();
        EXPECT_EQ(ui::TranslationMissCount(), before) << sections[i].label;
    }
    ui.measurement.source = 2;
    ui.settingsSection = ui::kSectionMeasurement;
    h.frame();
    EXPECT_EQ(ui::TranslationMissCount(), 0);
}

// At the window's default size (705 x 659) and the default settings font, in Czech and in English, nothing of the
// window is cut with any section shown: no item reaches past the edges of the sidebar, the content area or the
// window, no cell or header past its table column, and no text is clipped (testsupport::CutOffContent).
TEST_F(SettingsWindow, NoLabelIsCutAtTheDefaultWidth) {
    SectionHarness narrow([this] { ui::DrawSettingsWindow(*player, ui, window, nullptr, nullptr); }, 705, 659, false);
    ui.measurement.source = 1; // the longest form of the measurement section
    int count = 0;
    const ui::SettingsSectionEntry* sections = ui::SettingsSections(count);
    const testsupport::WindowFilter content = testsupport::WindowNamed("##settingshost");
    for (int language : {0, 1}) {
        ui::SetLanguage(language);
        for (int i = 0; i < count; ++i) {
            ui.settingsSection = sections[i].id;
            narrow.frame();
            narrow.frame();
            for (const std::string& fault : testsupport::CutOffContent(content))
                ADD_FAILURE() << sections[i].label << (language ? " (English)" : "") << ": " << fault;
        }
    }
}

// A click in the sidebar selects by id; an id no entry has leaves the content
// empty and "Zavřít" still closes.
// The content area drawn in the last frame.
ImGuiWindow* ShownContent() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, "SettingsContent")) return w;
    return nullptr;
}

// Each section scrolls on its own: a section scrolled down does not hand its
// position to the next one chosen, and keeps it when chosen again.
TEST_F(SettingsWindow, EachSectionKeepsItsOwnScroll) {
    int count = 0;
    const ui::SettingsSectionEntry* sections = ui::SettingsSections(count);
    // The two longest sections, so that both scroll in the test's window.
    std::vector<std::pair<float, int>> lengths;
    for (int i = 0; i < count; ++i) {
        ui.settingsSection = sections[i].id;
        h.frame();
        h.frame();
        ImGuiWindow* content = ShownContent();
        ASSERT_NE(content, nullptr);
        lengths.emplace_back(content->ScrollMax.y, sections[i].id);
    }
    std::sort(lengths.rbegin(), lengths.rend());
    ASSERT_GT(lengths[1].first, 100.0f) << "no two sections scroll in the test's window";
    const int first = lengths[0].second, second = lengths[1].second;
    ui.settingsSection = first;
    h.frame();
    h.frame();
    ShownContent()->Scroll.y = 100.0f;
    h.frame();
    ui.settingsSection = second;
    h.frame();
    h.frame();
    EXPECT_EQ(ShownContent()->Scroll.y, 0.0f) << "the next section took over the scroll position";
    ui.settingsSection = first;
    h.frame();
    h.frame();
    EXPECT_EQ(ShownContent()->Scroll.y, 100.0f) << "the section did not keep its position";
}

TEST_F(SettingsWindow, SidebarAndCloseButton) {
    h.click({"@##settingshost", ">SettingsSidebar", "Klávesové zkratky"});
    EXPECT_EQ(ui.settingsSection, ui::kSectionShortcuts);
    ui.settingsSection = 13;
    h.frame();
    h.click({"@##settingshost", "Zavřít"});
    EXPECT_TRUE(window.closeRequested);
}

// Escape closes an open list and nothing else: the language stays, the window stays open, and the next Escape
// (with no list open) does not close the window either.
TEST_F(SettingsWindow, EscapeClosesAnOpenList) {
    ui.settingsSection = ui::kSectionGeneral;
    h.frame();
    h.click({"@##settingshost", ">SettingsContent", "##uilanguage"});
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1) << "the language list did not open";
    const int language = ui.uiLanguage;
    h.pressKey(k::Escape);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "Escape left the list open";
    EXPECT_EQ(ui.uiLanguage, language);
    EXPECT_FALSE(window.closeRequested);
    h.pressKey(k::Escape);
    EXPECT_FALSE(window.closeRequested);
    // With a modifier the Escape is not the list's.
    h.click({"@##settingshost", ">SettingsContent", "##uilanguage"});
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    h.pressKey(k::Escape, true);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
}

// While a slot waits for a key, a global shortcut's key goes to the slot and
// does not act on the player.
TEST_F(SettingsWindow, ACapturingSlotTakesTheKeyOfAGlobalShortcut) {
    ui.settingsSection = ui::kSectionShortcuts;
    h.frame();
    h.click({"@##settingshost", ">SettingsContent", "shortcuts_tbl", "#4", "-"}); // "Předchozí", main slot
    ASSERT_EQ(ui::settings::ShortcutCaptureSlot(), 4);
    const int playlistsBefore = player->playlistCount();
    h.pressKey(k::Space); // play/pause's key: taken over after a confirmation
    EXPECT_FALSE(pl(0).isPlaying());
    EXPECT_EQ(player->playlistCount(), playlistsBefore);
    EXPECT_TRUE(ui::settings::PendingShortcutConflict().pending);
}

// "Zrušit" changes nothing; "Ano" brings every restored group back to a fresh
// state's value and keeps what the reset leaves alone.
TEST_F(SettingsWindow, RestoreDefaultsAfterTheConfirmation) {
    auto change = [](AppUiState& s) {
        s.colorEndOfTrackButton = false;
        s.showFormatColumn = false;
        s.parallelTabMarker = "||";
        s.playedThresholdSeconds = 90;
        s.defaultOutput.kind = 2;
        s.defaultOutput.asioDriver = "jackd";
        s.palette.windowBg = ui::PaletteColor{1, 1, 1};
        s.savedPalettes.push_back({"Klub", s.palette});
        s.tabColorPresets.clear();
        s.experimentalBorders = false;
        s.useSkinPlayer = true;
        s.playerSkin = 2;
        s.trayIcon = true;
        s.altTransportIcons = true;
        s.windowGeom.mainAlwaysOnTop = true;
        s.windowGeom.recorder = WindowPlacement{10, 20, 300, 200};
        s.tabFontSize = 40;
        s.settingsFontSize = 30;
        s.controlScale = 1.8f;
        s.topClockColor[0] = 0.1f;
        s.waveform.bassHz = 900;
        s.waveform.cursorWidth = 5;
        s.shortcuts.playPause.primary.key = k::P;
        s.shortcuts.arrowsNavigatePlaylist = false;
        s.measurement.calibOffsetDb = 12;
        s.trackStartMode = 1;
        s.preferredAudioLangs = "eng";
        s.ffmpegFallback = true;
        s.raiseProcessPriority = true;
        s.vstScanFolders = {"/opt/vst3"};
        s.receiver = {true, "Tuner", "FM", "10.0.0.5"};
        s.recording.folder = "/tmp/rec";
        s.recording.format = 1;
        // Kept by the reset.
        s.tipsEnabled = false;
        s.showBuildTime = true;
        s.displayLatencyOffsetMs = 120;
        s.lighting.timeFontSize = 70;
        s.subtitleStyle.heightPct = 9;
        s.subtitlesOn = false;
        s.embyServerUrl = "http://127.0.0.1:8096";
        s.embyUserName = "pult";
        s.embyUserId = "abc";
        s.embyMaxBitrateKbps = 8000;
    };
    change(ui);
    const std::vector<std::string> catalogueFolders = {"/opt/vst3"};
    vst::PluginCatalog::instance().setScanFolders(catalogueFolders);
    SetReceiverName("Tuner");
    ui.restoreDefaultsPending = true;
    h.frame();
    h.pressKey(k::Escape);
    EXPECT_FALSE(ui.restoreDefaultsPending);
    EXPECT_EQ(ui.tabFontSize, 40.0f) << "cancel changes nothing";
    h.frame();
    EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << "and does not reappear";

    ui.restoreDefaultsPending = true;
    h.frame();
    h.pressKey(k::LeftArrow);
    h.pressKey(k::Enter);
    EXPECT_FALSE(ui.restoreDefaultsPending);

    const AppUiState fresh;
    EXPECT_EQ(ui.colorEndOfTrackButton, fresh.colorEndOfTrackButton);
    EXPECT_EQ(ui.showFormatColumn, fresh.showFormatColumn);
    EXPECT_EQ(ui.parallelTabMarker, fresh.parallelTabMarker);
    EXPECT_EQ(ui.playedThresholdSeconds, fresh.playedThresholdSeconds);
    EXPECT_EQ(ui.defaultOutput.kind, fresh.defaultOutput.kind);
    EXPECT_EQ(ui.defaultOutput.asioDriver, "");
    EXPECT_EQ(ui.palette.windowBg.r, fresh.palette.windowBg.r);
    EXPECT_TRUE(ui.savedPalettes.empty());
    EXPECT_EQ(ui.tabColorPresets.size(), fresh.tabColorPresets.size());
    EXPECT_EQ(ui.experimentalBorders, fresh.experimentalBorders);
    EXPECT_EQ(ui.useSkinPlayer, fresh.useSkinPlayer);
    EXPECT_EQ(ui.playerSkin, fresh.playerSkin);
    EXPECT_EQ(ui.trayIcon, fresh.trayIcon);
    EXPECT_EQ(ui.altTransportIcons, fresh.altTransportIcons);
    EXPECT_EQ(ui.windowGeom.mainAlwaysOnTop, fresh.windowGeom.mainAlwaysOnTop);
    EXPECT_EQ(ui.windowGeom.recorder.w, fresh.windowGeom.recorder.w);
    EXPECT_EQ(ui.tabFontSize, fresh.tabFontSize);
    EXPECT_EQ(ui.settingsFontSize, fresh.settingsFontSize);
    EXPECT_EQ(ui.controlScale, fresh.controlScale);
    EXPECT_EQ(ui.topClockColor[0], fresh.topClockColor[0]);
    EXPECT_EQ(ui.waveform.bassHz, fresh.waveform.bassHz);
    EXPECT_EQ(ui.waveform.cursorWidth, fresh.waveform.cursorWidth);
    EXPECT_EQ(ui.shortcuts.playPause.primary.key, fresh.shortcuts.playPause.primary.key);
    EXPECT_EQ(ui.shortcuts.arrowsNavigatePlaylist, fresh.shortcuts.arrowsNavigatePlaylist);
    EXPECT_EQ(ui.measurement.calibOffsetDb, fresh.measurement.calibOffsetDb);
    EXPECT_EQ(ui.trackStartMode, fresh.trackStartMode);
    EXPECT_EQ(ui.preferredAudioLangs, fresh.preferredAudioLangs);
    EXPECT_EQ(ui.ffmpegFallback, fresh.ffmpegFallback);
    EXPECT_EQ(ui.raiseProcessPriority, fresh.raiseProcessPriority);
    EXPECT_TRUE(ui.applyProcessPriority) << "the priority is handed to the frame body";
    // The folder list as a fresh state has it; the catalogue keeps its own until the plug-in section hands it over.
    EXPECT_EQ(ui.vstScanFolders, fresh.vstScanFolders);
    EXPECT_EQ(vst::PluginCatalog::instance().scanFolders(), catalogueFolders);
    EXPECT_FALSE(ui.receiver.enabled);
    EXPECT_EQ(ui.receiver.name, "");
    EXPECT_EQ(ui.receiver.address, "");
    EXPECT_EQ(ReceiverName(), "Ulvo") << "the receiver's own copy of the name is restored too";
    EXPECT_EQ(ui.recording.folder, "");
    EXPECT_EQ(ui.recording.format, 0);

    EXPECT_FALSE(ui.tipsEnabled);
    EXPECT_TRUE(ui.showBuildTime);
    EXPECT_EQ(ui.displayLatencyOffsetMs, 120.0f);
    EXPECT_EQ(ui.lighting.timeFontSize, 70.0f);
    EXPECT_EQ(ui.subtitleStyle.heightPct, 9.0f);
    EXPECT_FALSE(ui.subtitlesOn);
    EXPECT_EQ(ui.embyServerUrl, "http://127.0.0.1:8096");
    EXPECT_EQ(ui.embyUserName, "pult");
    EXPECT_EQ(ui.embyUserId, "abc");
    EXPECT_EQ(ui.embyMaxBitrateKbps, 8000);
}

TEST_F(SettingsWindow, RestoreDefaultsReturnsToCzech) {
    ui.uiLanguage = 1;
    ui::SetLanguage(1);
    ui.restoreDefaults(nullptr);
    EXPECT_EQ(ui.uiLanguage, 0);
    EXPECT_EQ(ui::CurrentLanguage(), 0);
}

TEST(SettingsCalibration, RunsEndAsTheSignalDecides) {
    struct Case {
        const char* name;
        std::vector<float> levels; // one per frame, frames 0.1 s apart from 0 s
        int status;
        bool offsetChanged;
    };
    auto steady = [](int frames, float level, float wander) {
        std::vector<float> v;
        for (int i = 0; i < frames; ++i)
            v.push_back(level + ((i % 2) ? wander : 0.0f));
        return v;
    };
    const Case cases[] = {
        {"steady tone", steady(51, -20.0f, 0.3f), 1, true},
        {"wandering tone", steady(51, -20.0f, 0.8f), 2, false},
        {"signal lost", {-20, -20, -20, -95}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasurementSettings m;
        m.calibRefDb = 94.0f;
        CalibrationRun run;
        run.running = true;
        run.startTime = 100.0;
        bool changed = false;
        for (size_t i = 0; i < c.levels.size() && run.running; ++i)
            changed |= ui::AdvanceCalibration(run, c.levels[i] > -80.0f, c.levels[i], 100.0 + 0.1 * i, m);
        EXPECT_FALSE(run.running);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(changed, c.offsetChanged);
        if (c.offsetChanged)
            EXPECT_NEAR(m.calibOffsetDb, 94.0f - run.mean, 1e-4);
        else
            EXPECT_EQ(m.calibOffsetDb, 0.0f);
    }
    // Too few frames in the window (a slow frame rate) ends as aborted; so does a run left for over 15 s.
    MeasurementSettings m;
    CalibrationRun slow{.running = true, .startTime = 0.0};
    for (double t : {1.0, 2.0, 3.0, 4.0, 5.0})
        ui::AdvanceCalibration(slow, true, -20.0f, t, m);
    EXPECT_EQ(slow.status, 3);
    EXPECT_EQ(slow.samples, 5);
    CalibrationRun left{.running = true, .startTime = 0.0};
    ui::AdvanceCalibration(left, true, -20.0f, 16.0, m);
    EXPECT_EQ(left.status, 3);
    EXPECT_EQ(m.calibOffsetDb, 0.0f);
}

TEST(SettingsEmbyQuality, PreviewPrefersTheExactPair) {
    int count = 0;
    const ui::EmbyQualityEntry* list = ui::EmbyQualityList(count);
    ASSERT_EQ(count, 43);
    EXPECT_STREQ(list[ui::EmbyQualityPreview(8000, 720)].label, "720p – 8 Mb/s");
    EXPECT_STREQ(list[ui::EmbyQualityPreview(8000, 500)].label, "1080p – 8 Mb/s");
    EXPECT_EQ(ui::EmbyQualityPreview(9999, 0), -1);
    EXPECT_STREQ(list[ui::EmbyQualityPreview(0, 0)].label, "Originál (přímé přehrávání, jde převíjet)");
}

} // namespace
