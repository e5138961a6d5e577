#pragma once

#include <cstdint>
#include <string>

// Small readings of the process and the system for the interface.
namespace platform {

// Free bytes for this user on the volume of folder, walking up to the nearest
// existing parent; false when none can be asked.
bool GetFreeDiskSpace(const std::string& folder, uint64_t& bytes);

// The executable's last-write time as "day. month. HH:MM", empty on failure.
std::string BuildDateText();

} // namespace platform
