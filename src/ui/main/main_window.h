#pragma once

#include <functional>
#include <imgui.h>
#include <memory>
#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;
namespace audio {
class Sampler;
}
namespace platform {
class GuiWindow;
struct PendingFileDrop;
} // namespace platform

namespace ui {

struct SkinDocument;

// What the main window knows of a loaded skin: its declared canvas and the
// boxes of its elements (x, y, w, h in skin pixels), and the document itself
// for the renderer (null when the reader gave only the boxes).
struct MainWindowSkin {
    float width = 0.0f, height = 0.0f;
    std::vector<ImVec4> elements;
    std::shared_ptr<const SkinDocument> document;
};

// The parts of the main window that other subsystems draw. Each member has a
// default that draws a clearly named placeholder area until its subsystem
// lands (top bar, player pane, sampler strip, tab bar, track table, skin
// reader and renderer); tests replace members to watch what the frame does.
// UI thread only.
struct MainWindowParts {
    std::function<void(Player&, AppUiState&)> topBar;
    std::function<void(Player&, AppUiState&, int playlist)> playerPane;
    std::function<void(Player&, AppUiState&)> samplerStrip;
    // Draws the tab bar; returns the playlist whose tracks are shown, -1 none.
    std::function<int(Player&, AppUiState&)> playlistTabs;
    std::function<void(Player&, AppUiState&, int playlist, platform::PendingFileDrop* drop)> tracksPane;
    // Reads a skin file; false when it cannot be read.
    std::function<bool(const std::string& path, MainWindowSkin& skin)> loadSkin;
    std::function<void(const MainWindowSkin& skin, ImVec2 screenPos)> renderSkin;
    // Whether the player is the foreground program (the inactive overlay).
    std::function<bool()> isForeground;
    // Whether the selected index names a playlist of the player.
    std::function<bool(Player&, int index)> hasPlaylist;
    // What the title counts: the recorder's sample rate (0 when not known) and
    // the plug-in loads waiting or running over all playlists.
    std::function<void(Player&, int& recorderRate, int& pluginLoads)> titleCounts;
    // The process's sampler (its strip and keypad keys), null when there is none.
    std::function<audio::Sampler*()> sampler;
    // Ticks the measurement service, first thing in every frame of the window.
    std::function<void()> tickMeasurement;
};

// The process-wide parts table, filled with the placeholders on first use.
MainWindowParts& GetMainWindowParts();
// Puts every member back to its placeholder (tests).
void ResetMainWindowParts();

// Where the last frame of the main window put its areas (screen pixels of the
// main window's ImGui context), for the window tests.
struct MainWindowLayout {
    bool fullWindowSkin = false;
    bool docked = false;
    bool inactiveOverlayDrawn = false;
    bool graphiteHeader = false;
    ImVec2 headerMin, headerMax; // everything above the player area
    ImVec2 playerMin, playerMax; // the player child
    ImVec2 bottomMin, bottomMax; // the playlist child (docked only)
    ImVec2 skinCanvas;           // canvas of the active skin, 0 x 0 without one
    std::string title;           // the window title built this frame
    // The areas stay where they are in the next frame: no height measured in this frame moves them. A frame that
    // is not settled shows the player area at the height it had before its content was measured.
    bool settled = true;
};
const MainWindowLayout& LastMainWindowLayout();

// One frame of the main window's content, with the main window's ImGui frame
// open: Graphite header, top bar, the player area (player pane or skin), the
// sampler strip and, docked, the drag handle, tab bar and track table; or the
// skin alone in the skinned full-window mode. Slow work is left as requests
// in the interface state. UI thread only.
void DrawMainWindow(Player& player, AppUiState& ui, platform::GuiWindow& window);

// One frame of the detached playlist window: tab bar and track table.
void DrawPlaylistWindow(Player& player, AppUiState& ui, platform::GuiWindow& window);

// Makes the playlist the selected one (asking the tab bar to show its tab)
// and the track its cursor row, scrolled into view. Nothing for a playlist
// the player does not hold; a track out of range leaves no cursor.
void JumpToTrack(Player& player, AppUiState& ui, Playlist* playlist, int track);

// The red "window not active" panel over a rectangle; drawn only when
// inactive is set.
void DrawInactiveOverlay(ImVec2 min, ImVec2 max, bool inactive);

// The window title: "Ulvo v<version>", build date, processor and memory, free
// recording space and the plug-in loading note, as the settings ask.
std::string BuildMainWindowTitle(const AppUiState& ui, const std::string& version, const std::string& buildDate,
                                 float cpuPercent, double ramMb, bool haveFreeSpace, uint64_t freeBytes,
                                 int recorderRate, int pluginLoads);

} // namespace ui
