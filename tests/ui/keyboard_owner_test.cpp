#include "support/headless_imgui.h"
#include "ui/style/keyboard_owner.h"

#include <cstring>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// A dialog's name field opened again starts with its new text chosen whole: what is typed replaces the name, also
// after an earlier edit of the same field left its cursor somewhere in the middle.
TEST(FocusTextFieldHere, AFieldOpenedAgainStartsWithItsTextChosenWhole) {
    testsupport::HeadlessImGui imgui;
    char buffer[64] = {};
    bool focus = false;
    auto field = [&] {
        if (focus) ui::FocusTextFieldHere();
        focus = false;
        ImGui::InputText("##name", buffer, sizeof buffer);
    };
    auto open = [&](const char* text) {
        std::strcpy(buffer, text);
        focus = true;
        imgui.frame(field); // asks for the keyboard
        imgui.frame(field); // has it
    };
    auto type = [&](const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        imgui.frame(field);
    };
    for (const char* name : {"prvni.wav", "druha.wav", "treti.wav"}) {
        SCOPED_TRACE(name);
        open(name);
        type("abc");
        EXPECT_STREQ(buffer, "abc");
    }
}

} // namespace
