#include "ui/style/keyboard_owner.h"

#include "platform/gui_window.h"

#include <algorithm>
#include <imgui.h>
#include <imgui_internal.h>
#include <vector>

namespace ui {

namespace {

// The context and frame whose keys a dialog took.
struct TakenKeys {
    ImGuiContext* context = nullptr;
    int frame = -1;
};

TakenKeys& Taken() {
    static TakenKeys taken;
    return taken;
}

// The contexts told to forget the record when they end: a context made later at the same address counts its frames
// from the start again and could meet the recorded frame, losing that frame's keys in a window that took none.
std::vector<ImGuiContext*>& ForgettingContexts() {
    static std::vector<ImGuiContext*> contexts;
    return contexts;
}

void ForgetTakenKeys(ImGuiContext* context, ImGuiContextHook*) {
    if (Taken().context == context) Taken() = TakenKeys{};
    std::erase(ForgettingContexts(), context);
}

} // namespace

bool ShortcutsBlocked() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context) {
        if (ImGui::GetIO().WantTextInput) return true;
        if (FrameKeysTaken()) return true;
    }
    return platform::KeysHeldForTextField() || platform::FocusedWindowTakesText();
}

void ExpectTextField() {
    platform::HoldKeysForTextField();
}

void DropExpectedTextField() {
    platform::ReleaseKeysForTextField();
}

void FocusTextFieldHere() {
    // A field of this window that has the keyboard already takes the keys: holding them would only delay them.
    if (!ImGui::GetIO().WantTextInput) ExpectTextField();
    // The field starts afresh, its text chosen whole: ImGui would otherwise take up the last edit of a field with the
    // same id (a dialog opened again) where its cursor was left, and typed text would go into the middle of the name.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.InputTextState.ID != 0) {
        if (g.ActiveId == g.InputTextState.ID) ImGui::ClearActiveID();
        g.InputTextState.ID = 0;
    }
    ImGui::SetKeyboardFocusHere();
}

bool FrameKeysTaken() {
    const TakenKeys& taken = Taken();
    return taken.context && taken.context == ImGui::GetCurrentContext() && taken.frame == ImGui::GetFrameCount();
}

bool PlainKeyPressed(int keyIndex, bool repeat) {
    if (!ImGui::GetCurrentContext() || keyIndex < 0) return false;
    const ImGuiIO& io = ImGui::GetIO();
    if (keyIndex >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) return false;
    if (io.KeyCtrl || io.KeyShift || io.KeyAlt) return false;
    return ImGui::IsKeyPressed(keyIndex, repeat);
}

bool CloseOpenListOnEscape() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context || context->OpenPopupStack.Size == 0) return false;
    const ImGuiPopupData& top = context->OpenPopupStack.back();
    if (top.Window && (top.Window->Flags & ImGuiWindowFlags_Modal)) return false;
    if (!PlainKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return false;
    ImGui::ClosePopupToLevel(context->OpenPopupStack.Size - 1, true);
    TakeFrameKeys();
    return true;
}

void TakeFrameKeys() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context) return;
    std::vector<ImGuiContext*>& forgetting = ForgettingContexts();
    if (std::find(forgetting.begin(), forgetting.end(), context) == forgetting.end()) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = ForgetTakenKeys;
        ImGui::AddContextHook(context, &hook);
        forgetting.push_back(context);
    }
    Taken() = TakenKeys{context, ImGui::GetFrameCount()};
}

} // namespace ui
