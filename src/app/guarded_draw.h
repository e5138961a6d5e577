#pragma once

#include <string>
#include <type_traits>
#include <utility>

// Guarded drawing: one window's drawing body runs inside the current ImGui
// frame; every exception is caught, ImGui's stacks are put back to what they
// were before the body, the failure is recorded under the window's label in
// crash.log and on standard error, and the caller skips only that window's
// frame. UI thread only.

// The sizes of ImGui's stacks (Dear ImGui 1.86 has no error-recovery state of
// its own): windows, IDs of the current window, tree depth, colours, style
// variables, fonts, focus scopes, groups, item flags, popups, disabled blocks
// and open tables.
struct ImGuiErrorRecoveryState {
    int windowStack = 0;
    int idStack = 0;
    int treeDepth = 0;
    int colorStack = 0;
    int styleVarStack = 0;
    int fontStack = 0;
    int focusScopeStack = 0;
    int groupStack = 0;
    int itemFlagsStack = 0;
    int beginPopupStack = 0;
    int disabledStack = 0;
    int tableStack = 0;

    bool operator==(const ImGuiErrorRecoveryState&) const = default;
};

// Stores the current stack sizes of the current context (all zero without one).
void ErrorRecoveryStoreState(ImGuiErrorRecoveryState& state);
// Ends the windows and pops everything pushed since state was stored.
void ErrorRecoveryTryToRecoverState(const ImGuiErrorRecoveryState& state);

// The guard's core; body is called with context. See DrawGuarded.
bool DrawGuardedCall(const char* label, void (*invoke)(void*), void* context);

// Runs body() (a callable that captures the references it draws with) inside
// the current frame. Returns true when it ran to its end with ImGui's stacks
// as it found them; false when no frame is open (the body is not called), when
// it threw, or when it left stacks unbalanced; in the last two cases the stacks
// are repaired and the failure is recorded under label.
template <class Body> bool DrawGuarded(const char* label, Body&& body) {
    return DrawGuardedCall(
        label, [](void* b) { (*static_cast<std::remove_reference_t<Body>*>(b))(); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// The line written to standard error when a window's frame is skipped:
// "[frame] vyjimka v <label> (snimek preskocen)".
void WriteSkippedFrameLine(const char* label);
