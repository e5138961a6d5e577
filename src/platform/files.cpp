#include "platform/files.h"

#include "platform/log.h"
#include "platform/text_convert.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<RenameFunction> g_renameFunction{nullptr};
std::atomic<TemporarySuffixFunction> g_suffixFunction{nullptr};

int CallRename(const char* from, const char* to) {
    RenameFunction function = g_renameFunction.load();
    return function ? function(from, to) : ::rename(from, to);
}

const char* OrUnknown(const char* label) {
    return label ? label : "?";
}

// Writes all of data to fd, going on after short writes and interrupts.
bool WriteAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The failure lines of a file write: the open, then the write and the close.
void LogOpenFailure(const char* label, const std::string& path, int error) {
    Log("zapis souboru (%s): nepodarilo se otevrit '%s' pro zapis (errno %d: %s, GetLastError %lu)", label,
        path.c_str(), error, std::strerror(error), static_cast<unsigned long>(error));
}
void LogWriteFailure(const char* label, const std::string& path, bool briefLog, bool writeOk, bool closeOk, int error) {
    const char* writeText = writeOk ? "OK" : "SELHAL";
    const char* closeText = closeOk ? "OK" : "SELHALO";
    if (briefLog) {
        Log("zapis souboru (%s): '%s' - zapis %s, zavreni %s", label, path.c_str(), writeText, closeText);
    } else {
        Log("zapis souboru (%s): '%s' - zapis %s, zavreni %s (errno %d: %s)", label, path.c_str(), writeText, closeText,
            error, std::strerror(error));
    }
}

// The body of WriteFileBytes; syncToDisk adds an fsync before the close, for
// the safe writer, whose rename must never expose data still in the cache.
// A private file is readable by its owner only, whatever it was before.
bool WriteBytes(const std::string& path, const char* label, bool briefLog, ByteView data, bool syncToDisk,
                bool isPrivate = false) {
    label = OrUnknown(label);
    const int fd = ::open(ToLongPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, isPrivate ? 0600 : 0666);
    if (fd >= 0 && isPrivate && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        Log("zapis souboru (%s): '%s' nejde omezit jen pro vlastnika - nezapisuji", OrUnknown(label), path.c_str());
        return false;
    }
    if (fd < 0) {
        LogOpenFailure(label, path, errno);
        return false;
    }
    bool writeOk = data.size == 0 || WriteAll(fd, data.data, data.size);
    int error = writeOk ? 0 : errno;
    if (writeOk && syncToDisk && ::fsync(fd) != 0) {
        writeOk = false;
        error = errno;
    }
    const bool closeOk = ::close(fd) == 0;
    if (!closeOk && error == 0) error = errno;
    if (writeOk && closeOk) return true;

    LogWriteFailure(label, path, briefLog, writeOk, closeOk, error);
    ::unlink(ToLongPath(path).c_str());
    return false;
}

// Makes a finished rename durable; a failure only weakens durability, so it is
// not reported.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool IsTransientRenameError(int error) {
    return error == EBUSY || error == EACCES || error == ETXTBSY;
}

bool IsWebAddress(const std::string& text) {
    return StartsWithAsciiNoCase(text, "http://") || StartsWithAsciiNoCase(text, "https://");
}

constexpr const char* kMediaExtensions[] = {
    ".wav",  ".flac", ".mp3",  ".aiff", ".aif", ".aifc", ".opus", ".ogg", ".oga", ".caf", ".m4a",
    ".m4b",  ".aac",  ".adts", ".wma",  ".asf", ".mp4",  ".m4v",  ".mov", ".avi", ".wmv", ".3gp",
    ".3g2",  ".mkv",  ".webm", ".mka",  ".ts",  ".m2ts", ".mts",  ".m2t", ".vob", ".m2p", ".mpg",
    ".mpeg", ".mpe",  ".flv",  ".f4v",  ".ac3", ".eac3", ".ec3",  ".dts"};

constexpr const char* kImageExtensions[] = {"png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "webp", "jxr", "ico"};

} // namespace

std::string ToLongPath(const std::string& path) {
    return path;
}

FILE* OpenLongPathFile(const std::string& path, const char* mode) {
    if (!mode) return nullptr;
    return std::fopen(ToLongPath(path).c_str(), mode);
}

FILE* OpenFile(const char* path, const char* mode) {
    if (!path) return nullptr;
    return OpenLongPathFile(path, mode);
}

FILE* OpenRegularFileForReading(const std::string& path) {
    // O_NONBLOCK only matters for the open itself: it keeps a FIFO from
    // holding the caller until a writer comes. Reads of a regular file
    // ignore it.
    const int fd = ::open(ToLongPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    return ReadWholeFile(path, out, UINT64_MAX, nullptr);
}

bool ReadWholeFile(const std::string& path, std::string& out, uint64_t maxBytes, uint64_t* sizeOut) {
    if (sizeOut) *sizeOut = 0;
    // Only regular files have a size to read up to; a folder would read as
    // empty and a pipe would block.
    FILE* file = OpenRegularFileForReading(path);
    if (!file) return false;
    if (fseeko(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return false;
    }
    const off_t size = ftello(file);
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return false;
    }
    if (static_cast<uint64_t>(size) > maxBytes) {
        std::fclose(file);
        if (sizeOut) *sizeOut = static_cast<uint64_t>(size);
        return false;
    }
    out.resize(static_cast<size_t>(size));
    const size_t got = size > 0 ? std::fread(out.data(), 1, out.size(), file) : 0;
    out.resize(got);
    std::fclose(file);
    return true;
}

bool WriteFileBytes(const std::string& path, const char* label, bool briefLog, ByteView data) {
    return WriteBytes(path, label, briefLog, data, false);
}

namespace {

constexpr char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kSuffixLength = 10;

// Letters for the random part of a temporary name.
std::string RandomSuffix() {
    if (TemporarySuffixFunction function = g_suffixFunction.load()) return function();
    unsigned char bytes[kSuffixLength];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's generator: time and a counter, still checked by the exclusive create.
        static std::atomic<uint64_t> counter{0};
        uint64_t v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (counter.fetch_add(1) << 40) ^ static_cast<uint64_t>(::getpid());
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix.push_back(kSuffixLetters[b % (sizeof kSuffixLetters - 1)]);
    return suffix;
}

// The process's umask, read without changing it (umask() itself would race with other threads).
mode_t CurrentUmask() {
    // A /proc file has no size to read up to: read until its end.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 022;
    std::string status;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        status.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    const size_t at = status.find("Umask:");
    return at != std::string::npos ? static_cast<mode_t>(std::strtoul(status.c_str() + at + 6, nullptr, 8)) : 022;
}

// Creates a temporary file beside path that did not exist before (O_EXCL) and is no link (O_NOFOLLOW), mode 0600
// until the final mode is set. Returns the descriptor (-1 on failure, errno set) and the name.
int CreateTemporaryBeside(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = path + ".tmp-" + RandomSuffix();
        const int fd =
            ::open(ToLongPath(temporary).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAtomic(const std::string& path, const char* label, bool briefLog, ByteView data, bool isPrivate) {
    label = OrUnknown(label);
    // A file kept elsewhere through a link (a synced folder) is replaced where it lies; the link stays a link.
    const std::string file = FileBehindLinks(path);
    std::string temporary;
    const int fd = CreateTemporaryBeside(file, temporary);
    if (fd < 0) {
        LogOpenFailure(label, temporary, errno);
        return false;
    }
    // The mode of the file being replaced (a file the user made readable by others stays so, one kept private stays
    // private); a new file gets what a plain create would give it.
    mode_t mode = 0;
    struct stat existing {};
    if (isPrivate)
        mode = 0600;
    else if (::stat(ToLongPath(file).c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    else
        mode = 0666 & ~CurrentUmask();
    bool writeOk = ::fchmod(fd, mode) == 0;
    int error = writeOk ? 0 : errno;
    if (writeOk && data.size > 0 && !WriteAll(fd, data.data, data.size)) {
        writeOk = false;
        error = errno;
    }
    if (writeOk && ::fsync(fd) != 0) {
        writeOk = false;
        error = errno;
    }
    const bool closeOk = ::close(fd) == 0;
    if (!closeOk && error == 0) error = errno;
    if (!writeOk || !closeOk) {
        LogWriteFailure(label, temporary, briefLog, writeOk, closeOk, error);
        ::unlink(ToLongPath(temporary).c_str());
        return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (RenameReplacing(ToLongPath(temporary), ToLongPath(file))) {
            SyncFolderOf(ToLongPath(file));
            return true;
        }
        error = errno;
        if (!IsTransientRenameError(error)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Log("zapis souboru (%s): vymena '%s' selhala (GetLastError %lu) - stary obsah zustava", label, path.c_str(),
        static_cast<unsigned long>(error));
    ::unlink(ToLongPath(temporary).c_str());
    return false;
}

} // namespace

std::string FileBehindLinks(const std::string& path) {
    std::string current = path;
    // As many links in a row as the system itself follows; more is a loop, which names no file.
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(ToLongPath(current).c_str(), target, sizeof target - 1);
        if (length < 0) return current;
        const std::string next(target, static_cast<size_t>(length));
        const size_t slash = current.find_last_of('/');
        current = next.front() == '/' || slash == std::string::npos ? next : current.substr(0, slash + 1) + next;
    }
    return path;
}

bool WriteFileAtomic(const std::string& path, const char* label, bool briefLog, ByteView data) {
    return WriteAtomic(path, label, briefLog, data, false);
}

bool WriteFileAtomicPrivate(const std::string& path, const char* label, bool briefLog, ByteView data) {
    return WriteAtomic(path, label, briefLog, data, true);
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return CallRename(from.c_str(), to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;

    // The file system cannot rename without replacing: a hard link fails
    // atomically when the target exists.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return true;
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return false;
    }
    if (errno != EPERM && errno != EXDEV) return false;
    // Folders cannot be linked; check, then rename (not atomic against a
    // racing creator, which is the best this file system allows).
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

size_t PathPartLength(const std::string& text) {
    if (!IsWebAddress(text)) return text.size();
    const size_t cut = text.find_first_of("?#");
    return cut == std::string::npos ? text.size() : cut;
}

bool HasExtension(const std::string& path, const char* suffix) {
    if (!suffix) return false;
    const size_t length = PathPartLength(path);
    const size_t suffixLength = std::strlen(suffix);
    if (suffixLength > length) return false;
    return EndsWithAsciiNoCase(std::string_view(path).substr(0, length), suffix);
}

std::string LowerExtension(const std::string& path) {
    const size_t length = PathPartLength(path);
    const size_t dot = path.rfind('.', length == 0 ? 0 : length - 1);
    if (length == 0 || dot == std::string::npos) return {};
    std::string extension = path.substr(dot + 1, length - dot - 1);
    if (extension.find_first_of("/\\") != std::string::npos) return {};
    for (char& c : extension)
        c = LowerAscii(c);
    return extension;
}

bool IsMediaExtension(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension.empty()) return false;
    for (const char* known : kMediaExtensions) {
        if (extension == known + 1) return true;
    }
    return false;
}

const std::vector<std::string>& MediaExtensions() {
    static const std::vector<std::string> list(std::begin(kMediaExtensions), std::end(kMediaExtensions));
    return list;
}

bool PathIsMissing(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool IsImagePath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = LowerAscii(c);
    for (const char* known : kImageExtensions) {
        if (extension == known) return true;
    }
    return false;
}

std::string Trim(const std::string& text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string TrimEnd(const std::string& text, std::string_view blanks) {
    const size_t last = text.find_last_not_of(blanks);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

void SetRenameFunctionForTesting(RenameFunction function) {
    g_renameFunction.store(function);
}

void SetTemporarySuffixFunctionForTesting(TemporarySuffixFunction function) {
    g_suffixFunction.store(function);
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
    FILE* in = OpenRegularFileForReading(from);
    if (!in) return false;
    // Opening the target for writing would empty a source that is the same file.
    struct stat source {
    }, target{};
    if (fstat(fileno(in), &source) == 0 && ::stat(ToLongPath(to).c_str(), &target) == 0 &&
        source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
        std::fclose(in);
        return true;
    }
    FILE* out = OpenLongPathFile(to, "wb");
    if (!out) {
        const int error = errno;
        std::fclose(in);
        errno = error;
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    int error = 0;
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, in);
        if (got > 0 && std::fwrite(buffer, 1, got, out) != got) {
            ok = false;
            error = errno;
            break;
        }
        if (got < sizeof buffer) {
            if (std::ferror(in)) {
                ok = false;
                error = errno != 0 ? errno : EIO;
            }
            break;
        }
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(ToLongPath(to).c_str());
        errno = error;
    }
    return ok;
}

bool CreateFolder(const std::string& path) {
    if (::mkdir(ToLongPath(path).c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat info {};
    if (::stat(ToLongPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    errno = EEXIST;
    return false;
}

namespace {

// Copies the file that path names to `to`, a name that must not exist yet (created exclusively, mode 0600); a
// partly written copy is removed. False with errno set (EEXIST when `to` exists).
bool CopyToNewFile(const std::string& path, const std::string& to) {
    FILE* in = OpenRegularFileForReading(path);
    if (!in) return false;
    const int fd = ::open(ToLongPath(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        std::fclose(in);
        errno = error;
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    int error = 0;
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, in);
        if (got > 0 && !WriteAll(fd, buffer, got)) {
            ok = false;
            error = errno;
            break;
        }
        if (got < sizeof buffer) {
            if (std::ferror(in)) {
                ok = false;
                error = errno != 0 ? errno : EIO;
            }
            break;
        }
    }
    std::fclose(in);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(ToLongPath(to).c_str());
        errno = error;
    }
    return ok;
}

} // namespace

std::string SetDamagedFileAside(const std::string& path) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".bad-" + stamp;
    // A link stays where the user made it: the file behind it is copied aside, and the next save replaces it there.
    struct stat info {};
    const bool link = ::lstat(ToLongPath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (link ? CopyToNewFile(path, target) : RenameNoReplace(path, target)) return target;
        if (errno != EEXIST) break;
    }
    return std::string();
}

bool MakeFilePrivate(const std::string& path) {
    return ::chmod(ToLongPath(path).c_str(), 0600) == 0;
}

namespace {

// The body of the two removals below: in folder, regular files named <base> + ".tmp-" + a suffix of the safe writer's
// form, for the given base or (when it is empty) any.
std::vector<std::string> RemoveTemporariesIn(const std::string& folder, const std::string& base) {
    std::vector<std::string> removed;
    const size_t tail = 5 + kSuffixLength; // ".tmp-" and the suffix
    DIR* dir = ::opendir(ToLongPath(folder.empty() ? "." : folder).c_str());
    if (!dir) return removed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= tail || name.substr(name.size() - tail, 5) != ".tmp-") continue;
        if (name.substr(name.size() - kSuffixLength).find_first_not_of(kSuffixLetters) != std::string_view::npos)
            continue;
        if (!base.empty() && name.substr(0, name.size() - tail) != base) continue;
        const std::string full =
            (folder.empty() ? std::string() : folder + (folder.back() == '/' ? "" : "/")) + std::string(name);
        struct stat info {};
        if (::lstat(ToLongPath(full).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(ToLongPath(full).c_str()) == 0) removed.push_back(full);
    }
    ::closedir(dir);
    return removed;
}

} // namespace

std::vector<std::string> RemoveLeftoverTemporaries(const std::string& path) {
    const auto beside = [](const std::string& file) {
        const size_t slash = file.find_last_of('/');
        if (slash == std::string::npos) return RemoveTemporariesIn(std::string(), file);
        return RemoveTemporariesIn(slash == 0 ? "/" : file.substr(0, slash), file.substr(slash + 1));
    };
    std::vector<std::string> removed = beside(path);
    // The safe writer writes a file behind a link beside that file.
    if (const std::string file = FileBehindLinks(path); file != path)
        for (std::string& name : beside(file))
            removed.push_back(std::move(name));
    return removed;
}

std::vector<std::string> RemoveLeftoverTemporariesInFolder(const std::string& folder) {
    return RemoveTemporariesIn(folder.empty() ? "." : folder, std::string());
}

} // namespace platform
