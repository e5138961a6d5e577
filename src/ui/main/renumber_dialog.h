#pragma once

#include <cstdint>
#include <imgui.h>
#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;

// The renumber dialog: rewrites the leading number of chosen files' names
// with zeros in front, so that every number has as many digits as the
// largest one, shows the planned names with a tick box each, and renames the
// ticked files on disk (within their folders, never over another file).
// Names are UTF-8. UI thread only; one plan and one message for the process.
namespace ui {

struct RenumberEntry {
    int row = -1;            // track index in the playlist
    std::string currentName; // file name as it is
    std::string newName;     // proposal; empty when the name has no leading number
    int64_t leadingNumber = -1;
    bool ticked = false;
    bool conflict = false; // the proposal clashes with another entry's name
};

struct RenumberPlan {
    std::vector<RenumberEntry> entries; // in the order of the rows it was built from
    int digits = 0;                     // digits of the largest number; 0 when none has one
    int numberedCount = 0;              // entries with a leading number
};

// Whether name starts (after blanks and tabs) with a run of 1 to 18 ASCII
// digits; then its value and the text after the digits, unchanged.
bool SplitLeadingNumber(const std::string& name, int64_t& value, std::string& rest);
// The plan for the first min(names, rows) pairs: proposals, conflicts
// (compared without ASCII case) and ticks.
RenumberPlan BuildRenumberPlan(const std::vector<std::string>& names, const std::vector<int>& rows);
// Whether an entry would change: a proposal that differs and clashes with nothing.
bool IsRenumberChangeable(const RenumberEntry& entry);

// Builds the plan for the valid file rows among rows and opens the dialog
// in the popup window, anchored at min..max. The popup closes when the
// playlist leaves the player.
void OpenRenumberDialog(Player& player, Playlist& playlist, AppUiState& ui, const std::vector<int>& rows, ImVec2 min,
                        ImVec2 max);
// The popup's content for one frame.
void DrawRenumberDialog(Playlist& playlist, AppUiState& ui);
// Renames every ticked entry, rebuilds the plan from the names now on disk and
// sets the message (what the rename button does).
void RunRenumber(Playlist& playlist);

// The dialog's plan and message (for the dialog and its tests).
RenumberPlan& CurrentRenumberPlan();
std::string& RenumberMessage();

} // namespace ui
