#pragma once

#include <cstdint>
#include <string>

// Small readings of the process and the system for the interface.
namespace platform {

// Free bytes for this user on the volume of folder, walking up to the nearest
// existing parent; false when none can be asked.
bool GetFreeDiskSpace(const std::string& folder, uint64_t& bytes);

// Raises the whole process's scheduling priority a step above normal (nice
// -5) or puts it back to normal (nice 0). Raising needs the right to do so
// (CAP_SYS_NICE or an RLIMIT_NICE that allows it); without it the priority
// stays and false is returned (logged once). Audio threads have their own
// real-time priority and are not touched.
bool SetProcessPriority(bool raised);

// The executable's last-write time as "day. month. HH:MM", empty on failure.
std::string BuildDateText();

} // namespace platform
