#include "platform/system_info.h"

#include "platform/log.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

ProcessMonitor& ProcessMonitor::instance() {
    static ProcessMonitor monitor;
    return monitor;
}

void ProcessMonitor::update() {
    int64_t now = NowMicros();
    if (lastMicros_ != 0 && now - lastMicros_ < 1000000) return;
    uint64_t ticks = 0;
    if (FILE* f = std::fopen("/proc/self/stat", "r")) {
        char buffer[1024];
        size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        buffer[n] = 0;
        // Fields after the command name (which may hold spaces) start after the last ')'.
        const char* p = nullptr;
        for (size_t i = 0; i < n; ++i)
            if (buffer[i] == ')') p = buffer + i + 1;
        unsigned long utime = 0, stime = 0;
        if (p && std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            ticks = utime + stime;
    }
    if (lastMicros_ != 0 && now > lastMicros_) {
        double seconds = (now - lastMicros_) / 1e6;
        double cpuSeconds = static_cast<double>(ticks - lastCpuTicks_) / static_cast<double>(sysconf(_SC_CLK_TCK));
        long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        cpuPercent_ = static_cast<float>(100.0 * cpuSeconds / seconds / (cpus > 0 ? cpus : 1));
    }
    lastMicros_ = now;
    lastCpuTicks_ = ticks;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0, resident = 0;
        if (std::fscanf(f, "%lu %lu", &size, &resident) == 2)
            workingSetMb_ =
                static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
        std::fclose(f);
    }
}

bool GetFreeDiskSpace(const std::string& folder, uint64_t& bytes) {
    std::string path = folder;
    while (!path.empty()) {
        struct statvfs st {};
        if (statvfs(path.c_str(), &st) == 0) {
            bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            return true;
        }
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return false;
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (path == "/" && statvfs("/", &st) == 0) {
            bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            return true;
        }
    }
    return false;
}

std::string BuildDateText() {
    struct stat st {};
    if (stat("/proc/self/exe", &st) != 0) return {};
    struct tm t {};
    if (!localtime_r(&st.st_mtime, &t)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%u. %u. %02u:%02u", static_cast<unsigned>(t.tm_mday),
                  static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_hour),
                  static_cast<unsigned>(t.tm_min));
    return text;
}

} // namespace platform
