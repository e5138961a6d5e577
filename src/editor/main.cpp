// Velloq, the skin editor: a window with a toolbar, the skin canvas and the
// property panel. An argument naming a .json file opens that skin.
#include "editor/editor_state.h"
#include "platform/file_dialogs.h"
#include "platform/gui_window.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <chrono>
#include <imgui.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    platform::GuiWindow window;
    if (!window.create("Velloq (Etapa 5)", 1100, 640, true)) return 1;
    window.makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();
    ui::LoadFonts(false);
    window.acceptsShowExisting = true;

    auto state = std::make_unique<Velloq::EditorState>();
    state->window = &window;
    Velloq::InitEditor(*state, arguments);

    const float clear[4] = {0.09f, 0.10f, 0.12f, 1.0f};
    while (true) {
        platform::PumpWindowEvents();
        // Closing asks first when the skin has unsaved changes.
        if (window.closeRequested) {
            if (Velloq::RequestClose(*state)) break;
            window.closeRequested = false;
        }
        if (window.beginFrame()) {
            Velloq::DrawEditorFrame(*state);
            window.endFrame(clear);
            Velloq::RunAfterFrame(*state);
        }
        if (state->closeConfirmed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    window.makeCurrent();
    Velloq::ReleaseTemplate(*state);
    state->textures.clear();
    state.reset();
    window.destroy();
    platform::ShutdownWindowSystem();
    return 0;
}
