#pragma once

// The texts one headless frame of a tool window's content put on screen, through ImGui's own text log (every Text,
// TextColored, BulletText and widget label, a line per row), so tests can check what the user reads. ImGui logs only
// inside the window the log was started in and stops at its end, so the content is drawn into a window of the test's
// own that fills the display, as the host window would.

#include "support/headless_imgui.h"

#include <functional>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>

namespace uitest {

inline std::string FrameText(testsupport::HeadlessImGui& gui, const char* hostId, const std::function<void()>& body) {
    std::string text;
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin(hostId, nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        body();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        text = g.LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
    });
    return text;
}

inline bool Shows(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace uitest
