#include "app/guarded_draw.h"

#include "platform/crash_guard.h"
#include "platform/log.h"

#include <cstdio>
#include <exception>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>

namespace {

void QuietRecovery(void*, const char*, ...) {
    // Stack repairs after a failed body are expected; the failure itself is recorded once.
}

// Ends the tables whose inner window is the current window and that were
// opened after the state was stored. EndTable insists on finding the table's
// own ID on top of the window's ID stack, so what was pushed after it is
// popped first, tree levels (down to treeFloor) before plain IDs.
void EndTablesOfCurrentWindow(ImGuiContext& g, int tableFloor, int treeFloor) {
    while (g.CurrentTable && g.TablesTempDataStacked > tableFloor && g.CurrentTable->InnerWindow == g.CurrentWindow) {
        ImGuiTable* table = g.CurrentTable;
        ImGuiWindow* window = g.CurrentWindow;
        const ImGuiID tableId = table->ID + table->InstanceCurrent;
        while (window->IDStack.Size > 1 && window->IDStack.back() != tableId) {
            if (window->DC.TreeDepth > treeFloor)
                ImGui::TreePop();
            else
                ImGui::PopID();
        }
        ImGui::EndTable();
    }
}

} // namespace

void ErrorRecoveryStoreState(ImGuiErrorRecoveryState& s) {
    s = ImGuiErrorRecoveryState{};
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    ImGuiContext& g = *ctx;
    s.windowStack = g.CurrentWindowStack.Size;
    if (g.CurrentWindow) {
        s.idStack = g.CurrentWindow->IDStack.Size;
        s.treeDepth = g.CurrentWindow->DC.TreeDepth;
    }
    s.colorStack = g.ColorStack.Size;
    s.styleVarStack = g.StyleVarStack.Size;
    s.fontStack = g.FontStack.Size;
    s.focusScopeStack = g.FocusScopeStack.Size;
    s.groupStack = g.GroupStack.Size;
    s.itemFlagsStack = g.ItemFlagsStack.Size;
    s.beginPopupStack = g.BeginPopupStack.Size;
    s.disabledStack = g.DisabledStackSize;
    s.tableStack = g.TablesTempDataStacked;
}

void ErrorRecoveryTryToRecoverState(const ImGuiErrorRecoveryState& s) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    ImGuiContext& g = *ctx;
    // Windows begun by the body: each is first emptied of its own pushes
    // (ImGui checks them when the window ends), then ended the way it began.
    while (g.CurrentWindowStack.Size > s.windowStack && g.CurrentWindowStack.Size > 1) {
        // A scrolling table's inner window ends with its table.
        const int windows = g.CurrentWindowStack.Size;
        EndTablesOfCurrentWindow(g, s.tableStack, 0);
        if (g.CurrentWindowStack.Size < windows) continue;
        ImGui::ErrorCheckEndWindowRecover(QuietRecovery, nullptr);
        ImGuiWindow* window = g.CurrentWindow;
        if (window->Flags & ImGuiWindowFlags_ChildWindow)
            ImGui::EndChild();
        else
            ImGui::End();
    }
    // Pushes the body made inside the window that was current before it.
    if (ImGuiWindow* window = g.CurrentWindow) {
        EndTablesOfCurrentWindow(g, s.tableStack, s.treeDepth);
        while (window->DC.TreeDepth > s.treeDepth)
            ImGui::TreePop();
        while (g.GroupStack.Size > s.groupStack)
            ImGui::EndGroup();
        while (window->IDStack.Size > s.idStack && window->IDStack.Size > 1)
            ImGui::PopID();
    }
    while (g.DisabledStackSize > s.disabledStack)
        ImGui::EndDisabled();
    while (g.ColorStack.Size > s.colorStack)
        ImGui::PopStyleColor();
    while (g.ItemFlagsStack.Size > s.itemFlagsStack && g.ItemFlagsStack.Size > 1)
        ImGui::PopItemFlag();
    while (g.StyleVarStack.Size > s.styleVarStack)
        ImGui::PopStyleVar();
    while (g.FontStack.Size > s.fontStack)
        ImGui::PopFont();
    while (g.FocusScopeStack.Size > s.focusScopeStack)
        ImGui::PopFocusScope();
}

void WriteSkippedFrameLine(const char* label) {
    std::fprintf(stderr, "[frame] vyjimka v %s (snimek preskocen)\n", label ? label : "?");
    std::fflush(stderr);
}

bool DrawGuardedCall(const char* label, void (*invoke)(void*), void* context) {
    const char* name = label ? label : "?";
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx || !ctx->CurrentWindow) {
        platform::LogGuardedException(name, "DrawGuarded volano bez otevreneho okna (snimek preskocen)");
        return false;
    }
    platform::MarkStep(name);
    ImGuiErrorRecoveryState state;
    ErrorRecoveryStoreState(state);
    platform::MarkStep("DrawGuarded: po ErrorRecoveryStoreState, pred draw()");
    std::string message;
    bool threw = false;
    try {
        invoke(context);
    } catch (const std::exception& e) {
        threw = true;
        message = e.what();
    } catch (...) {
        threw = true;
        message = "neznama vyjimka";
    }
    if (ImGui::GetCurrentContext() != ctx) ImGui::SetCurrentContext(ctx);
    if (threw) {
        ErrorRecoveryTryToRecoverState(state);
        platform::LogGuardedException(name, message.c_str());
        return false;
    }
    // A body that returns with windows or pushes left open would make ImGui
    // fail at the end of the frame; it is repaired and counted as a failure.
    ImGuiErrorRecoveryState after;
    ErrorRecoveryStoreState(after);
    if (!(after == state)) {
        ErrorRecoveryTryToRecoverState(state);
        platform::LogGuardedException(name, "ImGui zasobniky po kresleni nevyvazene - opraveno");
        return false;
    }
    return true;
}
