#pragma once

// Drives an editor's controls in a headless ImGui context the way a user would: the editor draws one frame per
// call, the control probe reports where each named control was drawn, and the mouse is moved, pressed, dragged and
// released over the following frames.

#include "support/headless_imgui.h"
#include "ui/tools/editor_controls.h"

#include <functional>
#include <imgui.h>
#include <map>
#include <string>

namespace uitest {

struct ControlRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ImVec2 centre() const { return ImVec2((x0 + x1) / 2, (y0 + y1) / 2); }
};

class ControlDriver {
public:
    explicit ControlDriver(std::function<void()> body, float width = 1100, float height = 800)
        : gui_(width, height), body_(std::move(body)) {
        ui::SetControlRecorder([this](const std::string& name, float x0, float y0, float x1, float y1) {
            rects_[name] = ControlRect{x0, y0, x1, y1};
        });
        ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
        frame();
        frame();
    }
    ~ControlDriver() { ui::SetControlRecorder(nullptr); }
    ControlDriver(const ControlDriver&) = delete;
    ControlDriver& operator=(const ControlDriver&) = delete;

    void frame() {
        rects_.clear();
        gui_.frame(body_);
        ImGui::GetIO().MouseWheel = 0.0f;
    }
    bool has(const std::string& name) const { return rects_.count(name) > 0; }
    ControlRect rect(const std::string& name) const {
        auto it = rects_.find(name);
        return it == rects_.end() ? ControlRect{} : it->second;
    }
    const std::map<std::string, ControlRect>& rects() const { return rects_; }

    void keys(bool ctrl, bool shift) {
        ImGui::GetIO().KeyCtrl = ctrl;
        ImGui::GetIO().KeyShift = shift;
    }
    // Lets the double-click time pass, so that the next press is a press of its own.
    void pause() {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 0.5f;
        frame();
        io.DeltaTime = 1.0f / 60.0f;
    }
    // Hover, press at `from`, move to `to` in `steps` frames, release.
    void drag(ImVec2 from, ImVec2 to, int steps = 8) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        pause();
        io.MouseDown[0] = true;
        frame();
        for (int i = 1; i <= steps; ++i) {
            io.MousePos = ImVec2(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
            frame();
        }
        io.MouseDown[0] = false;
        frame();
    }
    void click(ImVec2 at, int button = 0, bool alone = true) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        if (alone)
            pause();
        else
            frame();
        io.MouseDown[button] = true;
        frame();
        io.MouseDown[button] = false;
        frame();
    }
    void click(const std::string& name, int button = 0) { click(rect(name).centre(), button); }
    // Two clicks within the double-click time; the second press is the double click.
    void doubleClick(ImVec2 at) {
        click(at);
        click(at, 0, false);
    }
    // Ctrl+click on a slider, which turns it into a text field with its value selected, then text typed over the
    // value and Enter.
    void ctrlType(ImVec2 at, const char* text) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        pause();
        testsupport::CtrlClickAndType(at, text, [this] { frame(); });
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeysDown[kEnter] = true;
        frame();
        io.KeysDown[kEnter] = false;
        frame();
    }
    static constexpr int kEnter = 13;
    void wheel(ImVec2 at, float notches) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseWheel = notches;
        frame();
    }

private:
    testsupport::HeadlessImGui gui_;
    std::function<void()> body_;
    std::map<std::string, ControlRect> rects_;
};

} // namespace uitest
