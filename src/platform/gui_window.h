#pragma once

#include "platform/draw_batches.h"
#include "platform/frame_diff.h"
#include "platform/frame_pacer.h"
#include "platform/imgui_input.h"
#include "platform/plain_colour_program.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <imgui.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace platform {

// Files last dropped on a window; filled by the event pump, taken by the
// track table. UI thread only.
struct PendingFileDrop {
    std::vector<std::string> paths; // UTF-8, in the order they arrived; a new drop replaces the list
    int dropY = 0;                  // drop point, client coordinates
    bool pending = false;           // a drop with at least one path waits to be taken
    bool dragOver = false;          // files are being dragged over the window now
    int x = 0, y = 0;               // pointer during the drag and the drop point
};

// One operating-system window of the player with everything needed to draw
// Dear ImGui into it: its own SDL window, its own OpenGL 3.3 context (all
// contexts share one share group, so textures move between windows) and its
// own ImGui context with the OpenGL3 renderer. Each window can be created,
// rebuilt and destroyed on its own.
//
// Threading: UI thread only. Failure convention: create/createPopup return
// false and leave the object destroyable; beginFrame returns false when
// nothing may be drawn this pass.
class GuiWindow {
public:
    // Requests and settings the event pump and the frame body exchange.
    bool fullWindowToggleRequested = false;
    std::function<void()> liveRender; // redraws all windows from inside a modal loop (dialogs)
    std::function<void()> dragRender;
    // Called after the frame was rendered into the back buffer and before it is shown (the buffer can be read back).
    std::function<void()> afterRender;
    // Sizing rules, applied after the window manager moved or resized the
    // window: lockHeight keeps the height (only the width follows the user),
    // aspectRatio (width / height, 0 = free) keeps the client's proportions,
    // minTrack* are the smallest size; a window with a dockAnchor that the
    // user drags (the left button held while it moves) from elsewhere to the
    // anchor and lets go with its top edge near the anchor's bottom edge sets
    // dockRequested. Being placed there (by the program or the window manager)
    // does not.
    bool lockHeight = false;
    float aspectRatio = 0.0f;
    bool stretchDuringLiveResize = false;
    int minTrackWidth = 0, minTrackHeight = 0;
    bool minimizeToTray = false;
    bool minimizedEvent = false;
    bool showExistingRequested = false;
    bool trayShowRequested = false;
    bool trayMenuRequested = false;
    bool taskbarCreated = false;
    bool acceptsShowExisting = false; // the main window: also takes the process-wide quit request
    // The window whose keyboard this one borrows: it gets the keyboard back
    // when this window hides or goes while it has it (the main window for the
    // popup and the tool windows).
    GuiWindow* focusOwner = nullptr;
    // Without a window manager nobody hands out the keyboard: a window with
    // this flag takes it itself when it is mapped (the main window, the tool
    // windows), and any of our windows takes it when clicked.
    bool takesFocusWhenMapped = true;
    GuiWindow* dockAnchor = nullptr;
    bool dockRequested = false;
    PendingFileDrop drop;

    SDL_Window* window = nullptr;
    void* glContext = nullptr;
    ImGuiContext* imguiContext = nullptr;
    uint32_t pendingWidth = 0, pendingHeight = 0;
    bool closeRequested = false;
    char beginFrameStep[64] = "okno: beginFrame";
    char renderStep[64] = "okno: Render";
    char presentStep[64] = "okno: Present";
    bool deviceLost = false;
    bool ready = false;
    bool inFrame = false;
    bool isPopup = false;
    bool textFieldActive = false; // a text field had the keyboard in the last frame
    bool pacesFrames = true;      // presents with vsync and waits for it; one window per pass
    bool borderless = false;
    bool fullWindow = false;
    int restoreX = 0, restoreY = 0, restoreW = 0, restoreH = 0;
    bool keepBottomPixel = false;
    int captionColorKey = -1, captionTextKey = -1, captionDark = -1;
    std::string title;

    GuiWindow();
    ~GuiWindow();
    GuiWindow(const GuiWindow&) = delete;
    GuiWindow& operator=(const GuiWindow&) = delete;

    static std::unique_ptr<GuiWindow> Make() { return std::make_unique<GuiWindow>(); }

    // Top-level window at (100, 100) with the given outer size; shown when show is set.
    bool create(const std::string& titleUtf8, int width, int height, bool show);
    // Borderless popup owned by owner, not shown.
    bool createPopup(GuiWindow* owner, int x, int y, int width, int height);
    // Begins the ImGui frame of this window's context. The context's
    // io.UserData points at its GuiWindow for the life of the window.
    // takeInput false: the frame is the one before drawn again (discardFrame), and the input waiting stays for the
    // frame that will be shown.
    bool beginFrame(bool takeInput = true);
    // Renders and presents the frame, unless it would show exactly what the
    // window shows already: the same draw lists, the same size and clear
    // colour, no texture uploaded since (TextureUploads), no afterRender, and
    // no window-system event that may have spoilt the shown picture (exposed,
    // resized, shown, restored). Such a frame costs no GL work and no
    // present; a pacing window still waits out the frame's time.
    void endFrame(const float clearColor[4]);
    // Ends the frame without drawing or showing it: its layout moved once measured, so its picture would show
    // things where the next frame no longer has them. The window keeps showing (and naming the texts of) the
    // frame shown before; the caller draws the frame again at once.
    void discardFrame();
    // Frames rendered and presented, and frames left out as unchanged.
    uint64_t framesPresented() const { return framesPresented_; }
    uint64_t framesUnchanged() const { return framesUnchanged_; }
    // Of the frames presented, those that drew only the parts that changed.
    uint64_t framesPartial() const { return partialFrames_; }
    // Of those, the frames that moved a scrolled list's picture in place instead of drawing it again.
    uint64_t framesMoved() const { return movedFrames_; }
    // Parts drawn from an opaque fill up, without what lies under it.
    uint64_t partsCovered() const { return coveredParts_; }
    // Draws of fills made by their colour alone, without the font atlas's white texel.
    uint64_t plainColourDraws() const { return plainDraws_; }
    // The next frame is presented even when unchanged.
    void invalidate() { forcePresent_ = true; }
    void makeCurrent();
    // Between frames only: lets change add fonts to this window's font atlas, then rebuilds the atlas and its
    // texture. False inside a frame or without a window.
    bool changeFonts(const std::function<void(ImFontAtlas&)>& change);
    // Safe to call twice and on a never-created object.
    void destroy();

    void setTitle(const std::string& utf8);
    void setStepNames(const char* name);
    void setClientSize(int width, int height);
    // Title-bar colours (0..1 RGB). X11 window managers draw their own
    // captions, so only the change detection runs.
    void setCaptionColors(const ImVec4& titleBar, const ImVec4& titleBarText);
    void setBorderless(bool on);
    // Keeps the window above the others (asks the window manager); repeated calls with the same value do nothing.
    void setAlwaysOnTop(bool on);
    void toggleFullWindow();
    void showIfHidden();
    void showNoActivate();
    // handBackKeyboard: the window whose keyboard this one borrows (focusOwner) gets it back; false when this window
    // is shown again at once (the popup taking new content).
    void hide(bool handBackKeyboard = true);
    void minimize();
    bool isVisible() const;
    bool isMinimized() const;
    bool isMaximized() const;
    bool hasFocus() const; // the window has the keyboard (the program is in front)
    void maximize();
    // Shows, restores and raises the window (the "show" of the tray and of a second start).
    void restore();
    // Brings the window to the front and gives it the keyboard.
    void raise();
    // Asks for the keyboard the way the desktop expects it: through the
    // window manager (_NET_ACTIVE_WINDOW, stamped with the time of the user's
    // last input) when one runs, else by setting the input focus directly
    // once the window is mapped.
    void activate();
    uint32_t windowId() const;
    // Position and size of the client area in screen coordinates. The size is the one last asked for while the
    // window manager has not answered yet (at most a second), else the one the window has.
    bool clientRect(int& x, int& y, int& width, int& height) const;
    // The size the window has on the X server, which is what frames are laid out, drawn and hit-tested for: SDL's
    // own idea may still be a size asked for and not given.
    bool drawnSize(int& width, int& height) const;
    // The outer rectangle, frame included (what the window manager places):
    // the rectangle to store, so that placing it again puts the window where
    // it was. Without a frame it equals the client rectangle.
    bool outerRect(int& x, int& y, int& width, int& height) const;
    // Places the window by its outer rectangle (frame position and size).
    void setOuterRect(int x, int y, int width, int height);
    // Sizes the window by its outer size (frame included) without moving it. A window that has just got its frame
    // back (setBorderless false) counts the frame it had last, while the window manager has not described the new
    // one yet.
    void setOuterSize(int width, int height);

    // Moves the window to screen position (x, y) without resizing or activating it.
    void setPosition(int x, int y);
    // Starts moving the window with the pointer while the left button stays
    // held (a borderless window dragged by its content); beginFrame follows
    // the pointer and ends the move when the button is released. The move
    // counts from the pointer's screen position fromX, fromY when given (where
    // the drag was when the window was asked for: the pointer went on while
    // the window was being made), else from where the pointer is now.
    void beginMoveDrag();
    void beginMoveDrag(int fromX, int fromY);
    // Shapes the window to the union of the rectangles (client pixels:
    // x, y, width, height); an empty list removes the shape. False when the
    // window system cannot shape windows.
    bool setShape(const std::vector<std::array<int, 4>>& rects);

    // A change of the keyboard focus as the window system made it, with the serial of the event. A popup closes
    // (closeRequested) when it loses the keyboard after it had it since it was last shown; a change caused by
    // what was done before the window was shown or hidden (a serial before that) is left alone. Called by the pump.
    void noteFocusChange(bool gained, unsigned long serial);

    // The client size the X server gave the window, from its configure notices (called by the pump). True when it
    // differs from the size last drawn.
    bool noteServerSize(int width, int height);

    // Routes one event addressed to this window (called by the pump).
    void handleEvent(const SDL_Event& event);

    // The desktop's messages while files are dragged over this window (the
    // drop itself then arrives as drop events). acceptable: the drag carries
    // a file list; screenX/screenY: the pointer in screen pixels (Position).
    enum class DragHover { Enter, Position, Leave, Drop };
    void handleDragHover(DragHover kind, bool acceptable, int screenX, int screenY);

    // No modal move/size loop exists on X11; kept for the callers that ask.
    static bool liveDragActive() { return false; }

    // Applies minTrackWidth/minTrackHeight and lockHeight now (beginFrame does
    // it every frame), so that a size set right after changing them is not
    // held to the old minimum.
    void applySizeRules();

private:
    bool initImGui();
    void publishDrawnText(const ImDrawData& data);
    bool frameExtents(int& left, int& right, int& top, int& bottom) const;
    // The frame setOuterRect and setOuterSize count: the window manager's extents, asked for when it has given none
    // yet; a frame of nothing read while the window has a frame again is taken to be the last one seen.
    void outerFrame(int& left, int& right, int& top, int& bottom);
    void takeInputFocus();
    void handBackFocus();
    bool makeGlCurrent();
    void paceAfterPresent();
    void sizeChanged(int width, int height);
    // Every size the program asks for goes through askSize. SDL takes an asked size as the window's at once, and a
    // window manager that keeps the window as it was (a minimum it still holds) answers with a configure notice
    // SDL does not pass on, as nothing changed: SDL would keep the asked size for good. The size the server has is
    // followed here instead; once the manager had time to answer, SDL is told the size the window really has.
    void askSize(int width, int height);
    void followServerSize();
    void readServerSize(); // asks the server (a round trip)
    void applyMinimumSize();
    int serverWidth_ = 0, serverHeight_ = 0; // 0: not known (no X11)
    int drawnWidth_ = 0, drawnHeight_ = 0;   // the size the last frame was laid out for
    bool sizeAsked_ = false;                 // a size was asked for that the server has not shown yet
    int askedWidth_ = 0, askedHeight_ = 0;
    int64_t sizeActivityMicros_ = 0; // the last request or configure notice

    ImGuiInputState input_;
    // A close asked for while input that came before it still waited in a window (a click on a menu entry, then
    // the window's close box or Alt+F4 in one go): closeRequested follows once every window has taken that input,
    // so the click is acted on before the window goes.
    bool closeAfterInput_ = false;
    uint64_t closeAfterOrder_ = 0;
    int closeAfterPasses_ = 0;
    void requestCloseAfterInput();
    static bool InputWaitsInAnyWindow(uint64_t order);
    friend int PumpWindowEvents();
    static void SettleCloseRequests();
    unsigned textFieldId_ = 0; // the text field that had the keyboard in the last frame (TextFieldWithKeyboard)
    bool moveDragActive_ = false;
    int moveStartMouseX_ = 0, moveStartMouseY_ = 0, moveStartX_ = 0, moveStartY_ = 0;
    int appliedSwapInterval_ = -2;
    int appliedOnTop_ = -1; // -1: never set
    FramePacer pacer_;
    int appliedMinWidth_ = -1, appliedMinHeight_ = -1;
    int lockedHeight_ = 0; // the height lockHeight keeps; 0 while not locked
    // The client size the sizing rules last left (0 before any).
    int sizedWidth_ = 0, sizedHeight_ = 0;
    mutable std::array<int, 4> lastFrame_{}; // the last frame read that was not empty: left, right, top, bottom
    // A move the user makes (the button held while the window moves) that may end docked, and the rest position:
    // where the window was while no such move was under way.
    bool userMove_ = false, userMoveFromDock_ = false, restKnown_ = false;
    int restX_ = 0, restY_ = 0;
    void followUserMove();
    // Where toggleFullWindow put the window (client rectangle), until it is there or the time is up: a window
    // manager takes a border change after the move that came with it, so the move is made again once it has.
    struct Placement {
        int x = 0, y = 0, width = 0, height = 0;
        std::chrono::steady_clock::time_point until{}, next{};
    };
    std::optional<Placement> placement_;
    void placeClient(int x, int y, int width, int height);
    void settlePlacement();
    bool livePosition(int& x, int& y) const;
    // The window at (x, y) lies where it docks to dockAnchor.
    bool atDock(int x, int y) const;
    int64_t lastPresentMicros_ = 0;
    // Until then (a moment after the window was moved or sized) every frame is drawn and shown whole.
    static constexpr int64_t kSettleMicros = 400000;
    int64_t settlingUntil_ = 0;
    // What the shown picture was made of (see endFrame), and the one being made.
    std::vector<unsigned char> shownFrame_, nextFrame_;
    bool forcePresent_ = true;
    uint64_t framesPresented_ = 0, framesUnchanged_ = 0;
    bool sameAsShown(const float clearColor[4], int dw, int dh);
    void paceUnchangedFrame();
    // Software GL (llvmpipe and the like) spends its time rasterising and copying pixels: there a frame that
    // changes a few parts of the window draws only those parts again (FrameDiff) into a back buffer that is never
    // swapped, and copies only those parts to the window. -1 not known yet, 0 no, 1 yes.
    int partialDraw_ = -1;
    uint64_t shownUploads_ = 0;
    FrameDiff diff_;
    std::vector<PixelRect> dirtyRects_;
    // A whole frame's own commands while it is drawn in batches (SplitIntoBatches).
    std::vector<ImVector<ImDrawCmd>> savedCommands_;
    ImVector<ImDrawCmd> runs_;
    // Where partial drawing is on, frames are drawn in the batches a software driver draws fastest.
    PlainColourProgram plainProgram_;
    uint64_t plainDraws_ = 0;
    BatchStyle batchStyle();
    // The parts as cleared: split where an opaque fill lies under most of one, which they then start from.
    struct DrawnPart {
        PixelRect rect;
        FrameDiff::Cover cover;
    };
    std::vector<DrawnPart> drawn_;
    // The parts as drawn: the commands from `from` (from the frame's start when from.list < 0) up to `until` (to
    // its end when until.list < 0; the triangles of until's command before until.end), clipped to rect. A part
    // split under a fill is drawn as the strips around the fill up to the fill's end, then as a whole from there:
    // a draw for each strip of every command would cost the driver more than the strips' few pixels.
    struct DrawPass {
        PixelRect rect;
        FrameDiff::Cover from, until;
    };
    std::vector<DrawPass> passes_;
    // The parts' backgrounds, drawn as opaque rectangles in one draw before the parts (renderParts).
    ImDrawList* backgrounds_ = nullptr;
    std::vector<PixelRect> backgroundPieces_, hidden_;
    std::vector<ImDrawList*> drawLists_; // a frame drawn in parts: the backgrounds' list, then the parts' list
    // The triangles the parts draw, of every list of the frame, with their vertices, in one list (at most one
    // entry): the renderer hands the driver every list whole, a waveform's thirty thousand vertices for a cursor's
    // few, and each list as buffers of its own.
    std::vector<ImDrawList*> partLists_;
    void buildBackgrounds(const ImDrawData& data, const float clearColor[4]);
    float shownClear_[4] = {-1, -1, -1, -1};
    uint64_t partialFrames_ = 0, movedFrames_ = 0, coveredParts_ = 0;
    void* copySubBuffer_ = nullptr; // glXCopySubBufferMESA
    // A window whose content scrolled since the last frame has the picture of the rows that stay in view moved in
    // the back buffer, and only the rows that came in are drawn.
    ScrollWatch scrolls_;
    unsigned int moveFramebuffer_ = 0, moveTexture_ = 0;
    int moveWidth_ = 0, moveHeight_ = 0;
    // Moves the rows of the region that stay in view in the back buffer; false when it could not.
    bool moveRegion(const FrameDiff::Move& move, int dh);
    // Frees the move's texture and framebuffer (with the window's context) and forgets the scrolls seen.
    void releaseMoveBuffers();
    bool partialDrawAvailable();
    int settledWidth_ = -1, settledHeight_ = -1;
    int swapsAtSize_ = 0; // whole frames swapped since the size last changed (counted to 2)
    bool sizeSettled(int dw, int dh);
    void showRects(const std::vector<PixelRect>& rects, int dh);
    void renderParts(ImDrawData* data, const float clearColor[4], int dw, int dh);
    bool dropInProgress_ = false;
    std::vector<std::string> dropBuilding_;
    bool dragAccepting_ = false;     // the hovering drag carries files
    bool dragPositionKnown_ = false; // drop.x/y hold the pointer of the hovering drag
    bool focusWhenViewable_ = false; // no window manager: take the keyboard once mapped
    unsigned long shownSerial_ = 0;  // the window system's request count when the window was last shown or hidden
    bool focusSeen_ = false;         // the window had the keyboard since then
    void markShown();
};

// Starts SDL video and the hidden root OpenGL context that every window's
// context shares with. Idempotent; false when no display is available.
bool InitWindowSystem();
void ShutdownWindowSystem();

// Takes every queued event without waiting and routes it to its window; a
// quit request of the session (or a termination signal) becomes closeRequested
// of the window that accepts it. Returns the number of events handled.
int PumpWindowEvents();

// Lets a player that nothing but the clock moves wait for input instead of
// drawing frames nobody needs (see IdleWaitMs in frame_pacer.h): returns at
// once while pictures move, when an input event arrived within the last
// second, or when an event is queued; otherwise waits until an event arrives
// or the next frame the activity needs is due. limitMs (when not negative)
// ends the wait by then: a frame due at a time of the caller's own (the end of
// the start-up picture). ULVO_FRAME_PACING=0 turns it off (the idle benchmark
// only). UI thread.
void WaitWhileIdle(Activity activity, int limitMs = -1);

// Counts uploads of picture data into GL textures (any window's); a frame
// that uploaded one is presented even when its draw lists did not change.
// Every place that fills a texture calls NoteTextureUpload. UI thread.
void NoteTextureUpload();
uint64_t TextureUploads();

// The pointer's position on the screen; false without a display.
bool PointerPosition(int& x, int& y);

// The window system's time of the user's last key or button event in one of the program's windows (0 before the
// first): a window the program opens in answer to it (a file dialog on a connection of its own) carries it, so that
// the window manager puts it in front with the keyboard.
unsigned long LastUserInputTime();

// True when one of the program's windows has the keyboard focus (the
// player is the foreground program).
bool AnyOwnWindowFocused();

// True when a window manager runs on the display (it owns the screen's
// WM_Sn selection); false without a display.
bool WindowManagerRunning();

// Keys typed from now on belong to a text field the program is about to show (TextFieldHold in imgui_input.h): every
// window keeps its keys waiting until a text field of one of them newly has the keyboard, then that window takes
// them in the order they were typed, and keys that still arrive at our other windows go to it too until it has the
// keyboard. With no field within TextFieldHold::kLimitMicros (and kMinPasses passes of the loop) of the last call,
// or after ReleaseKeysForTextField, the keys go where they were typed. Does nothing while the program has no window.
// UI thread.
void HoldKeysForTextField();
// The field asked for will not come: held keys go where they were typed.
void ReleaseKeysForTextField();
// True while keys wait for a text field that has not taken the keyboard yet.
bool KeysHeldForTextField();

// True when the window that has the keyboard showed an active text field in
// its last frame (any of the program's windows, each with its own ImGui
// context).
bool FocusedWindowTakesText();

// The window system's id of an SDL window (the X11 window); 0 when there is none.
unsigned long NativeWindowId(SDL_Window* window);

// Work area (left, top, right, bottom in screen pixels) of the monitor that
// holds the point, else of the first monitor; false without a display.
bool WorkAreaAt(int x, int y, int& left, int& top, int& right, int& bottom);

} // namespace platform
