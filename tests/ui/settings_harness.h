#pragma once

// One section of the settings window drawn alone in a tall headless ImGui
// host, with a mouse that finds controls by their ImGui id (it hovers down
// the left edge of the content, and along a row for controls placed on the
// same line) and clicks, drags and types as a user does, one frame per step.

#include "platform/key_codes.h"
#include "support/headless_imgui.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <string>
#include <vector>

namespace settingstest {

// An id path: the ImGui id scopes the section pushes around the control,
// then the control's label. "#5" pushes the integer 5.
using IdPath = std::vector<std::string>;

class SectionHarness {
public:
    // host false: draw makes its own windows (the whole settings window).
    explicit SectionHarness(std::function<void()> draw, float width = 1000, float height = 3600, bool host = true)
        : imgui(width, height), draw_(std::move(draw)), size_(width, height), host_(host) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Escape] = platform::key::ToSdlScancode(platform::key::Escape);
        io.KeyMap[ImGuiKey_LeftArrow] = platform::key::ToSdlScancode(platform::key::LeftArrow);
        io.KeyMap[ImGuiKey_RightArrow] = platform::key::ToSdlScancode(platform::key::RightArrow);
        io.KeyMap[ImGuiKey_Enter] = platform::key::ToSdlScancode(platform::key::Enter);
        io.KeyMap[ImGuiKey_Backspace] = platform::key::ToSdlScancode(platform::key::Backspace);
        io.KeyMap[ImGuiKey_A] = platform::key::ToSdlScancode(platform::key::A);
        io.MousePos = ImVec2(-100, -100);
    }

    void frame() {
        imgui.frame([&] {
            if (!host_) {
                draw_();
                if (!pendingPath_.empty()) pendingId_ = IdOf(pendingPath_);
                return;
            }
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size_);
            ImGui::Begin("##sectionhost", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
            draw_();
            if (!pendingPath_.empty()) pendingId_ = IdOf(pendingPath_);
            ImGui::End();
        });
        if (ImGuiID hovered = GImGui->HoveredId) found_[hovered] = ImGui::GetIO().MousePos;
    }

    // The id of the control at path, in the host window's id stack.
    ImGuiID id(const IdPath& path) {
        pendingPath_ = path;
        frame();
        pendingPath_.clear();
        return pendingId_;
    }

    // Where the control is: first down the left edge, then along the row of
    // the control named by rowOf (a control that starts that line).
    ImVec2 locate(const IdPath& path, const IdPath& rowOf = {}) {
        const ImGuiID target = id(path);
        if (auto it = found_.find(target); it != found_.end()) return it->second;
        if (!columnScanned_) {
            columnScanned_ = true;
            for (float x : {14.0f, 36.0f})
                for (float y = 4; y < size_.y; y += 5)
                    hover(ImVec2(x, y));
            if (auto it = found_.find(target); it != found_.end()) return it->second;
        }
        if (!rowOf.empty()) {
            const ImVec2 row = locate(rowOf);
            for (float x = 14; x < size_.x; x += 6) {
                hover(ImVec2(x, row.y));
                if (found_.count(target)) return found_[target];
            }
        }
        // Last resort: a coarse search of the part of the section that holds controls.
        float bottom = 0;
        for (const auto& [key, at] : found_)
            bottom = std::max(bottom, at.y);
        for (float y = 4; y < bottom + 60 && !found_.count(target); y += 5)
            for (float x = 60; x < size_.x && !found_.count(target); x += 16)
                hover(ImVec2(x, y));
        if (auto it = found_.find(target); it != found_.end()) return it->second;
        ADD_FAILURE() << "control not found: " << path.back();
        return ImVec2(-100, -100);
    }

    // Forgets where controls were (after a change that moves them).
    void forget() {
        found_.clear();
        columnScanned_ = false;
    }

    void hover(ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        frame();
    }

    void click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    void click(const IdPath& path, const IdPath& rowOf = {}) { click(locate(path, rowOf)); }

    void doubleClick(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        for (int i = 0; i < 2; ++i) {
            io.MouseDown[0] = true;
            frame();
            io.MouseDown[0] = false;
            frame();
        }
    }

    // Presses at the control's left part and drags dx pixels to the right.
    void drag(ImVec2 at, float dx) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        for (int i = 1; i <= 4; ++i) {
            io.MousePos = ImVec2(at.x + dx * i / 4.0f, at.y);
            frame();
        }
        io.MouseDown[0] = false;
        frame();
    }

    // Clicks into a text field, selects all, types text and leaves the field.
    void type(const IdPath& path, const std::string& text, const IdPath& rowOf = {}) {
        click(path, rowOf);
        pressKey(platform::key::A, true);
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharactersUTF8(text.c_str());
        frame();
        frame();
        click(ImVec2(size_.x - 5, size_.y - 5)); // away, so the field lets go of the keyboard
    }

    // Ctrl+clicks a slider or drag field, which turns it into a text field with its value selected, types text over
    // the value and leaves the field.
    void ctrlType(const IdPath& path, const std::string& text, const IdPath& rowOf = {}) {
        testsupport::CtrlClickAndType(locate(path, rowOf), text.c_str(), [this] { frame(); });
        frame();
        click(ImVec2(size_.x - 5, size_.y - 5));
    }

    // One frame with the key pressed (and the modifiers held), one with it released.
    void pressKey(int key, bool ctrl = false, bool shift = false, bool alt = false) {
        ImGuiIO& io = ImGui::GetIO();
        const int scancode = platform::key::ToSdlScancode(key);
        io.KeysDown[scancode] = true;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeyAlt = alt;
        frame();
        io.KeysDown[scancode] = false;
        io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        frame();
    }

    testsupport::HeadlessImGui imgui;

private:
    // ImGui's own id arithmetic: a label hashed with the id on top of the
    // scope's stack. "@name" starts in the top-level window of that name,
    // ">child" enters a child window of the current one.
    static ImGuiID IdOf(const IdPath& path) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        ImGuiID seed = window->IDStack.back();
        for (size_t i = 0; i < path.size(); ++i) {
            const std::string& e = path[i];
            const bool last = i + 1 == path.size();
            if (!last && e.size() > 1 && e[0] == '@') {
                window = ImGui::FindWindowByName(e.c_str() + 1);
                if (!window) return 0;
                seed = window->ID;
            } else if (!last && e.size() > 1 && e[0] == '>') {
                const ImGuiID childId = ImHashStr(e.c_str() + 1, 0, seed);
                char name[256];
                ImFormatString(name, sizeof name, "%s/%s_%08X", window->Name, e.c_str() + 1, childId);
                window = ImGui::FindWindowByName(name);
                if (!window) return 0;
                seed = window->ID;
            } else if (!last && e.size() > 1 && e[0] == '#' && e[1] != '#') {
                const int n = std::stoi(e.substr(1));
                seed = ImHashData(&n, sizeof n, seed);
            } else {
                seed = ImHashStr(e.c_str(), 0, seed);
            }
        }
        return seed;
    }

    std::function<void()> draw_;
    ImVec2 size_;
    bool host_ = true;
    IdPath pendingPath_;
    ImGuiID pendingId_ = 0;
    bool columnScanned_ = false;
    std::map<ImGuiID, ImVec2> found_;
};

} // namespace settingstest
