#include "app/guarded_draw.h"

#include <cstdio>
#include <exception>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/crash_guard.h"
#include "platform/log.h"

namespace {

void NoteRecovery(void*, const char* fmt, ...) {
    // Stack repairs are expected after a throw; nothing to report per item.
    (void)fmt;
}

} // namespace

bool DrawGuarded(const char* label, const std::function<void()>& body) {
    const char* name = label ? label : "?";
    platform::MarkStep(name);
    const char* message = nullptr;
    std::string text;
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        text = e.what();
        message = text.c_str();
    } catch (...) {
        message = "neznama vyjimka";
    }
    platform::LogGuardedException(name, message);
    std::fprintf(stderr, "[DrawGuarded] okno '%s' vyhodilo vyjimku: %s\n", name, message);
    if (ImGui::GetCurrentContext()) ImGui::ErrorCheckEndFrameRecover(NoteRecovery, nullptr);
    return false;
}
