// The input layer's keys: a tap that goes down and up between two frames is
// still one press, with the modifiers held at the press.

#include "platform/imgui_input.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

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
    // One frame; answers whether the key was pressed in it, whether it is held,
    // and whether Ctrl counted.
    struct Seen {
        bool pressed, down, ctrl;
    };
    Seen frame(SDL_Scancode scancode) {
        platform::NewImGuiInputFrame(ImGui::GetIO(), state_, 800, 600, 800, 600);
        ImGui::NewFrame();
        Seen seen{ImGui::IsKeyPressed(scancode, false), ImGui::IsKeyDown(scancode), ImGui::GetIO().KeyCtrl};
        ImGui::EndFrame();
        return seen;
    }

    ImGuiContext* context_ = nullptr;
    platform::ImGuiInputState state_;
};

TEST_F(KeyInput, ATapBetweenFramesIsOnePress) {
    frame(SDL_SCANCODE_SPACE);
    key(SDL_SCANCODE_SPACE, true);
    key(SDL_SCANCODE_SPACE, false);
    Seen first = frame(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(first.pressed);
    Seen second = frame(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(second.pressed);
    EXPECT_FALSE(second.down);
}

TEST_F(KeyInput, AHeldKeyIsReleasedWhenLetGo) {
    key(SDL_SCANCODE_A, true);
    EXPECT_TRUE(frame(SDL_SCANCODE_A).pressed);
    EXPECT_TRUE(frame(SDL_SCANCODE_A).down);
    key(SDL_SCANCODE_A, false);
    EXPECT_FALSE(frame(SDL_SCANCODE_A).down);
    // Pressed again right after the release: down again, pressed once.
    key(SDL_SCANCODE_A, true);
    key(SDL_SCANCODE_A, false);
    key(SDL_SCANCODE_A, true);
    Seen again = frame(SDL_SCANCODE_A);
    EXPECT_TRUE(again.pressed);
    EXPECT_TRUE(frame(SDL_SCANCODE_A).down); // the last event was a press: still held
}

TEST_F(KeyInput, ATappedChordKeepsItsModifiers) {
    key(SDL_SCANCODE_F, true, KMOD_LCTRL);
    key(SDL_SCANCODE_F, false, KMOD_LCTRL);
    Seen seen = frame(SDL_SCANCODE_F);
    EXPECT_TRUE(seen.pressed);
    EXPECT_TRUE(seen.ctrl);
    EXPECT_FALSE(frame(SDL_SCANCODE_F).ctrl);
}

} // namespace
