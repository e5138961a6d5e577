#include "platform/process_monitor.h"

#include "platform/clock.h"
#include "platform/log.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr double kMiB = 1048576.0;
constexpr const char* kCounterNames[] = {"obraz", "pakety", "zvuk klipu", "vlnovky", "snimani"};
std::atomic<int64_t> g_counters[static_cast<int>(MemoryCounter::Count)];

// Processor time of the process (user + system) in clock ticks; -1 when unreadable.
int64_t ProcessCpuTicks() {
    FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return -1;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // The fields after the command name (which may hold spaces) start after the last ')'.
    const char* p = std::strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return static_cast<int64_t>(utime + stime);
}

int CountDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 0;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count > 0 ? count - 1 : 0; // the descriptor of the listing itself
}

} // namespace

bool ReadProcessMemory(ProcessMemory& out) {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return false;
    char line[256];
    long rssKb = -1, anonKb = 0, swapKb = 0, threads = 0;
    while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "VmRSS: %ld kB", &rssKb);
        std::sscanf(line, "RssAnon: %ld kB", &anonKb);
        std::sscanf(line, "VmSwap: %ld kB", &swapKb);
        std::sscanf(line, "Threads: %ld", &threads);
    }
    std::fclose(f);
    if (rssKb < 0) return false;
    out.residentMb = rssKb / 1024.0;
    out.privateMb = (anonKb + swapKb) / 1024.0;
    out.threads = static_cast<int>(threads);
    out.descriptors = CountDescriptors();
    return true;
}

void AddMemoryUsage(MemoryCounter counter, int64_t deltaBytes) {
    const int index = static_cast<int>(counter);
    if (index >= 0 && index < static_cast<int>(MemoryCounter::Count))
        g_counters[index].fetch_add(deltaBytes, std::memory_order_relaxed);
}

int64_t MemoryUsage(MemoryCounter counter) {
    const int index = static_cast<int>(counter);
    if (index < 0 || index >= static_cast<int>(MemoryCounter::Count)) return 0;
    return g_counters[index].load(std::memory_order_relaxed);
}

std::string MemoryUsageText() {
    std::string text;
    int64_t total = 0;
    char part[64];
    for (int i = 0; i < static_cast<int>(MemoryCounter::Count); ++i) {
        const int64_t bytes = g_counters[i].load(std::memory_order_relaxed);
        total += bytes;
        std::snprintf(part, sizeof part, "%s%s %.1f MB", i ? ", " : "", kCounterNames[i], bytes / kMiB);
        text += part;
    }
    std::snprintf(part, sizeof part, " (celkem prihlaseno %.1f MB)", total / kMiB);
    return text + part;
}

double GpuMemoryInUseMb() {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_GL_GetCurrentContext()) return -1;
    // NVIDIA: the whole card's memory and what is still free, in KiB.
    if (SDL_GL_ExtensionSupported("GL_NVX_gpu_memory_info")) {
        GLint totalKb = 0, freeKb = 0;
        glGetIntegerv(0x9048 /* GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX */, &totalKb);
        glGetIntegerv(0x9049 /* GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX */, &freeKb);
        if (glGetError() == GL_NO_ERROR && totalKb > 0 && freeKb >= 0 && freeKb <= totalKb)
            return (totalKb - freeKb) / 1024.0;
    }
    return -1;
}

ProcessMonitor& ProcessMonitor::instance() {
    static ProcessMonitor monitor;
    return monitor;
}

void ProcessMonitor::update() {
    updateAt(NowMicros());
}

void ProcessMonitor::updateAt(int64_t nowMicros) {
    // A second apart, with 20 ms of slack: an idle loop draws once a second,
    // and passes that come a hair under a second apart must each count.
    if (measured_ && nowMicros - lastMicros_ < 1000000 - 20000) return;
    if (!measured_) {
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        processors_ = cpus > 0 ? static_cast<int>(cpus) : 1;
    }
    const int64_t ticks = ProcessCpuTicks();
    if (ticks >= 0) {
        if (measured_ && nowMicros > lastMicros_) {
            const double seconds = (nowMicros - lastMicros_) / 1e6;
            const double cpuSeconds = static_cast<double>(ticks - lastCpuTicks_) / sysconf(_SC_CLK_TCK);
            cpuPercent_ = static_cast<float>(cpuSeconds / seconds * 100.0 / processors_);
        }
        lastCpuTicks_ = ticks;
    }
    ReadProcessMemory(memory_);
    if (++measurements_ % 30 == 0) {
        const double gpu = GpuMemoryInUseMb();
        char gpuText[32] = "?";
        if (gpu >= 0) std::snprintf(gpuText, sizeof gpuText, "%.0f MB", gpu);
        char line[768];
        std::snprintf(line, sizeof line,
                      "pamet: pracovni mnozina %.0f MB, privatni %.0f MB, grafika %s | handly %d, GDI ?, USER ? | %s",
                      memory_.residentMb, memory_.privateMb, gpuText, memory_.descriptors, MemoryUsageText().c_str());
        lastMemoryLine_ = line;
        Log("%s", line);
    }
    lastMicros_ = nowMicros;
    measured_ = true;
}

} // namespace platform
