#pragma once

#include <functional>

// Runs one window's drawing body inside the current ImGui frame. Catches every
// exception, repairs ImGui's stacks, records the failure under the window's
// label (crash.log and the debug output) and returns false; the caller then
// skips only that window's frame. UI thread only.
bool DrawGuarded(const char* label, const std::function<void()>& body);
