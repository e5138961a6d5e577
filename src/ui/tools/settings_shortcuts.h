#pragma once

#include <string>

struct KeyShortcut;
struct ShortcutAction;
struct ShortcutTable;
struct AppUiState;

// The keyboard shortcuts section: every configurable function with its two
// slots, each set by clicking its button and pressing the chord. A chord that
// another slot holds is not taken silently: a popup offers to move it.
// UI thread only.
namespace ui::settings {

// One function of the section's table: its Czech name (empty for the two
// functions that have no row but still take part in the conflict search) and
// its two slots.
struct ShortcutEntry {
    const char* name;
    ShortcutAction* action;
};
constexpr int kShortcutEntryCount = 29;
// The 29 entries in table order, pointing into shortcuts.
void ShortcutEntries(ShortcutTable& shortcuts, ShortcutEntry (&entries)[kShortcutEntryCount]);

// "Ctrl+Shift+S"; "-" for a slot that is off.
std::string ShortcutChordText(const KeyShortcut& binding);

// The slot waiting for a key: entry * 2 + slot, -1 when none. While it is
// not -1 the settings window does not carry out global shortcuts.
int ShortcutCaptureSlot();

// The conflict waiting for an answer in the popup, if any.
struct ShortcutConflict {
    bool pending = false;
    int entry = -1, slot = -1;           // the slot being edited
    int otherEntry = -1, otherSlot = -1; // the slot that holds the chord
    std::string chord, otherName;
};
const ShortcutConflict& PendingShortcutConflict();

} // namespace ui::settings
