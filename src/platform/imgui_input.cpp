#include "platform/imgui_input.h"

#include <SDL.h>
#include <algorithm>
#include <cstdint>
#include <imgui.h>
#include <imgui_internal.h>
#include <iterator>

namespace platform {

namespace {

constexpr int kKeyCount = static_cast<int>(sizeof(ImGuiIO::KeysDown) / sizeof(bool));
// Events kept for a window that draws no frames for a while (hidden with the
// main window, say): beyond this the oldest go.
constexpr size_t kMaxPending = 256;

uint64_t g_nextOrder = 0; // UI thread only

void Queue(ImGuiInputState& state, PendingKeyEvent event) {
    if (state.pending.size() >= kMaxPending) state.pending.pop_front();
    event.order = ++g_nextOrder;
    state.pending.push_back(event);
}

void QueueMouse(ImGuiInputState& state, PendingMouseEvent event) {
    event.order = ++g_nextOrder;
    state.pendingMouse.push_back(event);
}

// How many quick presses in one place a press of the button at x, y and time ms ends, by ImGui's limits for a double
// click; remembered for the next press.
uint16_t CountPress(const ImGuiIO& io, LastPress& last, uint32_t ms, int8_t clock, float x, float y) {
    const float dx = x - last.x, dy = y - last.y;
    const bool quick = last.clock == clock && static_cast<float>(ms - last.ms) < io.MouseDoubleClickTime * 1000.0f;
    const bool near = dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
    last.clicks = quick && near && last.clicks < UINT16_MAX ? last.clicks + 1 : 1;
    last.ms = ms;
    last.clock = clock;
    last.x = x;
    last.y = y;
    return last.clicks;
}

bool IsKeyChange(const PendingKeyEvent& e) {
    return e.kind == PendingKeyEvent::Kind::Down || e.kind == PendingKeyEvent::Kind::Up;
}

} // namespace

uint64_t LastInputOrder() {
    return g_nextOrder;
}

bool InputWaitsUpTo(const ImGuiInputState& state, uint64_t order) {
    // Both lists keep the order the events came in: their first events are the earliest.
    return (!state.pending.empty() && state.pending.front().order <= order) ||
           (!state.pendingMouse.empty() && state.pendingMouse.front().order <= order);
}

static const char* GetClipboard(void*) {
    static char* text = nullptr;
    if (text) SDL_free(text);
    text = SDL_GetClipboardText();
    return text;
}

static void SetClipboard(void*, const char* text) {
    SDL_SetClipboardText(text);
}

void InitImGuiInput(ImGuiIO& io) {
    io.BackendPlatformName = "ulvo_sdl_input";
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
    io.SetClipboardTextFn = SetClipboard;
    io.GetClipboardTextFn = GetClipboard;
    io.ClipboardUserData = nullptr;
}

void FeedImGuiEvent(ImGuiIO& io, ImGuiInputState& state, const SDL_Event& event, const uint32_t* serverMs) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        // Moves one after another count only by the last (a window that draws no frames keeps no long list).
        if (!state.pendingMouse.empty() && state.pendingMouse.back().kind == PendingMouseEvent::Kind::Move)
            state.pendingMouse.pop_back();
        QueueMouse(state, {PendingMouseEvent::Kind::Move, 0, static_cast<float>(event.motion.x),
                           static_cast<float>(event.motion.y)});
        break;
    case SDL_MOUSEWHEEL:
        if (event.wheel.x > 0) io.MouseWheelH += 1;
        if (event.wheel.x < 0) io.MouseWheelH -= 1;
        if (event.wheel.y > 0) io.MouseWheel += 1;
        if (event.wheel.y < 0) io.MouseWheel -= 1;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int b = -1;
        if (event.button.button == SDL_BUTTON_LEFT)
            b = 0;
        else if (event.button.button == SDL_BUTTON_RIGHT)
            b = 1;
        else if (event.button.button == SDL_BUTTON_MIDDLE)
            b = 2;
        else if (event.button.button == SDL_BUTTON_X1)
            b = 3;
        else if (event.button.button == SDL_BUTTON_X2)
            b = 4;
        const auto x = static_cast<float>(event.button.x), y = static_cast<float>(event.button.y);
        if (b >= 0) {
            PendingMouseEvent e{PendingMouseEvent::Kind::Up, static_cast<uint8_t>(b), x, y};
            if (event.type == SDL_MOUSEBUTTONDOWN) {
                e.kind = PendingMouseEvent::Kind::Down;
                e.clicks = CountPress(io, state.lastPress[b], serverMs ? *serverMs : event.button.timestamp,
                                      serverMs ? 1 : 0, x, y);
            }
            QueueMouse(state, e);
        } else
            QueueMouse(state, {PendingMouseEvent::Kind::Move, 0, x, y});
        break;
    }
    case SDL_TEXTINPUT: {
        PendingKeyEvent e;
        e.kind = PendingKeyEvent::Kind::Text;
        SDL_strlcpy(e.text, event.text.text, sizeof e.text);
        Queue(state, e);
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int key = event.key.keysym.scancode;
        if (key < 0 || key >= kKeyCount) break;
        // A repeat of a key held down changes nothing below; one of a key this window saw let go (its release
        // went to another window) is a press.
        PendingKeyEvent e;
        e.kind = event.type == SDL_KEYDOWN ? PendingKeyEvent::Kind::Down : PendingKeyEvent::Kind::Up;
        e.scancode = static_cast<uint16_t>(key);
        e.modifiers = event.key.keysym.mod;
        Queue(state, e);
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            QueueMouse(state, {PendingMouseEvent::Kind::Move, 0, -FLT_MAX, -FLT_MAX});
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            Queue(state, PendingKeyEvent{.kind = PendingKeyEvent::Kind::FocusGained});
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            Queue(state, PendingKeyEvent{.kind = PendingKeyEvent::Kind::FocusLost});
            QueueMouse(state, {PendingMouseEvent::Kind::AllUp, 0, 0, 0});
        }
        break;
    default:
        break;
    }
}

void MoveHeldKeys(ImGuiInputState& from, const bool* keysDown, ImGuiInputState& to) {
    using Kind = PendingKeyEvent::Kind;
    std::deque<PendingKeyEvent> kept, moved;
    for (const PendingKeyEvent& e : from.pending) {
        const bool stays = e.kind == Kind::FocusLost || e.kind == Kind::FocusGained ||
                           (e.kind == Kind::Up && keysDown && e.scancode < kKeyCount && keysDown[e.scancode]);
        (stays ? kept : moved).push_back(e);
    }
    if (moved.empty()) return;
    from.pending = std::move(kept);
    std::deque<PendingKeyEvent> merged;
    std::merge(to.pending.begin(), to.pending.end(), moved.begin(), moved.end(), std::back_inserter(merged),
               [](const PendingKeyEvent& a, const PendingKeyEvent& b) { return a.order < b.order; });
    while (merged.size() > kMaxPending)
        merged.pop_front();
    to.pending = std::move(merged);
}

unsigned TextFieldWithKeyboard() {
    const ImGuiContext* context = ImGui::GetCurrentContext();
    return context && context->WantTextInputNextFrame == 1 ? context->ActiveId : 0;
}

void TextFieldHold::expect(int64_t nowMicros) {
    on_ = true;
    until_ = nowMicros + kLimitMicros;
    passes_ = 0;
}

bool TextFieldHold::fieldArrived(unsigned field, unsigned lastField, int64_t nowMicros) {
    if (!holding(nowMicros) || field == 0 || field == lastField) return false;
    on_ = false;
    return true;
}

void NewImGuiInputFrame(ImGuiIO& io, ImGuiInputState& state, int width, int height, int drawableWidth,
                        int drawableHeight, bool holdKeys, bool holdAll) {
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    if (width > 0 && height > 0)
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(drawableWidth) / static_cast<float>(width),
                                            static_cast<float>(drawableHeight) / static_cast<float>(height));

    static const uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t now = SDL_GetPerformanceCounter();
    io.DeltaTime = state.lastCounter > 0 ? static_cast<float>(static_cast<double>(now - state.lastCounter) / frequency)
                                         : 1.0f / 60.0f;
    if (io.DeltaTime <= 0.0f) io.DeltaTime = 1.0f / 1000.0f;
    state.lastCounter = now;

    // This frame's share of the pointer's moves and buttons (see ImGuiInputState).
    uint64_t firstKeyChange = UINT64_MAX; // the key pressed or let go first among those waiting
    for (const PendingKeyEvent& e : state.pending)
        if (IsKeyChange(e)) {
            firstKeyChange = e.order;
            break;
        }
    uint64_t firstButtonChange = UINT64_MAX; // of those this frame takes
    bool buttonChanged[5] = {};
    bool anyChanged = false, moved = false;
    while (!holdAll && !state.pendingMouse.empty()) {
        const PendingMouseEvent e = state.pendingMouse.front();
        using MouseKind = PendingMouseEvent::Kind;
        const bool elsewhere = io.MousePos.x != e.x || io.MousePos.y != e.y;
        // A button change after a key change waits until the key's frame is over.
        if (e.kind != MouseKind::Move && e.order > firstKeyChange) break;
        if (e.kind == MouseKind::Move) {
            if (anyChanged) break;
            moved = moved || elsewhere;
            io.MousePos = ImVec2(e.x, e.y);
        } else if (e.kind == MouseKind::AllUp) {
            if (anyChanged) break;
            for (bool& held : state.mouseHeld)
                held = false;
            anyChanged = true;
            firstButtonChange = std::min(firstButtonChange, e.order);
        } else {
            const bool down = e.kind == MouseKind::Down;
            if (buttonChanged[e.button]) break;
            // A change at another place than an earlier one of this frame waits too: each is seen where it was.
            if (anyChanged && elsewhere) break;
            // A press where the frame before did not have the pointer (it jumped there and pressed at once, as a
            // touch screen or a quick hand does) waits for a frame that shows the pointer there first: widgets know
            // what lies under the pointer from the frame before (a tab, or anything that lets others overlap it,
            // takes a press only when it was the one hovered then), so the press would act on nothing.
            if (down && (moved || elsewhere)) {
                io.MousePos = ImVec2(e.x, e.y);
                break;
            }
            // A button let go after the pointer moved with it held: the move is a drag, seen before the release.
            if (!down && state.mouseHeld[e.button] && (moved || elsewhere)) break;
            state.mouseHeld[e.button] = down;
            buttonChanged[e.button] = anyChanged = true;
            firstButtonChange = std::min(firstButtonChange, e.order);
            io.MousePos = ImVec2(e.x, e.y);
            // ImGui counts a press as the next of a double click by the frames' times: it is told the count the
            // press was given when it happened (a repeat as if at this frame's time and place, else as long ago).
            if (down && e.clicks > 0 && !io.MouseDown[e.button]) {
                io.MouseClickedLastCount[e.button] = static_cast<ImU16>(e.clicks - 1);
                io.MouseClickedTime[e.button] = e.clicks > 1 ? ImGui::GetTime() + io.DeltaTime : -FLT_MAX;
                io.MouseClickedPos[e.button] = io.MousePos;
            }
        }
        state.pendingMouse.pop_front();
    }
    for (int i = 0; i < 5; ++i)
        io.MouseDown[i] = state.mouseHeld[i];

    // This frame's share of the waiting keys, text and focus changes (see ImGuiInputState).
    bool wentDown[kKeyCount] = {};
    bool wentUp[kKeyCount] = {};
    bool anyDown = false;
    int keyModifiers = -1; // with the last key event taken
    using Kind = PendingKeyEvent::Kind;
    while (!holdKeys && !holdAll && !state.pending.empty()) {
        const PendingKeyEvent& e = state.pending.front();
        const int key = e.scancode;
        const bool keyEvent = e.kind == Kind::Down || e.kind == Kind::Up;
        // After a press the modifiers stay as they were at it for the rest of the frame.
        if ((e.kind == Kind::Down && (wentDown[key] || wentUp[key])) || (e.kind == Kind::Up && wentDown[key]) ||
            (e.kind == Kind::FocusLost && anyDown) || (keyEvent && anyDown && e.modifiers != keyModifiers))
            break;
        // A key change after a button change of this frame waits for the next one.
        if (keyEvent && e.order > firstButtonChange) break;
        bool last = false;
        switch (e.kind) {
        case Kind::Down:
            if (!io.KeysDown[key]) wentDown[key] = anyDown = true;
            io.KeysDown[key] = true;
            keyModifiers = e.modifiers;
            break;
        case Kind::Up:
            if (io.KeysDown[key]) wentUp[key] = true;
            io.KeysDown[key] = false;
            keyModifiers = e.modifiers;
            break;
        case Kind::Text:
            io.AddInputCharactersUTF8(e.text);
            break;
        case Kind::FocusLost:
            // ImGui lets every key go at the next frame: nothing pressed after it may share that frame.
            io.AddFocusEvent(false);
            last = true;
            break;
        case Kind::FocusGained:
            io.AddFocusEvent(true);
            break;
        }
        state.pending.pop_front();
        if (last) break;
    }

    // A context walked with the keyboard chooses its highlighted item with Enter as well as with Space (ImGui's own
    // key for it), as menus do everywhere.
    if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) &&
        (io.KeysDown[SDL_SCANCODE_RETURN] || io.KeysDown[SDL_SCANCODE_KP_ENTER]))
        io.NavInputs[ImGuiNavInput_Activate] = 1.0f;

    if (keyModifiers >= 0) state.heldModifiers = keyModifiers;
    int mods = state.pending.empty() || state.heldModifiers < 0 ? SDL_GetModState() : state.heldModifiers;
    io.KeyCtrl = (mods & KMOD_CTRL) != 0;
    io.KeyShift = (mods & KMOD_SHIFT) != 0;
    io.KeyAlt = (mods & KMOD_ALT) != 0;
    io.KeySuper = (mods & KMOD_GUI) != 0;
}

} // namespace platform
