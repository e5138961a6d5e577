#include "platform/system_info.h"

#include "platform/clock.h"
#include "platform/log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

bool FreeBytes(const std::string& path, uint64_t& bytes) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return false;
    bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

// The folder itself, else once its parent folder (a folder not made yet whose parent exists); never further up, so
// a missing folder on a disk that is not there answers nothing rather than the system disk's space.
bool AskFreeDiskSpace(const std::string& folder, uint64_t& bytes) {
    if (FreeBytes(folder, bytes)) return true;
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    return FreeBytes(folder.substr(0, slash), bytes);
}

} // namespace

bool GetFreeDiskSpace(const std::string& folder, uint64_t& bytes) {
    bytes = 0;
    if (folder.empty()) return false;
    // A sleeping disk or a share that answers slowly shows up in the log.
    const int64_t started = NowMicros();
    const bool ok = AskFreeDiskSpace(folder, bytes);
    LogIfSlow("volne misto na disku", folder, static_cast<double>(NowMicros() - started) / 1000.0, 500.0);
    return ok;
}

namespace {
std::atomic<FreeSpaceFunction> g_freeSpaceFunction{nullptr};
} // namespace

void SetFreeSpaceFunctionForTesting(FreeSpaceFunction function) {
    g_freeSpaceFunction.store(function);
}

struct FreeSpaceWatch::Shared {
    std::mutex mutex;
    bool asking = false;     // a question is out
    std::string askedFolder; // the folder of the last question
    int64_t askedAtMs = 0;
    bool asked = false;
    std::string answerFolder; // the folder of the last answer
    bool ok = false;
    uint64_t bytes = 0;
};

FreeSpaceWatch::FreeSpaceWatch() : shared_(std::make_shared<Shared>()) {}

FreeSpaceWatch::~FreeSpaceWatch() = default;

bool FreeSpaceWatch::poll(const std::string& folder, uint64_t& bytes, int64_t refreshMs) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    Shared& s = *shared_;
    const int64_t now = NowMs();
    if (!s.asking && (!s.asked || s.askedFolder != folder || now - s.askedAtMs > refreshMs)) {
        s.asking = true;
        s.asked = true;
        s.askedFolder = folder;
        s.askedAtMs = now;
        try {
            std::thread([shared = shared_, folder] {
                uint64_t free = 0;
                const FreeSpaceFunction ask = g_freeSpaceFunction.load();
                const bool ok = ask != nullptr ? ask(folder, free) : GetFreeDiskSpace(folder, free);
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->asking = false;
                shared->answerFolder = folder;
                shared->ok = ok;
                shared->bytes = free;
            }).detach();
        } catch (const std::system_error&) {
            s.asking = false; // asked again on a later call
        }
    }
    if (!s.ok || s.answerFolder != folder) return false;
    bytes = s.bytes;
    return true;
}

std::string ExecutableFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return ".";
    return ExecutableFolderOf(std::string(buffer, static_cast<size_t>(n)));
}

std::string BuildDateText() {
    return FileDateText("/proc/self/exe");
}

std::string FileDateText(const std::string& path) {
    if (path.empty() || path.size() >= 1024) return {};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    struct tm t {};
    if (!localtime_r(&st.st_mtime, &t)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%u. %u. %02u:%02u", static_cast<unsigned>(t.tm_mday),
                  static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_hour),
                  static_cast<unsigned>(t.tm_min));
    return text;
}

} // namespace platform
