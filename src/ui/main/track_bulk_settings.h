#pragma once

#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;

// The bulk settings dialog: sets the start and end cues and the fades of the
// target rows (the selection when it holds two or more rows, else the
// clicked row) at once. Only ticked groups are written, on "Použít"; three
// buttons clear the start, the end or the fades of all targets. The end can
// be given from the track's start or as a time before its end. Times are
// seconds. UI thread only; the dialog state is one for the process.
namespace ui {

struct BulkEditState {
    bool setStart = false, setEnd = false, setFadeIn = false, setFadeOut = false;
    bool endFromEnd = false; // kept across openings
    int startMin = 0, startSec = 0, startCs = 0;
    int endMin = 0, endSec = 0, endCs = 0;
    float fadeInSec = 1.0f, fadeOutSec = 1.0f;
    int fadeInShape = 3, fadeOutShape = 3;
    bool pictureFade = false;
};
BulkEditState& GetBulkEditState();

// Minutes * 60 + seconds + hundredths / 100, negative fields counted as 0.
double FieldsToSeconds(int minutes, int seconds, int hundredths);
// Seconds (negative as 0) rounded to hundredths and split into the three fields.
void SecondsToFields(double t, int& minutes, int& seconds, int& hundredths);
// 0 for an invalid row or a radio item; the playing length for the current
// track when known, else the stored length (at least 0).
double TrackLengthSeconds(const Playlist& playlist, int row);

// Fills the dialog from the clicked row (the end-from-end mode stays) and
// opens it in the popup window at the last drawn item.
void OpenTrackBulkEdit(Player& player, Playlist& playlist, int row, AppUiState& ui);
// The dialog's content for one frame; a row gone invalid closes the popup.
void DrawTrackBulkEdit(Playlist& playlist, AppUiState& ui, int row);

// What the dialog's buttons do to the target rows (invalid ones skipped).
void ApplyBulkEdit(Playlist& playlist, const std::vector<int>& targets, const BulkEditState& state);
void ClearBulkStart(Playlist& playlist, const std::vector<int>& targets);
void ClearBulkEnd(Playlist& playlist, const std::vector<int>& targets);
void ClearBulkFades(Playlist& playlist, const std::vector<int>& targets);

// Three integer fields (minutes 0..999, seconds 0..59, hundredths 0..99)
// under id, with the hint "min : s , setiny".
void TimeInput(const char* id, int& minutes, int& seconds, int& hundredths);
// The fade-shape combo (shapes 0..5; others become 3). True when changed.
bool FadeShapeCombo(const char* id, int& shape);

} // namespace ui
