// The keyboard shortcuts section: a slot records the chord pressed after its
// button is clicked; a chord another slot holds is reported and only moved on
// "yes"; Escape, modifiers alone and mouse buttons never end up in a slot.

#include "player_fixture.h"
#include "settings_harness.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_shortcuts.h"
#include "ui/tools/settings_window.h"

#include <gtest/gtest.h>

namespace {

namespace k = platform::key;
using settingstest::SectionHarness;

class SettingsShortcuts : public ::testing::Test {
protected:
    SettingsShortcuts() : h([this] { ui::settings::DrawShortcutsSection(state); }) { ui::ResetSettingsWindowState(); }

    // Clicks the button of an entry's slot (table order), which starts the capture.
    void startCapture(int entry, int slot) {
        h.click({"shortcuts_tbl", "#" + std::to_string(entry * 2 + slot), ChordText(entry, slot)});
        ASSERT_EQ(ui::settings::ShortcutCaptureSlot(), entry * 2 + slot);
    }
    std::string ChordText(int entry, int slot) {
        ui::settings::ShortcutEntry entries[ui::settings::kShortcutEntryCount];
        ui::settings::ShortcutEntries(state.shortcuts, entries);
        const ShortcutAction& a = *entries[entry].action;
        return ui::settings::ShortcutChordText(slot == 0 ? a.primary : a.secondary);
    }

    AppUiState state;
    SectionHarness h;
};

TEST_F(SettingsShortcuts, ChordTexts) {
    EXPECT_EQ(ui::settings::ShortcutChordText(KeyShortcut{k::S, true, true, false}), "Ctrl+Shift+S");
    EXPECT_EQ(ui::settings::ShortcutChordText(KeyShortcut{k::F2, false, true, true}), "Shift+Alt+F2");
    EXPECT_EQ(ui::settings::ShortcutChordText(KeyShortcut{k::KeypadMultiply}), "KeypadMultiply");
    EXPECT_EQ(ui::settings::ShortcutChordText(KeyShortcut{-1, true}), "-");
}

// Ctrl pressed alone keeps the slot waiting, as do mouse buttons; Ctrl+Alt+F9 is then stored.
TEST_F(SettingsShortcuts, RecordsAKeyWithItsModifiers) {
    startCapture(2, 1); // "Předchozí", alternative slot
    h.pressKey(k::LeftCtrl, true);
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[1] = true;
    h.frame();
    io.MouseDown[1] = false;
    io.MouseWheel = 1.0f;
    h.frame();
    EXPECT_EQ(ui::settings::ShortcutCaptureSlot(), 5) << "still waiting";
    h.pressKey(k::F9, true, false, true);
    EXPECT_EQ(ui::settings::ShortcutCaptureSlot(), -1);
    const KeyShortcut& b = state.shortcuts.prev.secondary;
    EXPECT_EQ(b.key, k::F9);
    EXPECT_TRUE(b.ctrl);
    EXPECT_FALSE(b.shift);
    EXPECT_TRUE(b.alt);
    EXPECT_FALSE(ui::settings::PendingShortcutConflict().pending);
}

TEST_F(SettingsShortcuts, EscapeCancelsAndIsNeverStored) {
    const KeyShortcut before = state.shortcuts.playPause.primary;
    startCapture(3, 0);
    h.pressKey(k::Escape);
    EXPECT_EQ(ui::settings::ShortcutCaptureSlot(), -1);
    EXPECT_EQ(state.shortcuts.playPause.primary.key, before.key);
    // A second click on a capturing button also ends the capture without a change.
    startCapture(3, 0);
    h.click({"shortcuts_tbl", "#6", "Stiskni..."});
    EXPECT_EQ(ui::settings::ShortcutCaptureSlot(), -1);
    EXPECT_EQ(state.shortcuts.playPause.primary.key, k::Space);
}

// A chord held elsewhere is reported with the other function's name; "yes"
// moves it (the other slot's key goes off, its modifier flags stay), "cancel"
// changes nothing. The chord the slot already holds is stored again silently.
TEST_F(SettingsShortcuts, AChordBoundElsewhereIsReportedAndMovedOnlyOnYes) {
    startCapture(5, 0);     // "Další"
    h.pressKey(k::F, true); // Ctrl+F: "Hledat v playlistu"
    const ui::settings::ShortcutConflict& conflict = ui::settings::PendingShortcutConflict();
    ASSERT_TRUE(conflict.pending);
    EXPECT_EQ(conflict.chord, "Ctrl+F");
    EXPECT_EQ(conflict.otherName, "Hledat v playlistu");
    EXPECT_EQ(state.shortcuts.next.primary.key, -1) << "nothing moves before the answer";

    h.pressKey(k::Escape); // "Zrušit"
    EXPECT_FALSE(ui::settings::PendingShortcutConflict().pending);
    EXPECT_EQ(state.shortcuts.searchPlaylist.primary.key, k::F);
    EXPECT_EQ(state.shortcuts.next.primary.key, -1);

    startCapture(5, 0);
    h.pressKey(k::F, true);
    ASSERT_TRUE(ui::settings::PendingShortcutConflict().pending);
    h.pressKey(k::LeftArrow); // focus "Ano, presunout"
    h.pressKey(k::Enter);
    EXPECT_FALSE(ui::settings::PendingShortcutConflict().pending);
    EXPECT_EQ(state.shortcuts.searchPlaylist.primary.key, -1);
    EXPECT_TRUE(state.shortcuts.searchPlaylist.primary.ctrl);
    EXPECT_EQ(state.shortcuts.next.primary.key, k::F);
    EXPECT_TRUE(state.shortcuts.next.primary.ctrl);

    startCapture(5, 0);
    h.pressKey(k::F, true);
    EXPECT_FALSE(ui::settings::PendingShortcutConflict().pending);
    EXPECT_EQ(state.shortcuts.next.primary.key, k::F);
}

// The hidden output-windows entry takes part in the search: its chord shows
// the popup with an empty name, and moving it clears that hidden slot.
TEST_F(SettingsShortcuts, HiddenEntriesTakePartInTheConflictSearch) {
    startCapture(0, 1);
    h.pressKey(k::V, true, true);
    ASSERT_TRUE(ui::settings::PendingShortcutConflict().pending);
    EXPECT_EQ(ui::settings::PendingShortcutConflict().otherName, "");
    h.pressKey(k::LeftArrow);
    h.pressKey(k::Enter);
    EXPECT_EQ(state.shortcuts.outputWindows.primary.key, -1);
    EXPECT_EQ(state.shortcuts.loadTrack.secondary.key, k::V);
}

TEST_F(SettingsShortcuts, TheClearButtonSwitchesASlotOffAndKeepsItsModifiers) {
    h.click({"shortcuts_tbl", "#38", "x"}); // "Hledat v playlistu", main slot
    EXPECT_EQ(state.shortcuts.searchPlaylist.primary.key, -1);
    EXPECT_TRUE(state.shortcuts.searchPlaylist.primary.ctrl);
}

} // namespace
