#pragma once

#include "platform/gui_window.h"
#include "ui/state/app_ui_state.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct FrameContext;

// Tool windows as operating-system windows. Every tool window of the player
// is its own GuiWindow held by a slot of the FrameContext (empty while the
// window is closed). The interface never creates or destroys them: it sets
// or clears an open flag (or a one-shot request) in AppUiState, and the frame
// body compares the flags with the slots every pass, walking one table:
// a window whose flag went off or whose close button was used is destroyed
// (its placement saved first where the table says so), a window that stays
// open is drawn, and a window whose flag is on and whose slot is empty is
// created at its stored placement (kept on a monitor that exists).
// Windows created in a pass are drawn from the next pass on.
//
// The same table of slots is what start-up, the frame body and shutdown
// walk (caption colours, frame pacing, finish mode, destruction), so adding
// a window is one row here. UI thread only.

// How a kind of tool window is made.
struct ToolWindowSpec {
    const char* stepName = nullptr;   // timing names of the window; null keeps "okno"
    const char* fixedTitle = nullptr; // the whole title; null builds it from czechTitle
    const char* czechTitle = nullptr; // translated and put after "Ulvo — "
    int defaultWidth = 640, defaultHeight = 480;
    int minWidth = 0, minHeight = 0; // a stored size below these is raised
    bool alwaysDefaultSize = false;  // the stored size is not used
    bool usesPlacement = true;       // false: no stored placement at all
    bool brandFonts = false;
    bool onSecondMonitor = false; // default size and place on a monitor other than the main window's
};

// "Ulvo — " + the translated Czech title, + ": " + name when name is not empty.
std::string ToolWindowTitle(const char* czechTitle, const std::string& name);

// "Ulvo — Emby  v1.0.0", with " (" + the build date + ")" when withBuildDate
// and the date is known.
std::string EmbyWindowTitle(const std::string& text, bool withBuildDate);

// Creates the window visible with its kind's title and size at the stored
// placement (x and y both >= 0), kept on a monitor that exists; without one,
// beside the main window (ToolWindowPlaceBesideMain, with the main window's
// top mainTransportHeight pixels as the band it keeps clear); then the dark
// style, the default palette and the fonts in its context. main is the main
// window (for the monitor choice and the place), may be null. False when the
// window cannot be created.
// A rectangle on the screen (pixels).
struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScreenRect&) const = default;
};

// openTools: the outer rectangles of the tool windows already open, which a window placed beside the main window
// does not cover whole (ToolWindowClearOfOthers).
bool CreateToolWindow(platform::GuiWindow& window, const ToolWindowSpec& spec, const WindowPlacement* placement,
                      platform::GuiWindow* main, const std::string& titleName = {}, int mainTransportHeight = 0,
                      const std::vector<ScreenRect>& openTools = {});

// Where a tool window of outer size w x h goes when it has no stored place,
// as outer rectangles in screen pixels: beside the main window m within the
// work area a, 8 pixels apart, right of it where it fits, else left of it,
// top-aligned with m (moved up only as far as the work area needs). With no
// room on either side it goes under the transport band (the top `transport`
// pixels of m, the controls of the show, which it never covers while the work
// area leaves room), at the edge of the work area on the roomier side of m,
// its height cut to what is left below the band but not below minHeight.
ScreenRect ToolWindowPlaceBesideMain(ScreenRect m, int transport, ScreenRect a, int w, int h, int minHeight);

// The place moved on, 32 pixels right and down at a time, while its corner lies within 32 pixels of an open tool
// window's: two windows opened one after the other each keep their title bar in sight instead of one hiding the
// other. It stays within the work area a: it steps left instead of right where the right edge would leave it, and
// its height is cut at the bottom of a, not below minHeight (where that leaves no room it stops moving down).
ScreenRect ToolWindowClearOfOthers(ScreenRect place, ScreenRect a, const std::vector<ScreenRect>& open, int minHeight);

// The window's outer rectangle into out; nothing for a null, minimised or
// maximised window.
void SaveWindowPlacement(const platform::GuiWindow* window, WindowPlacement& out);

using WindowSlot = std::unique_ptr<platform::GuiWindow> FrameContext::*;

// One kind of tool window: its slot, what opens and closes it, and what it shows.
struct ToolWindowKind {
    const char* label = nullptr; // DrawGuarded label, log name
    WindowSlot slot = nullptr;
    int group = 1;                           // 1: right after the main window; 2: at the end of the pass
    int requestGroup = 0;                    // the group openRequest is taken in; 0: the window's own
    bool AppUiState::*openFlag = nullptr;    // open while set; null: opened by openRequest
    bool AppUiState::*openRequest = nullptr; // one-shot: opens (and sets openFlag), or brings an open window forward
    WindowPlacement WindowGeometry::*placement = nullptr; // stored rectangle, null: none
    bool savePlacementOnClose = false;
    ToolWindowSpec spec;
    void (*body)(FrameContext&) = nullptr;             // content; null while the program has none (not opened)
    void (*onClose)(FrameContext&) = nullptr;          // more to undo when it closes
    std::string (*title)(const AppUiState&) = nullptr; // a title made from the state, instead of the kind's own
    // Windows that show one thing named by an id (a rack): open while the id is 0 or more, made anew when it
    // changes, titled by contextTitle; onUserClose runs when the user closed the window (or it could not be made).
    int (*openId)(const AppUiState&) = nullptr;
    std::string (*contextTitle)(FrameContext&) = nullptr;
    void (*onUserClose)(AppUiState&) = nullptr;
};

// The program's tool windows.
std::span<const ToolWindowKind> ProgramToolWindows();

// The open-flag logic for the kinds of one group (see the top of this file).
void RunToolWindowSlots(FrameContext& ctx, std::span<const ToolWindowKind> kinds, int group);

// Every window slot of the FrameContext with its role: the list the
// walks of start-up, frame body and shutdown go over.
enum class SlotRole { PlaylistWindow, ToolWindow, Popup, Picture };
struct WindowSlotEntry {
    WindowSlot slot;
    SlotRole role;
};
std::span<const WindowSlotEntry> AllWindowSlots();
// Calls fn for each slot that holds a window.
void ForEachOpenWindow(FrameContext& ctx, const std::function<void(platform::GuiWindow&, SlotRole)>& fn);
// The tool window that has the keyboard (the one the user works in), else the main window: the owner of what the
// user opens from there.
platform::GuiWindow& KeyboardWindow(FrameContext& ctx);

// The group a kind's open request is taken in: its requestGroup, else its own.
int RequestGroup(const ToolWindowKind& kind);

// The height the sampler pad settings window grows to: the wanted content
// height rounded, limited to the work area's height less 80 when that limit
// is above 200; 0 when the window need not grow (it never shrinks here).
int SamplerPadGrowHeight(float wanted, int workAreaHeight, int clientHeight);

// The requests of tool windows that exist, taken after the windows of their
// group: the lighting window's maximise toggle (group 1), the sampler pad
// settings window's raise and growth (group 2).
void CarryOutToolWindowRequests(FrameContext& ctx, int group);

// Draws every window once without running a pass: the main window, the
// detached playlist and the tool windows that exist. The live-render
// callback of every window (redrawing while a modal loop such as a dialog
// runs). Neither pumps events nor carries out requests.
void RenderAllWindowsLive(FrameContext& ctx);

// Destroys every window of the slots (tool windows with their placement
// saved first). For shutdown, and for a rebuild of the interface, which
// then lets the open flags create them again in the next pass.
void DestroyAllToolWindows(FrameContext& ctx);
