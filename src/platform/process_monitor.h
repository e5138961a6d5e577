#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The player's watch on its own resource use: processor load and resident
// memory once a second for the main window's title, and every 30th
// measurement (about every 30 s) a memory line in the log:
//   "pamet: pracovni mnozina 123 MB, privatni 98 MB, grafika ? | handly 41,
//    GDI ?, USER ?, vlakna 17 | obraz 0.0 MB, ... (celkem prihlaseno 0.0 MB)"
// Everything is read from /proc/self; the graphics figure comes from the GL
// memory extensions where the driver offers them ("?" otherwise). There are
// no GDI or USER objects here, so those stay "?". Failed readings keep the
// old value; nothing is reported as an error.
namespace platform {

// One reading of /proc/self. Megabytes are bytes / 1,048,576.
struct ProcessMemory {
    double residentMb = 0; // resident set (the working set)
    double privateMb = 0;  // memory of this process alone (anonymous, resident or swapped)
    int threads = 0;       // threads of the process
    int descriptors = 0;   // open file descriptors
};
// False when /proc/self/status cannot be read.
bool ReadProcessMemory(ProcessMemory& out);

// Byte counts of the big in-memory buffers, kept by their owners with atomic
// additions of the size difference (any thread, lock-free).
enum class MemoryCounter { VideoFrames = 0, VideoPackets, ClipAudio, Waveforms, Capture, Count };
void AddMemoryUsage(MemoryCounter counter, int64_t deltaBytes);
int64_t MemoryUsage(MemoryCounter counter);
// "obraz 12.0 MB, pakety 3.5 MB, zvuk klipu 0.0 MB, vlnovky 40.2 MB, snimani 0.0 MB (celkem prihlaseno 55.7 MB)"
std::string MemoryUsageText();

// Graphics memory in use in MB from the GL memory extensions of the current
// context; -1 when the driver offers none. UI thread with a context current.
double GpuMemoryInUseMb();

// The process-wide monitor. UI thread only.
class ProcessMonitor {
public:
    static ProcessMonitor& instance();

    // Measures when a second has passed since the last measurement (20 ms of
    // slack, so a loop that passes once a second is measured every time).
    void update();
    // The same with the clock reading given (microseconds, monotonic).
    void updateAt(int64_t nowMicros);

    float cpuPercent() const { return cpuPercent_; } // percent of the whole machine, 0 until the second measurement
    double workingSetMb() const { return memory_.residentMb; }
    double privateMb() const { return memory_.privateMb; }
    uint64_t measurements() const { return measurements_; }
    // The memory line as the last every-30th measurement logged it.
    const std::string& lastMemoryLine() const { return lastMemoryLine_; }

private:
    int64_t lastCpuTicks_ = 0;
    int64_t lastMicros_ = 0;
    bool measured_ = false;
    int processors_ = 1;
    float cpuPercent_ = 0.0f;
    ProcessMemory memory_;
    uint64_t measurements_ = 0;
    std::string lastMemoryLine_;
};

} // namespace platform
