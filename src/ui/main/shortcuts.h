#pragma once

struct AppUiState;
struct ImGuiIO;
struct ShortcutAction;
class Player;
class Playlist;

// The global keyboard shortcuts: the user's bindings of AppUiState::shortcuts
// turned into actions on the player (transport of the selected playlist,
// volume, loop and shuffle, switching and renaming playlists, the arrow keys in
// the track table) or into requests for the tab bar, the track table and the
// frame body. UI thread only.
namespace ui {

// Called once per frame by every window that reacts to the keys, with that
// window's ImGui context current; tests the keys of that context. Does nothing
// while a text field has the keyboard or a modal popup is open.
void ProcessGlobalShortcuts(Player& player, AppUiState& ui);

// What the program's other windows that take the keys call each frame: the
// shortcuts, then the sampler's keys (HandleSamplerKeys on the sampler of
// MainWindowParts, when there is one), so that the keypad plays the pads from
// whichever of them has the keyboard.
void ProcessShortcutsAndSamplerKeys(Player& player, AppUiState& ui);

// True when one of the two bindings of the action names a key (not -1) that
// was pressed in this frame (key repeat does not count) with exactly the
// binding's Ctrl, Shift and Alt held. The first binding is tested first.
bool BindingPressed(const ImGuiIO& io, const ShortcutAction& action);

// Seeks the playlist's current item 5 s back (direction -1) or forward (+1),
// kept within the item; nothing for no playlist, direction 0, a locked seek, a
// live stream or an item without a length.
void SeekRelative(Playlist* playlist, int direction);

} // namespace ui
