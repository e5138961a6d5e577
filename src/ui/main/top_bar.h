#pragma once

#include <cstdint>
#include <imgui.h>
#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;

// The band at the top of the main window: the playing time and the scrolling
// name of the playlist that plays, the clock, the record, help and settings
// buttons, the names of the parallel playlists' tracks, and the three modal
// confirmations (start/stop recording, quit while recording, quit while
// playing) whose "ask" members the frame body sets. Sizes are pixels, times
// seconds. Everything here runs on the UI thread inside an ImGui frame.
namespace ui {

// What the bar shows of the recorder. A default value means "not recording,
// no warning".
struct RecorderStatus {
    bool recording = false;
    int sampleRate = 0; // 0: not known, estimates use 48000
    std::string folder; // folder of the running recording
    double recordedSeconds = 0;
    bool warning = false;      // the last recording had a fault
    bool inputStopped = false; // the input stopped delivering sound
    bool diskWriteFailed = false;
    uint64_t droppedBlocks = 0; // blocks the disk could not keep up with
};

// max(a - b, 0) + the style's vertical item spacing: how much the first row
// outgrows a row of height b.
float TopBarExtraHeight(float a, float b);
// Colour of the drawn gear and help buttons: grey shades without a colour,
// else the colour lightened (held), as it is (hovered) or darkened; opaque.
ImU32 TopButtonColor(ImU32 colour, bool hovered, bool held);
// Drawn square buttons of side s at the cursor; true when clicked.
bool GearButton(const char* id, float side, ImU32 colour);
bool HelpButton(const char* id, float side, ImU32 colour);
bool RecButton(const char* id, float side, bool recording);

// One line of text in the current font, width pixels wide; a text wider than
// that rests 1.5 s at its start and then scrolls left at 30 px/s in a loop.
// Its state lives in the window's storage and resets when the text changes.
void MarqueeText(const char* id, const std::string& text, float width, ImVec4 colour);
// One frame of a marquee's scroll: offset (px) and hold time (s) for a text
// whose cycle (text width plus six spaces) is given; dt is clamped to 0..0.1.
void MarqueeAdvance(float& offset, float& hold, float cycle, float dt);

// Continues on the same line with the cursor x at window width - margin -
// width and the cursor y raised by rise.
void PlaceAtRightEdge(float margin, float width, float rise);

// The playlist whose time the bar shows: the first playing playlist that is
// not parallel, else the selected one (null when there is none).
Playlist* TopBarShownPlaylist(Player& player, const AppUiState& ui);
// Whether the clock moves to the second row for these sizes.
bool TopClockInSecondRow(const AppUiState& ui, float itemSpacingY);
// Tooltip of the record button: the first warning that applies, else the
// running time or the idle hint (translated).
std::string RecordButtonTooltip(const RecorderStatus& recorder);

// The lines of the recording start confirmation: channels and format, the
// folder, a warning without armed channels, and, when the folder's free
// space is known, how long it lasts and when each channel's file is split.
struct ConfirmationLine {
    enum Kind { kNormal, kDisabled, kWarning };
    std::string text;
    Kind kind = kNormal;
};
std::vector<ConfirmationLine> RecordStartLines(const AppUiState& ui, const RecorderStatus& recorder,
                                               bool freeSpaceKnown, uint64_t freeBytes);

// Both rows and the confirmations.
void DrawTopBar(Player& player, AppUiState& ui, const RecorderStatus& recorder);
// The three modal confirmations alone (part of DrawTopBar).
void DrawTopBarConfirmations(AppUiState& ui, const RecorderStatus& recorder);

// Where the last DrawTopBar put its pieces (screen pixels), for tests.
struct TopBarLayout {
    std::string timeMain, timeFraction, timeTail, trackName;
    ImVec2 timeMin, timeMax, nameMin, nameMax, recMin, recMax, helpMin, helpMax, gearMin, gearMax;
    bool clockInSecondRow = false;
    struct Name {
        int playlist;
        std::string text;
        ImVec2 min, max;
    };
    std::vector<Name> parallelNames;
};
const TopBarLayout& LastTopBarLayout();

} // namespace ui
