#include "platform/system_info.h"

#include "platform/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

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
