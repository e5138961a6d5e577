#pragma once

#include "ui/state/app_ui_state.h"

#include <nlohmann/json_fwd.hpp>

// The stored window rectangles with their window flags ("windowGeom") and the
// user's key bindings ("shortcuts") in state.json. Reading is tolerant: a
// missing or mistyped member leaves its field as it was, nothing is logged
// (except the one-time shortcut migration). UI thread (the records belong to
// the interface state).

// The 31 actions in their stored order; 26 and 30 are kept in memory only.
constexpr int kShortcutActionCount = 31;
ShortcutAction& ShortcutActionAt(ShortcutTable& table, int index);
const ShortcutAction& ShortcutActionAt(const ShortcutTable& table, int index);

void ReadWindowRectJson(const nlohmann::json& value, WindowPlacement& rect);
nlohmann::json WriteWindowRectJson(const WindowPlacement& rect);
void ReadWindowGeometryJson(const nlohmann::json& value, WindowGeometry& geometry);
nlohmann::json WriteWindowGeometryJson(const WindowGeometry& geometry);

// One slot. A stored key that names no key of the key table (and is not -1)
// empties the slot, so it never reaches a key lookup.
void ReadKeyShortcutJson(const nlohmann::json& value, KeyShortcut& slot);
nlohmann::json WriteKeyShortcutJson(const KeyShortcut& slot);
// An array of two or more fills both slots; an object fills slot 1 only.
void ReadShortcutSlotsJson(const nlohmann::json& value, ShortcutAction& action);
nlohmann::json WriteShortcutSlotsJson(const ShortcutAction& action);

// Whether a binding in use (key >= 0) of actions 0..29, other than `exclude`
// (-1 for none), equals `binding` in key and all three modifiers.
bool IsShortcutTaken(const ShortcutTable& table, const KeyShortcut& binding, int exclude);
// Moves the old defaults (Ctrl+Shift+V on the video window, Ctrl+Shift+M on
// the output windows) to the current ones and clears a measurement-window
// binding that another action holds; logs the three counts when any is > 0.
void MigrateOldShortcutDefaults(ShortcutTable& table);

// The whole "shortcuts" group; the migration runs when "measureWindow" is absent.
void ReadShortcutsJson(const nlohmann::json& value, ShortcutTable& table);
nlohmann::json WriteShortcutsJson(const ShortcutTable& table);
