// The input layer's keys: whatever arrives between two frames, each press is
// seen once, in a frame of its own where it would hide another, with the
// modifiers held at it; text and focus changes keep their order with the keys.
// Its pointer likewise: each press and release is seen where it happened.
// Keys typed in one burst with the key that opens a text field wait for that
// field and reach it, in its own window or another one, instead of acting as
// shortcuts; keys held for a field that does not come go on as typed.

#include "platform/imgui_input.h"

#include <SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>
#include <string>
#include <vector>

namespace {

class KeyInput : public ::testing::Test {
protected:
    KeyInput() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~KeyInput() override { ImGui::DestroyContext(context_); }

    void key(SDL_Scancode scancode, bool down, Uint16 mods = KMOD_NONE) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mods;
        platform::FeedImGuiEvent(ImGui::GetIO(), state_, event);
    }
    // A chord as a macro pad sends it: the modifiers down, the key down and up, the modifiers up.
    void chord(SDL_Scancode scancode, Uint16 mods) {
        if (mods & KMOD_LCTRL) key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
        key(scancode, true, mods);
        key(scancode, false, mods);
        if (mods & KMOD_LCTRL) key(SDL_SCANCODE_LCTRL, false, KMOD_NONE);
    }
    void text(const char* utf8) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
        platform::FeedImGuiEvent(ImGui::GetIO(), state_, event);
    }
    void focus(bool gained) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        platform::FeedImGuiEvent(ImGui::GetIO(), state_, event);
    }
    // One frame; answers whether the key was pressed in it, whether it is held,
    // and whether Ctrl counted.
    struct Seen {
        bool pressed, down, ctrl;
    };
    Seen frame(SDL_Scancode scancode, const std::function<void()>& body = nullptr) {
        platform::NewImGuiInputFrame(ImGui::GetIO(), state_, 800, 600, 800, 600);
        ImGui::NewFrame();
        Seen seen{ImGui::IsKeyPressed(scancode, false), ImGui::IsKeyDown(scancode), ImGui::GetIO().KeyCtrl};
        if (body) body();
        ImGui::EndFrame();
        return seen;
    }
    // The frames (of the next `frames`) in which the key was pressed, each with its Ctrl state.
    std::vector<std::pair<int, bool>> presses(SDL_Scancode scancode, int frames = 6) {
        std::vector<std::pair<int, bool>> seen;
        for (int i = 0; i < frames; ++i)
            if (Seen s = frame(scancode); s.pressed) seen.emplace_back(i, s.ctrl);
        return seen;
    }

    ImGuiContext* context_ = nullptr;
    platform::ImGuiInputState state_;
};

using Presses = std::vector<std::pair<int, bool>>;

TEST_F(KeyInput, ATapBetweenFramesIsOnePress) {
    frame(SDL_SCANCODE_SPACE);
    key(SDL_SCANCODE_SPACE, true);
    key(SDL_SCANCODE_SPACE, false);
    Seen first = frame(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(first.pressed);
    Seen second = frame(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(second.pressed);
    EXPECT_FALSE(second.down);
    EXPECT_TRUE(presses(SDL_SCANCODE_SPACE).empty());
}

TEST_F(KeyInput, AHeldKeyIsReleasedWhenLetGo) {
    key(SDL_SCANCODE_A, true);
    EXPECT_TRUE(frame(SDL_SCANCODE_A).pressed);
    EXPECT_TRUE(frame(SDL_SCANCODE_A).down);
    key(SDL_SCANCODE_A, false);
    EXPECT_FALSE(frame(SDL_SCANCODE_A).down);
}

// In a window walked with the keyboard (the popup's menus) Enter and keypad Enter choose the highlighted item as
// Space does: once for each press, however long the key is held. Elsewhere none of them presses anything.
TEST_F(KeyInput, EnterChoosesTheItemHighlightedWithTheKeysOncePerPress) {
    platform::InitImGuiInput(ImGui::GetIO());
    for (const bool navigated : {true, false})
        for (const SDL_Scancode choose : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE}) {
            SCOPED_TRACE(std::string(SDL_GetScancodeName(choose)) + (navigated ? " walked" : " not walked"));
            ImGui::GetIO().ConfigFlags = navigated ? ImGuiConfigFlags_NavEnableKeyboard : ImGuiConfigFlags_None;
            int pressed = 0;
            auto menu = [&] {
                ImGui::Begin(navigated ? "walked" : "not walked");
                for (const char* entry : {"Prvni", "Druha"})
                    if (ImGui::Button(entry)) ++pressed;
                ImGui::End();
            };
            frame(choose, menu);
            frame(choose, menu);
            key(SDL_SCANCODE_DOWN, true);
            key(SDL_SCANCODE_DOWN, false);
            for (int i = 0; i < 3; ++i)
                frame(choose, menu);
            key(choose, true);
            frame(choose, menu);
            key(choose, true); // the key repeats while held
            frame(choose, menu);
            frame(choose, menu);
            key(choose, false);
            frame(choose, menu);
            EXPECT_EQ(pressed, navigated ? 1 : 0);
        }
}

// A chord pressed and let go between two frames is one press with its
// modifiers, also when the next chord follows before the frame after, when
// another chord shares the gap, or when the window loses the keyboard at once.
TEST_F(KeyInput, ChordsBetweenFramesAreEachSeenOnceWithTheirModifiers) {
    // Ctrl+F, a frame, Ctrl+F again before the next frame.
    chord(SDL_SCANCODE_F, KMOD_LCTRL);
    EXPECT_EQ(presses(SDL_SCANCODE_F, 1), (Presses{{0, true}}));
    chord(SDL_SCANCODE_F, KMOD_LCTRL);
    EXPECT_EQ(presses(SDL_SCANCODE_F), (Presses{{1, true}})) << "the second chord was lost or doubled";
    EXPECT_FALSE(frame(SDL_SCANCODE_F).ctrl);

    // Two taps of one chord in one gap: two presses in two frames.
    chord(SDL_SCANCODE_F, KMOD_LCTRL);
    chord(SDL_SCANCODE_F, KMOD_LCTRL);
    EXPECT_EQ(presses(SDL_SCANCODE_F), (Presses{{0, true}, {2, true}}));

    // Ctrl+F, then F alone, in one gap: each with its own modifiers.
    chord(SDL_SCANCODE_F, KMOD_LCTRL);
    chord(SDL_SCANCODE_F, KMOD_NONE);
    EXPECT_EQ(presses(SDL_SCANCODE_F), (Presses{{0, true}, {2, false}}));

    // F, then Ctrl+F with F's release coming only after Ctrl went down (as SDL hands on a release it first took
    // for a repeat): F alone, then Ctrl+F, each with its own modifiers.
    key(SDL_SCANCODE_F, true, KMOD_NONE);
    key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
    key(SDL_SCANCODE_F, false, KMOD_LCTRL);
    key(SDL_SCANCODE_F, true, KMOD_LCTRL);
    key(SDL_SCANCODE_F, false, KMOD_LCTRL);
    key(SDL_SCANCODE_LCTRL, false, KMOD_NONE);
    EXPECT_EQ(presses(SDL_SCANCODE_F), (Presses{{0, false}, {2, true}}));

    // A held key let go and pressed again in one gap is pressed again.
    key(SDL_SCANCODE_F, true);
    EXPECT_EQ(presses(SDL_SCANCODE_F, 2), (Presses{{0, false}}));
    key(SDL_SCANCODE_F, false);
    key(SDL_SCANCODE_F, true);
    EXPECT_EQ(presses(SDL_SCANCODE_F, 3), (Presses{{1, false}}));
    EXPECT_TRUE(frame(SDL_SCANCODE_F).down);
    key(SDL_SCANCODE_F, false);
    EXPECT_FALSE(frame(SDL_SCANCODE_F).down);

    // The keyboard taken away right after a chord: the chord still counts, then the keys are let go.
    chord(SDL_SCANCODE_F, KMOD_LCTRL);
    key(SDL_SCANCODE_G, true);
    focus(false);
    EXPECT_EQ(presses(SDL_SCANCODE_F), (Presses{{0, true}}));
    EXPECT_FALSE(frame(SDL_SCANCODE_G).down);
    focus(true);
    frame(SDL_SCANCODE_G);
}

// Typed text and the editing keys reach a field in the order they were typed.
TEST_F(KeyInput, TextAndEditingKeysKeepTheirOrder) {
    ImGui::GetIO().KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    char buffer[32] = "";
    bool focusOnce = true;
    auto field = [&] {
        ImGui::Begin("pole");
        if (focusOnce) ImGui::SetKeyboardFocusHere();
        focusOnce = false;
        ImGui::InputText("##text", buffer, sizeof buffer);
        ImGui::End();
    };
    frame(SDL_SCANCODE_A, field);
    frame(SDL_SCANCODE_A, field);
    key(SDL_SCANCODE_X, true);
    text("x");
    key(SDL_SCANCODE_X, false);
    key(SDL_SCANCODE_BACKSPACE, true);
    key(SDL_SCANCODE_BACKSPACE, false);
    key(SDL_SCANCODE_Y, true);
    text("y");
    key(SDL_SCANCODE_Y, false);
    for (int i = 0; i < 8; ++i)
        frame(SDL_SCANCODE_A, field);
    EXPECT_STREQ(buffer, "y");
}

// Two buttons side by side; the events of one test case arrive between two frames, then frames are drawn until
// everything is taken: which buttons were clicked, in order.
class PointerInput : public KeyInput {
public:
    void move(float x, float y) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = static_cast<Sint32>(x);
        event.motion.y = static_cast<Sint32>(y);
        platform::FeedImGuiEvent(ImGui::GetIO(), state_, event);
    }
    // sdlMs: SDL's time of the event; serverMs: the window system's, where it is known.
    void button(bool down, float x, float y, Uint32 sdlMs = 0, std::optional<uint32_t> serverMs = std::nullopt) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = static_cast<Sint32>(x);
        event.button.y = static_cast<Sint32>(y);
        event.button.timestamp = sdlMs;
        platform::FeedImGuiEvent(ImGui::GetIO(), state_, event, serverMs ? &*serverMs : nullptr);
    }
    void click(float x, float y) {
        move(x, y);
        button(true, x, y);
        button(false, x, y);
    }

protected:
    std::string clicked(int frames = 8) {
        std::string out;
        for (int i = 0; i < frames; ++i)
            frame(SDL_SCANCODE_UNKNOWN, [&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(400, 200));
                ImGui::Begin("okno", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::SetCursorPos(ImVec2(20, 20));
                if (ImGui::Button("A", ImVec2(60, 30))) out += "A";
                ImGui::SetCursorPos(ImVec2(220, 20));
                if (ImGui::Button("B", ImVec2(60, 30))) out += "B";
                ImGui::End();
            });
        return out;
    }
    static constexpr float kAx = 50, kBx = 250, kY = 35, kAwayX = 150;
};

TEST_F(PointerInput, EachPressAndReleaseBetweenFramesIsSeenWhereItHappened) {
    const struct {
        const char* name;
        std::function<void(PointerInput&)> events;
        const char* clicked;
    } cases[] = {
        {"a click", [](PointerInput& t) { t.click(kAx, kY); }, "A"},
        {"a click, then the pointer moves on",
         [](PointerInput& t) {
             t.click(kAx, kY);
             t.move(kAwayX, kY);
         },
         "A"},
        {"a click on each button",
         [](PointerInput& t) {
             t.click(kAx, kY);
             t.click(kBx, kY);
         },
         "AB"},
        {"two clicks on one button",
         [](PointerInput& t) {
             t.click(kAx, kY);
             t.click(kAx, kY);
         },
         "AA"},
        {"a button dragged off and back before it is let go",
         [](PointerInput& t) {
             t.move(kAx, kY);
             t.button(true, kAx, kY);
             t.move(kAwayX, kY);
             t.move(kAx, kY);
             t.button(false, kAx, kY);
         },
         "A"},
        {"pressed on a button, let go beside it",
         [](PointerInput& t) {
             t.move(kAx, kY);
             t.button(true, kAx, kY);
             t.move(kAwayX, kY);
             t.button(false, kAwayX, kY);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        move(kAwayX, 150);
        clicked(); // settles on a clear place
        c.events(*this);
        EXPECT_EQ(clicked(), c.clicked);
    }
}

// A drag made between two frames (pressed, moved, let go) is seen as a drag: the move with the button held in a
// frame before the one that lets it go.
TEST_F(PointerInput, ADragBetweenFramesIsSeenMovingWithTheButtonHeld) {
    move(kAx, kY);
    clicked();
    button(true, kAx, kY);
    move(kAx, kY + 60);
    move(kAx, kY + 120);
    button(false, kAx, kY + 120);
    float heldDrag = 0;
    for (int i = 0; i < 6; ++i)
        frame(SDL_SCANCODE_UNKNOWN, [&] {
            if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
                heldDrag = std::max(heldDrag, ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y);
        });
    EXPECT_EQ(heldDrag, 120.0f);
    EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));
}

// Quick presses in one place are a double click (or more) by when the user made them, whatever the frames' times: a
// loaded machine takes a double click's press, release and second press in frames far apart, and a stalled one
// takes presses made far apart in frames close together. Each press of a case comes with its release; frames of
// 120 ms each run between the presses of the "frames apart" cases and at once in the others.
TEST_F(PointerInput, QuickPressesAreCountedByWhenTheyHappenedNotByTheFrames) {
    struct Press {
        uint32_t ms;
        float x = kAx;
        bool server = true; // timed by the window system (else by SDL)
    };
    const struct {
        const char* name;
        std::vector<Press> presses;
        bool framesApart;
        std::vector<int> counts; // ImGui's count at each press
    } cases[] = {
        {"a double click, frames apart", {{1000}, {1100}}, true, {1, 2}},
        {"a triple click, frames apart", {{2000}, {2150}, {2300}}, true, {1, 2, 3}},
        {"two presses 400 ms apart, taken in frames at once", {{3000}, {3400}}, false, {1, 1}},
        {"two quick presses 20 px apart", {{4000}, {4100, kAx + 20}}, false, {1, 1}},
        {"a quick press timed by SDL after one timed by the server", {{5000}, {5100, kAx, false}}, false, {1, 1}},
        {"a double click timed by SDL, frames apart", {{6000, kAx, false}, {6100, kAx, false}}, true, {1, 2}},
        {"the server's clock wrapping round", {{UINT32_MAX - 50}, {49}}, true, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        move(kAwayX, 150);
        clicked();
        std::vector<int> counts;
        const auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                state_.lastCounter = SDL_GetPerformanceCounter() - SDL_GetPerformanceFrequency() * 12 / 100;
                frame(SDL_SCANCODE_UNKNOWN, [&] {
                    if (const int n = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left)) counts.push_back(n);
                });
            }
        };
        move(c.presses.front().x, kY);
        for (const Press& p : c.presses) {
            if (p.x != c.presses.front().x) move(p.x, kY);
            button(true, p.x, kY, p.ms, p.server ? std::optional<uint32_t>(p.ms) : std::nullopt);
            button(false, p.x, kY, p.ms + 50, p.server ? std::optional<uint32_t>(p.ms + 50) : std::nullopt);
            if (c.framesApart) frames(3);
        }
        frames(8);
        EXPECT_EQ(counts, c.counts);
    }
}

// A click and a key between two frames keep their order in frames of their own: Escape right after the click on a
// menu entry comes after the click (it would close the menu under it), and Ctrl pressed right before a click is
// held at it.
TEST_F(PointerInput, AClickAndAKeyBetweenFramesAreSeenInTheOrderTheyCame) {
    move(kAx, kY);
    clicked();
    // What each frame saw, "<frame>:<what>": a click on A (with Ctrl held, "ctrl+A") and a press of Escape.
    const auto seen = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < 6; ++i)
            frame(SDL_SCANCODE_ESCAPE, [&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(400, 200));
                ImGui::Begin("okno", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::SetCursorPos(ImVec2(20, 20));
                if (ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false)) out.push_back(std::to_string(i) + ":Esc");
                if (ImGui::Button("A", ImVec2(60, 30)))
                    out.push_back(std::to_string(i) + (ImGui::GetIO().KeyCtrl ? ":ctrl+A" : ":A"));
                ImGui::End();
            });
        return out;
    };
    click(kAx, kY);
    key(SDL_SCANCODE_ESCAPE, true);
    key(SDL_SCANCODE_ESCAPE, false);
    EXPECT_EQ(seen(), (std::vector<std::string>{"1:A", "2:Esc"}));

    key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
    click(kAx, kY);
    key(SDL_SCANCODE_LCTRL, false, KMOD_NONE);
    EXPECT_EQ(seen(), (std::vector<std::string>{"2:ctrl+A"}));
}

// The pointer jumps from one widget to another and presses there at once (a touch screen, xdotool mousemove click):
// the press acts on the widget under it, whatever kind. Tabs and widgets that let others overlap them go by what
// the frame before hovered, so the pointer must be seen there before the press is.
TEST_F(PointerInput, APressRightAfterAJumpActsOnWhatIsUnderIt) {
    std::string chosen;
    int openTab = -1;
    ImVec2 tabCentre[2];
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            frame(SDL_SCANCODE_UNKNOWN, [&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(400, 300));
                ImGui::Begin("okno", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::SetCursorPos(ImVec2(20, 20));
                if (ImGui::Button("A", ImVec2(60, 30))) chosen += "A";
                ImGui::SetCursorPos(ImVec2(220, 20));
                if (ImGui::Button("B", ImVec2(60, 30))) chosen += "B";
                ImGui::SetCursorPos(ImVec2(20, 80));
                if (ImGui::Selectable("C", false, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(60, 30))) chosen += "C";
                ImGui::SetCursorPos(ImVec2(220, 80));
                if (ImGui::Selectable("D", false, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(60, 30))) chosen += "D";
                ImGui::SetCursorPos(ImVec2(20, 140));
                if (ImGui::BeginTabBar("tabs")) {
                    for (int t = 0; t < 2; ++t) {
                        const bool open = ImGui::BeginTabItem(t == 0 ? "Sal hlavni" : "Bar vedlejsi");
                        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
                        tabCentre[t] = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
                        if (open) {
                            openTab = t;
                            ImGui::EndTabItem();
                        }
                    }
                    ImGui::EndTabBar();
                }
                ImGui::End();
            });
    };
    move(kAwayX, 250);
    frames(3);
    ASSERT_EQ(openTab, 0);
    const struct {
        const char* name;
        ImVec2 from, to;
        const char* chosen; // by each click
    } cases[] = {
        {"button to button", {kAx, kY}, {kBx, kY}, "B"},
        {"overlapping row to row", {50, 95}, {250, 95}, "D"},
        {"from outside the window onto a button", {500, 500}, {kAx, kY}, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        chosen.clear();
        for (int i = 0; i < 10; ++i) {
            move(c.from.x, c.from.y);
            frames(3);
            move(c.to.x, c.to.y);
            button(true, c.to.x, c.to.y);
            button(false, c.to.x, c.to.y);
            frames(4);
            expected += c.chosen;
        }
        EXPECT_EQ(chosen, expected);
    }
    // Tab to tab and back, ten times each way.
    for (int i = 0; i < 20; ++i) {
        const int to = 1 - openTab;
        const ImVec2 at = tabCentre[to];
        move(at.x, at.y);
        button(true, at.x, at.y);
        button(false, at.x, at.y);
        frames(4);
        EXPECT_EQ(openTab, to) << "jump " << i;
    }
}

// Two windows of the program, each with its own context, drawn one after the other in every pass, and a user who
// types a key that opens a text field and, in the same burst, " vx" and Return: the program's own order of things,
// with the hold between them as the window layer runs it (GuiWindow's frame start and end).
class HeldKeys : public ::testing::Test {
protected:
    struct Window {
        ImGuiContext* context = nullptr;
        platform::ImGuiInputState input;
        unsigned lastField = 0;
        bool opening = false, open = false; // its name field: asked for, shown
        char name[64] = "Sal";
        std::string committed; // the name Return took
    };

    HeldKeys() {
        for (Window* w : {&a_, &b_}) {
            w->context = ImGui::CreateContext();
            ImGuiIO& io = ioOf(*w);
            io.IniFilename = nullptr;
            platform::InitImGuiInput(io);
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        }
    }
    ~HeldKeys() override {
        for (Window* w : {&a_, &b_})
            ImGui::DestroyContext(w->context);
    }

    void send(Window& w, const SDL_Event& event) {
        ImGui::SetCurrentContext(w.context);
        platform::FeedImGuiEvent(ImGui::GetIO(), w.input, event);
    }
    void key(Window& w, SDL_Scancode scancode, bool down, Uint16 mods = KMOD_NONE) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mods;
        send(w, event);
    }
    void typed(Window& w, SDL_Scancode scancode, const char* text) {
        key(w, scancode, true);
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        std::strncpy(event.text.text, text, sizeof event.text.text - 1);
        send(w, event);
        key(w, scancode, false);
    }
    // The opening chord, then " vx" and Return, all before the next frame (xdotool key --delay 0).
    void burst(SDL_Scancode opener, bool shift) {
        if (shift) key(a_, SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
        key(a_, opener, true, shift ? KMOD_LSHIFT : KMOD_NONE);
        key(a_, opener, false, shift ? KMOD_LSHIFT : KMOD_NONE);
        if (shift) key(a_, SDL_SCANCODE_LSHIFT, false);
        typed(a_, SDL_SCANCODE_SPACE, " ");
        typed(a_, SDL_SCANCODE_V, "v");
        typed(a_, SDL_SCANCODE_X, "x");
        key(a_, SDL_SCANCODE_RETURN, true);
        key(a_, SDL_SCANCODE_RETURN, false);
    }

    // One frame of w. Its shortcuts act unless a text field has the keyboard or keys are held: F3 asks for a field
    // in w itself, Shift+F2 for one in the other window, F9 for one that never comes, F10 for one the program then
    // finds it cannot show. Space pauses the show.
    void frame(Window& w) {
        Window& other = &w == &a_ ? b_ : a_;
        ImGui::SetCurrentContext(w.context);
        ImGuiIO& io = ImGui::GetIO();
        platform::NewImGuiInputFrame(io, w.input, 800, 600, 800, 600, hold_.holding(now_));
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("okno", nullptr, ImGuiWindowFlags_NoDecoration);
        // The opening F10 asked for turns out not to be possible: the program says so in its next frame.
        if (dropNext_) {
            hold_.drop();
            dropNext_ = false;
        }
        if (!io.WantTextInput && !hold_.holding(now_)) {
            auto asked = [&](Window& field) {
                field.opening = true;
                hold_.expect(now_);
            };
            if (ImGui::IsKeyPressed(SDL_SCANCODE_F3, false)) asked(w);
            if (ImGui::IsKeyPressed(SDL_SCANCODE_F2, false) && io.KeyShift) asked(other);
            if (ImGui::IsKeyPressed(SDL_SCANCODE_F9, false)) hold_.expect(now_);
            if (ImGui::IsKeyPressed(SDL_SCANCODE_F10, false)) {
                hold_.expect(now_);
                dropNext_ = true;
            }
            if (ImGui::IsKeyPressed(SDL_SCANCODE_SPACE, false) && pausedAt_ < 0) pausedAt_ = now_;
        }
        if (w.opening) {
            ImGui::SetKeyboardFocusHere();
            w.opening = false;
            w.open = true;
        }
        if (w.open && ImGui::InputText("##name", w.name, sizeof w.name,
                                       ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
            w.committed = w.name;
            w.open = false;
        }
        ImGui::End();
        const unsigned field = platform::TextFieldWithKeyboard();
        const bool arrived = hold_.fieldArrived(field, w.lastField, now_);
        w.lastField = field;
        ImGui::EndFrame();
        if (arrived) platform::MoveHeldKeys(other.input, ioOf(other).KeysDown, w.input);
    }
    // Passes of both windows, pass_ apart, for the given time. A window asked for a field is not drawn for
    // unmappedPasses_ passes (the window manager has not shown it yet).
    void run(int64_t micros) {
        for (const int64_t end = now_ + micros; now_ < end; now_ += pass_) {
            hold_.notePass();
            frame(a_);
            if (b_.opening && unmapped_ < unmappedPasses_) {
                ++unmapped_;
                continue;
            }
            frame(b_);
        }
    }
    static ImGuiIO& ioOf(Window& w) {
        ImGui::SetCurrentContext(w.context);
        return ImGui::GetIO();
    }
    bool down(Window& w, SDL_Scancode scancode) { return ioOf(w).KeysDown[scancode]; }

    Window a_, b_;
    platform::TextFieldHold hold_;
    int64_t now_ = 1000000;
    int64_t pausedAt_ = -1; // when Space paused the show
    bool dropNext_ = false;
    int64_t pass_ = 16000;
    int unmappedPasses_ = 0, unmapped_ = 0;
};

TEST_F(HeldKeys, KeysTypedWithTheKeyThatOpensAFieldReachTheFieldAndNoShortcut) {
    struct Case {
        const char* what;
        SDL_Scancode opener;
        bool shift;
        bool inOtherWindow;
        int64_t pass = 16000;
        int unmappedPasses = 0;
    } cases[] = {
        {"a field in the window typed into (F3)", SDL_SCANCODE_F3, false, false},
        {"a field in another window (Shift+F2)", SDL_SCANCODE_F2, true, true},
        // A machine so loaded that a pass takes 0.7 s, and the field's window shown only 5 s after it was asked for.
        {"a field in another window on a loaded machine", SDL_SCANCODE_F2, true, true, 700000, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pass_ = 16000;
        run(100000); // both windows have drawn before the user types
        pass_ = c.pass;
        unmappedPasses_ = c.unmappedPasses;
        unmapped_ = 0;
        burst(c.opener, c.shift);
        run(500000 + c.pass * (c.unmappedPasses + 20)); // a key change a pass, once the field is there
        pass_ = 16000;
        Window& field = c.inOtherWindow ? b_ : a_;
        Window& other = c.inOtherWindow ? a_ : b_;
        EXPECT_EQ(field.committed, " vx");
        EXPECT_EQ(other.committed, "");
        EXPECT_EQ(pausedAt_, -1) << "Space paused the show";
        EXPECT_FALSE(hold_.holding(now_));
        // The keys of the opening chord were let go where they were pressed: none stays held down anywhere.
        for (Window* w : {&a_, &b_})
            for (SDL_Scancode k : {c.opener, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN})
                EXPECT_FALSE(down(*w, k)) << SDL_GetScancodeName(k);

        // Typed slowly afterwards, with no field open, Space is the show's key again.
        typed(a_, SDL_SCANCODE_SPACE, " ");
        run(100000);
        EXPECT_GE(pausedAt_, 0) << "keys stayed held after the field took its own";
        pausedAt_ = -1;
        field.committed.clear();
        std::strcpy(field.name, "Sal");
    }
}

// Keys held for a field that does not come are not lost and not held for long: they go on as typed when the limit
// has passed, or as soon as the program drops the opening.
TEST_F(HeldKeys, KeysHeldForAFieldThatDoesNotComeGoOnAsTyped) {
    struct Case {
        const char* what;
        SDL_Scancode opener;
        int64_t latest; // Space acts within this long of the burst
        int64_t earliest;
    } cases[] = {
        {"never shown", SDL_SCANCODE_F9, platform::TextFieldHold::kLimitMicros + 100000,
         platform::TextFieldHold::kLimitMicros - 20000},
        {"dropped", SDL_SCANCODE_F10, 100000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(100000);
        const int64_t typedAt = now_;
        burst(c.opener, false);
        run(platform::TextFieldHold::kLimitMicros + 500000);
        ASSERT_GE(pausedAt_, 0) << "Space was swallowed";
        EXPECT_LE(pausedAt_ - typedAt, c.latest);
        EXPECT_GE(pausedAt_ - typedAt, c.earliest);
        EXPECT_FALSE(hold_.holding(now_));
        for (Window* w : {&a_, &b_}) {
            EXPECT_EQ(w->committed, "");
            EXPECT_FALSE(down(*w, SDL_SCANCODE_SPACE));
        }
        pausedAt_ = -1;
    }
}

} // namespace
