#pragma once

#include <functional>
#include <imgui.h>
#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;

// The standard player of one playlist: the waveform seek strip with its
// zoomed view, play-head and hover labels and the picture and radio notes; the
// seek slider with its lock; the volume fader; and the transport and mode
// buttons whose right clicks open the option popups (player_pane_popups.h).
// Every effect goes into the playlist, its tracks, its engine and the
// interface state. Positions and lengths are seconds, view bounds fractions
// of the track length. UI thread only, inside an ImGui frame.
namespace ui {

// The volume fader spans -40..0 dB with silence at its left end.
// Gain (linear) to fader position 0..1, and back.
float GainToFader(float gain);
float FaderToGain(float fader);

// A horizontal fader of the given size at the cursor over *value (0..1).
// A double click sets *resetValue (when given) and keeps the value there
// until the button is released. True when it changed the value this frame.
bool MetalSlider(const char* id, float* value, ImVec2 size, const float* resetValue);

// When the item drawn last is hovered and the right button was released this
// frame, opens content in the popup window anchored at that item.
void RightClickPopup(AppUiState& ui, std::function<void()> content);

// True when an ImGui context exists and a modal popup is open in it.
bool IsModalPopupOpen();

// What a playlist's own video offers to click seeking. A video answers only
// for the playlist it plays: keyframeBefore gives the time of its key frame
// at or before the given time (negative when none), setSeekSnapped tells it
// whether the next seek was snapped to a key frame. The defaults answer "no
// video" and do nothing.
struct PlaylistVideoSeek {
    std::function<double(const Playlist& playlist, double seconds)> keyframeBefore;
    std::function<void(const Playlist& playlist, bool snapped)> setSeekSnapped;
};
PlaylistVideoSeek& GetPlaylistVideoSeek();
// Puts the defaults back (tests).
void ResetPlaylistVideoSeek();

// Where a click on target seeks: to the key frame when there is one (>= 0)
// at most 15 s and 30 screen pixels before the target (secondsPerPixel > 0),
// else to the target itself. *snapped tells which.
double SnapSeekToKeyframe(double target, double keyframe, double secondsPerPixel, bool* snapped);

// Left edge of a label box of the given width beside the line at x on the
// strip: 7 px right of it, or ending 7 px left of it when it would pass the
// strip's right edge, and never left of the strip's left + 1.
float WaveLabelLeft(float x, float width, float areaLeft, float areaRight);

// One frame of the pane for a playlist of the player (never null).
void DrawPlayerPane(Playlist* playlist, Player& player, AppUiState& ui);

// Where the last DrawPlayerPane put its controls (screen pixels), for tests.
struct PlayerPaneLayout {
    ImVec2 waveMin, waveMax, seekMin, seekMax, volumeMin, volumeMax, splitterMin, splitterMax, measureMin, measureMax;
    bool seekSliderShown = false;
    std::string percentText;
    struct Button {
        std::string id;
        ImVec2 min, max;
    };
    std::vector<Button> buttons;
    const Button* find(const std::string& id) const;
};
const PlayerPaneLayout& LastPlayerPaneLayout();

} // namespace ui
