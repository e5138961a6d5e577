// The skin editor. For now it opens its window and draws an empty canvas.
#include <chrono>
#include <thread>

#include <imgui.h>

#include "platform/gui_window.h"

int main(int, char**) {
    platform::GuiWindow window;
    if (!window.create("Velloq", 1280, 800, true)) return 1;
    window.makeCurrent();
    ImGui::StyleColorsDark();
    const float clear[4] = {0.10f, 0.10f, 0.12f, 1.0f};
    window.acceptsShowExisting = true;
    while (!window.closeRequested) {
        platform::PumpWindowEvents();
        if (window.beginFrame()) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("Velloq", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::TextUnformatted("Velloq");
            ImGui::End();
            window.endFrame(clear);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    window.destroy();
    platform::ShutdownWindowSystem();
    return 0;
}
