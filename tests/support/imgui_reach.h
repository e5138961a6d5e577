#pragma once

// Finding a menu item by its ImGui id in a headless frame loop, the way a user finds it: the mouse moves down the
// window until the item is under it, and clicks it when asked. Disabled items are found too (ImGui reports them as
// hovered, it only refuses the click), so a test can tell a disabled entry from a missing one.

#include <functional>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>
#include <variant>
#include <vector>

namespace testsupport {

// One id scope pushed around the item: PushID(int) or PushID(const char*).
using IdScope = std::variant<int, std::string>;

// The id of the item with this label inside the scopes (in order) in the window; 0 when there is no such window.
inline ImGuiID ItemId(const char* windowName, const std::string& label, const std::vector<IdScope>& scopes = {}) {
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (!window) return 0;
    ImGuiID seed = window->IDStack.back();
    for (const IdScope& scope : scopes) {
        if (const int* n = std::get_if<int>(&scope))
            seed = ImHashData(n, sizeof *n, seed);
        else
            seed = ImHashStr(std::get<std::string>(scope).c_str(), 0, seed);
    }
    return ImHashStr(label.c_str(), 0, seed);
}

// frame draws one whole frame (with the window named windowName in it). Scans x = window left + 40 down the window
// in 3-pixel steps, four times at most; when the item is hovered, draws three more frames (so a submenu under it
// opens), checks that the item is still under the mouse (else scans again), clicks when click is set and stores the
// mouse position in *where. A submenu's own entry is found by its label too; the submenu it opens is the window
// "##Menu_00" (the first level). False when never hovered.
inline bool ReachItem(const std::function<void()>& frame, const char* windowName, const std::string& label, bool click,
                      const std::vector<IdScope>& scopes = {}, ImVec2* where = nullptr) {
    // The frame makes its context current; another one may be current before the first (a window of the program).
    auto mouse = [&](ImVec2 at, bool down) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = down;
        frame();
    };
    for (int tries = 0; tries < 4; ++tries) {
        frame();
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (!window) continue;
        const ImGuiID id = ItemId(windowName, label, scopes);
        // A menu's own entry is an unlabelled selectable inside the menu's id scope.
        const ImGuiID menuId = ImHashStr("", 0, id);
        for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 3) {
            const ImVec2 at(window->Pos.x + 40, y);
            mouse(at, false);
            if (GImGui->HoveredId == id || GImGui->HoveredId == menuId) {
                for (int i = 0; i < 3; ++i)
                    frame();
                // An entry above may have come or gone meanwhile (a worker's answer replacing a "being looked up"
                // line): as a user would, look again before clicking, and search anew when the item has moved.
                mouse(at, false);
                if (GImGui->HoveredId != id && GImGui->HoveredId != menuId) break;
                if (click) {
                    mouse(at, true);
                    mouse(at, false);
                }
                if (where) *where = at;
                return true;
            }
        }
    }
    return false;
}

} // namespace testsupport
