#pragma once

// The program's tool window that lives in a given slot of the frame context.

#include "app/tool_windows.h"

#include <stdexcept>

inline const ToolWindowKind& ToolWindowKindOf(WindowSlot slot) {
    for (const ToolWindowKind& kind : ProgramToolWindows())
        if (kind.slot == slot) return kind;
    throw std::logic_error("no tool window in that slot");
}
