#include "platform/key_codes.h"
#include "state/window_shortcut_settings.h"
#include "support/parse_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace k = platform::key;

bool Same(const KeyShortcut& a, const KeyShortcut& b) {
    return a.key == b.key && a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt;
}

TEST(WindowGeometrySettings, MembersAreReadOneByOne) {
    WindowGeometry g;
    g.main = WindowPlacement{5, 6, 700, 500};
    ReadWindowGeometryJson(testsupport::ParseJson(R"({"main": {"w": 900, "x": "left"}, "emby": 3, "trayIcon": true,
                                          "playlistVisible": 0, "settings": {"x": 1, "y": 2, "w": 3, "h": 4}})"),
                           g);
    EXPECT_EQ(g.main.x, 5);
    EXPECT_EQ(g.main.w, 900);
    EXPECT_EQ(g.main.h, 500);
    EXPECT_EQ(g.emby.x, -1);
    EXPECT_EQ(g.settings.h, 4);
    EXPECT_TRUE(g.trayIcon);
    EXPECT_TRUE(g.playlistVisible);
}

TEST(ShortcutSettings, SlotsAreReadTolerantly) {
    struct Case {
        const char* value;
        KeyShortcut primary, secondary;
    } cases[] = {
        {R"([{"key": 524}])", {k::KeypadMultiply}, {}},
        {R"({"key": 524})", {k::Space}, {}},
        {R"([{"key": 546, "ctrl": true}, {"key": 573, "shift": true}, {"key": 1}])",
         {k::A, true},
         {k::F2, false, true}},
        {R"([5, {"key": 513}])", {k::KeypadMultiply}, {k::LeftArrow}},
        {R"("F5")", {k::KeypadMultiply}, {}},
        // A number that names no key never reaches a key lookup.
        {R"([{"key": 77}, {"key": 9999, "ctrl": true}])", {}, {}},
        {R"([{"key": -1}, {"key": 628}])", {}, {k::KeypadEqual}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ShortcutTable table;
        ReadShortcutsJson(json{{"loadTrack", testsupport::ParseJson(c.value)}, {"measureWindow", json::array()}}, table);
        EXPECT_TRUE(Same(table.loadTrack.primary, c.primary));
        EXPECT_TRUE(Same(table.loadTrack.secondary, c.secondary));
    }
}

TEST(ShortcutSettings, WrittenTableHoldsTheStoredActionsOnly) {
    ShortcutTable table;
    table.outputWindows.primary = KeyShortcut{k::F1};
    const json out = WriteShortcutsJson(table);
    EXPECT_EQ(out.size(), 30u);
    EXPECT_EQ(out["playPause"][0], (json{{"key", 524}, {"ctrl", false}, {"shift", false}, {"alt", false}}));
    EXPECT_EQ(out["playPause"][1], (json{{"key", -1}, {"ctrl", false}, {"shift", false}, {"alt", false}}));
    EXPECT_EQ(out.dump().find("572"), std::string::npos); // F1 of the unstored action
    ShortcutTable back;
    back.outputWindows.primary = KeyShortcut{k::F2};
    ReadShortcutsJson(out, back);
    EXPECT_EQ(back.outputWindows.primary.key, k::F2);
    EXPECT_EQ(WriteShortcutsJson(back), out);
}

// Tables saved before the measurement window existed carry the old defaults:
// Ctrl+Shift+V on the video window and Ctrl+Shift+M on the output windows.
TEST(ShortcutSettings, OldDefaultBindingsAreMigrated) {
    const json ctrlShiftV = {{"key", k::V}, {"ctrl", true}, {"shift", true}, {"alt", false}};
    const json ctrlShiftM = {{"key", k::M}, {"ctrl", true}, {"shift", true}, {"alt", false}};
    const json plainV = {{"key", k::V}, {"ctrl", false}, {"shift", false}, {"alt", false}};
    const json empty = {{"key", -1}, {"ctrl", false}, {"shift", false}, {"alt", false}};
    struct Case {
        const char* name;
        json document;
        bool oldOutputsInMemory;
        KeyShortcut video, outputs, measure;
    } cases[] = {
        {"old table: the video window moves to plain V",
         {{"videoWindow", {ctrlShiftV, empty}}},
         false,
         {k::V},
         {k::V, true, true},
         {k::M, true, true}},
        {"measureWindow present: no migration",
         {{"videoWindow", {ctrlShiftV, empty}}, {"measureWindow", {ctrlShiftM, empty}}},
         false,
         {k::V, true, true},
         {k::V, true, true},
         {k::M, true, true}},
        {"plain V taken elsewhere: the video window keeps Ctrl+Shift+V",
         {{"videoWindow", {ctrlShiftV, empty}}, {"loop", {plainV, empty}}},
         false,
         {k::V, true, true},
         {k::V, true, true},
         {k::M, true, true}},
        {"another action holds Ctrl+Shift+M: the measurement window gives it up",
         {{"videoWindow", {ctrlShiftV, empty}}, {"stop", {ctrlShiftM, empty}}},
         false,
         {k::V},
         {k::V, true, true},
         {}},
        {"the output windows' old Ctrl+Shift+M follows to the freed Ctrl+Shift+V",
         {{"videoWindow", {ctrlShiftV, empty}}},
         true,
         {k::V},
         {k::V, true, true},
         {k::M, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutTable table;
        if (c.oldOutputsInMemory) table.outputWindows.primary = KeyShortcut{k::M, true, true};
        ReadShortcutsJson(c.document, table);
        EXPECT_TRUE(Same(table.videoWindow.primary, c.video)) << table.videoWindow.primary.key;
        EXPECT_TRUE(Same(table.outputWindows.primary, c.outputs)) << table.outputWindows.primary.key;
        EXPECT_TRUE(Same(table.measureWindow.primary, c.measure)) << table.measureWindow.primary.key;
        EXPECT_EQ(table.videoWindow.secondary.key, -1);
    }
}

TEST(ShortcutSettings, TakenLooksAtTheFirstThirtyActions) {
    ShortcutTable table;
    EXPECT_TRUE(IsShortcutTaken(table, KeyShortcut{k::Space}, -1));
    EXPECT_FALSE(IsShortcutTaken(table, KeyShortcut{k::Space}, 3));
    EXPECT_FALSE(IsShortcutTaken(table, KeyShortcut{k::Space, true}, -1));
    EXPECT_FALSE(IsShortcutTaken(table, KeyShortcut{k::K, true, true}, -1)); // action 30
    EXPECT_FALSE(IsShortcutTaken(table, KeyShortcut{-1}, -1));
}

} // namespace
