#pragma once

#include <cstdint>
#include <string>

// Small readings of the process and the system for the interface.
namespace platform {

// Processor load and memory of this process, refreshed at most once per
// second by update(). UI thread only.
class ProcessMonitor {
public:
    static ProcessMonitor& instance();
    void update();
    float cpuPercent() const { return cpuPercent_; }      // percent of all processors
    double workingSetMb() const { return workingSetMb_; } // resident memory in MB

private:
    float cpuPercent_ = 0.0f;
    double workingSetMb_ = 0.0;
    int64_t lastMicros_ = 0;
    uint64_t lastCpuTicks_ = 0;
};

// Free bytes for this user on the volume of folder, walking up to the nearest
// existing parent; false when none can be asked.
bool GetFreeDiskSpace(const std::string& folder, uint64_t& bytes);

// The executable's last-write time as "day. month. HH:MM", empty on failure.
std::string BuildDateText();

} // namespace platform
