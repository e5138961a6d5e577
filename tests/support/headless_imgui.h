#pragma once

#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <functional>
#include <imgui.h>

namespace testsupport {

// An ImGui context without a window or renderer, styled like a new window
// and with its font atlas built, so drawing code runs frame by frame in a
// unit test. Escape is mapped to key index 27 for tests that press it.
class HeadlessImGui {
public:
    explicit HeadlessImGui(float width = 1100, float height = 700) {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        ImGui::StyleColorsDark();
        ui::ApplyDefaultPalette();
        ui::LoadFonts(false);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context_); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    void begin() {
        ImGui::SetCurrentContext(context_);
        ImGui::NewFrame();
    }
    void end() { ImGui::EndFrame(); }
    void frame(const std::function<void()>& body) {
        begin();
        body();
        end();
    }

    static constexpr int kEscape = 27;

private:
    ImGuiContext* context_ = nullptr;
};

// Ctrl+click on the slider or drag field at `at`, which turns it into a text field with its value selected, then
// text typed over the value; frame draws one frame. The field stays active (the caller leaves it).
inline void CtrlClickAndType(ImVec2 at, const char* text, const std::function<void()>& frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.KeyCtrl = true;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.KeyCtrl = false; // ImGui ignores typed characters while Ctrl is held
    frame();
    io.AddInputCharactersUTF8(text);
    frame();
}

} // namespace testsupport
