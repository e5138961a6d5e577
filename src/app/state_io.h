#pragma once

#include "state/ui_state_binding.h"

#include <functional>
#include <string>

class Player;
class StateFileWriter;
struct AppUiState;
struct WindowPlacement;
namespace platform {
class GuiWindow;
}
struct FrameContext;
struct StateSnapshot;
struct StateLoadTargets;

// The shell's side of state.json: what of the interface state is stored, and
// the start-up load and the save (the mapping between the interface state and
// the document is in state/ui_state_binding.h). UI thread only, between frames.

// Loads state.json into the player and the interface state; returns the
// playlists created. A damaged file (unreadable, empty, not JSON, no
// playlists, beyond the limits of documents: size, nesting) is renamed to
// "state.json.bad-<date>-<time>" (mode 0600) before anything can overwrite it,
// logged, and ui.stateFileDamagedNotice is set so that the interface tells the
// user once; the last good document (LastGoodStatePath, copied with mode 0600
// at every start that read the file) is loaded instead
// when there is one. Temporary files that a killed write of either file left
// behind are removed first.
int LoadStateIntoApp(Player& player, AppUiState& ui);
// As above for a given path (the rename and the last good copy are beside it).
// With stopRequested, the reading asks it as it goes (see LoadState) and ends
// early once it answers true: then *stopped (when given) is set, the file is
// neither set aside nor copied, and what was read is incomplete, so the
// caller must not save the state in this run.
int LoadStateIntoApp(Player& player, AppUiState& ui, const std::string& path,
                     const std::function<bool()>& stopRequested = {}, bool* stopped = nullptr);
// The copy of the last state document that read well, beside it.
std::string LastGoodStatePath(const std::string& statePath);

// Places the main window as a start finds it: at the stored rectangle (frame included) when that has a size, a
// corner to the left of or above the screen coming back at 100; otherwise with its frame's corner at (100, 100) and
// the frame 1100 x 700, so that the whole window fits a screen of 1280 x 800.
void PlaceMainWindow(platform::GuiWindow& main, const WindowPlacement& stored);

// Applies the temporary document of a settings import (written by
// ImportSettings) to the live settings: the same targets as the start-up load
// except the selected playlist, window geometry, sampler, tab order, lighting
// console (dmx), MIDI, the tooltip switches and three diagnostics switches,
// which stay as they are on this machine, and the mix racks' plug-ins, which
// it leaves alone. Creates no playlist. The caller
// deletes the file and applies language and priority afterwards.
void ApplyImportedSettings(Player& player, AppUiState& ui, const std::string& path);

// Puts the loaded interface language and process priority into effect, after
// the start-up load and after a settings import: a language other than Czech
// (0) or English (1) counts as Czech and is stored back; the main thread runs
// raised or at normal priority as raiseProcessPriority says (a refusal by the
// system is logged and changes nothing else).
void ApplyLanguageAndPriority(AppUiState& ui);

// Saves the state and returns when the file is written (exit save, before a
// settings export). When windows are given, the stored window rectangles and
// flags are refreshed from the live windows first, and when they have a state
// writer the file is written through it (writeNow: after its running write,
// and instead of an older autosave still waiting). False when state.json
// could not be written: the old file stays, the reason is logged, and a
// caller that wants to copy the file must not use it as current.
bool SaveAppState(Player& player, AppUiState& ui, const FrameContext* windows = nullptr);
bool SaveAppState(Player& player, AppUiState& ui, const std::string& path, const FrameContext* windows = nullptr);

// The autosave: takes the state as SaveAppState does (records only: the
// settings, the playlists without their tracks, and copies of the tracks that
// changed since the last save) and hands it to writer, returning without
// waiting for the document's text or the disk; the writer makes the text,
// finds the state file and writes it, and logs a failure.
void AutosaveAppState(Player& player, AppUiState& ui, StateFileWriter& writer, const FrameContext* windows = nullptr);
