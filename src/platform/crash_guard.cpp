#include "platform/crash_guard.h"

#include "platform/log.h"
#include "platform/secret_redact.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

extern char** environ;

// crash.log format (text, appended, never truncated by the program):
//   once per process, before its first record:
//     "--- Ulvo 1.0.0 | sestava 0x%08X ---\n"   (first 4 bytes of the executable's GNU build-id, 0 when none)
//   every record:
//     "\n=== WHAT YYYY-MM-DD hh:mm:ss | kod=0x%08X | addr=ADDRESS[ | DETAIL] ===\n"
//     "  #NN  ADDRESS\n" per frame, at most 62
// A record is written with one write(2) of at most 24575 bytes.

namespace platform {
namespace {

constexpr const char* kVersion = "1.0.0";
constexpr size_t kRecordBytes = 24575;
constexpr const char* kGuardedFaultText = "strukturovana vyjimka (SEH)";
constexpr const char* kUncaughtWhat = "neodchycena (pad procesu)";
constexpr const char* kNoStackText = "vlakno se nepodarilo pozastavit - zasobnik neni";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackBytes = 256 * 1024;
constexpr unsigned kKeepAliveLimitMs = 899999;

// A bounded text builder that never allocates: usable inside signal handlers,
// where snprintf and friends are not safe.
class TextOut {
public:
    TextOut(char* buffer, size_t capacity) : b_(buffer), cap_(capacity) {
        if (cap_) b_[0] = 0;
    }
    void put(char c) {
        if (len_ + 1 < cap_) {
            b_[len_++] = c;
            b_[len_] = 0;
        }
    }
    void add(const char* s) {
        if (!s) return;
        while (*s)
            put(*s++);
    }
    void dec(unsigned long long v, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        for (int i = n; i < width; ++i)
            put('0');
        while (n)
            put(digits[--n]);
    }
    void hex(unsigned long long v, int width, bool upper) {
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char digits[20];
        int n = 0;
        do {
            digits[n++] = set[v & 15];
            v >>= 4;
        } while (v);
        for (int i = n; i < width; ++i)
            put('0');
        while (n)
            put(digits[--n]);
    }
    const char* data() const { return b_; }
    size_t size() const { return len_; }

private:
    char* b_;
    size_t cap_;
    size_t len_ = 0;
};

// Paths and facts the signal handlers need, computed ahead in normal context.
struct CrashPaths {
    char folder[PATH_MAX];
    char log[PATH_MAX];
    char running[PATH_MAX];
    char clean[PATH_MAX];
    char exeName[256];
};
CrashPaths g_paths;
std::once_flag g_pathsOnce;
std::atomic<uint32_t> g_buildStamp{0};
std::atomic<long> g_utcOffsetSeconds{0};
std::atomic<unsigned> g_recordCount{0};
std::function<bool()> g_keepAlive;

// Static TLS: read by the signal handlers, which must not trigger a lazy
// (allocating) TLS set-up.
__attribute__((tls_model("initial-exec"))) thread_local const char* t_section = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_inFatalHandler = false;
thread_local bool t_altStackInstalled = false;

void WriteStderr(const char* text) {
    size_t left = strlen(text);
    while (left) {
        ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

bool CopyPath(char* dst, const std::string& src) {
    if (src.size() + 1 > PATH_MAX) return false;
    memcpy(dst, src.c_str(), src.size() + 1);
    return true;
}

bool MakeFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/' || folder.size() + 16 >= PATH_MAX) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

std::string ChooseCrashFolder() {
    std::string base;
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    }
    if (!base.empty() && MakeFolder(base + "/ulvo")) return base + "/ulvo";
    const char* tmp = getenv("TMPDIR");
    std::string fallback = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/ulvo";
    if (!MakeFolder(fallback)) fallback = "/tmp/ulvo";
    return fallback;
}

int FindBuildId(struct dl_phdr_info* info, size_t, void* out) {
    // The first object reported is the main program.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const char* name = p + sizeof(ElfW(Nhdr));
            const unsigned char* desc = reinterpret_cast<const unsigned char*>(name + ((note->n_namesz + 3) & ~3u));
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0 &&
                note->n_descsz >= 4) {
                *static_cast<uint32_t*>(out) =
                    (uint32_t(desc[0]) << 24) | (uint32_t(desc[1]) << 16) | (uint32_t(desc[2]) << 8) | desc[3];
                return 1;
            }
            p = reinterpret_cast<const char*>(desc) + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;
}

void RefreshUtcOffset() {
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local)) g_utcOffsetSeconds.store(local.tm_gmtoff, std::memory_order_relaxed);
}

void EnsurePaths() {
    std::call_once(g_pathsOnce, [] {
        std::string folder = ChooseCrashFolder();
        if (!CopyPath(g_paths.folder, folder) || !CopyPath(g_paths.log, folder + "/crash.log") ||
            !CopyPath(g_paths.running, folder + "/bezi.txt") || !CopyPath(g_paths.clean, folder + "/ukonceno.ok")) {
            CopyPath(g_paths.folder, "/tmp");
            CopyPath(g_paths.log, "/tmp/crash.log");
            CopyPath(g_paths.running, "/tmp/bezi.txt");
            CopyPath(g_paths.clean, "/tmp/ukonceno.ok");
        }
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = 0;
        const char* slash = strrchr(exe, '/');
        TextOut name(g_paths.exeName, sizeof g_paths.exeName); // a name longer than 255 bytes is cut
        name.add(slash ? slash + 1 : exe);
        uint32_t stamp = 0;
        dl_iterate_phdr(FindBuildId, &stamp);
        g_buildStamp.store(stamp);
        RefreshUtcOffset();
    });
}

struct CivilTime {
    long long year;
    unsigned month, day, hour, minute, second;
};

// Local time from the clock and the offset taken earlier: localtime_r may
// lock and read files, which a signal handler must not do.
CivilTime LocalNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = ts.tv_sec + g_utcOffsetSeconds.load(std::memory_order_relaxed);
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long secs = t - days * 86400;
    CivilTime out{};
    out.hour = unsigned(secs / 3600);
    out.minute = unsigned(secs % 3600 / 60);
    out.second = unsigned(secs % 60);
    // Days since 1970-01-01 to a proleptic Gregorian date.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    out.day = doy - (153 * mp + 2) / 5 + 1;
    out.month = mp < 10 ? mp + 3 : mp - 9;
    out.year = (long long)yoe + era * 400 + (out.month <= 2 ? 1 : 0);
    return out;
}

void AddAddress(TextOut& out, const void* address) {
    char text[320];
    FormatCodeAddress(address, text, sizeof text);
    out.add(text);
}

// The one writer of records; safe in signal handlers once EnsurePaths ran.
void WriteRecordRaw(const char* what, uint32_t code, const void* faultAddress, void* const* frames, unsigned frameCount,
                    const char* detail) {
    unsigned previous = g_recordCount.fetch_add(1);
    if (previous >= unsigned(kMaxCrashRecords)) return;

    // Names and details may carry an address; they are redacted like the log.
    char whatRedacted[512];
    char detailRedacted[4096];
    if (what) {
        RedactSecretsInto(what, whatRedacted, sizeof whatRedacted);
        what = whatRedacted;
    }
    if (detail) {
        RedactSecretsInto(detail, detailRedacted, sizeof detailRedacted);
        detail = detailRedacted;
    }

    char buffer[kRecordBytes + 1];
    TextOut out(buffer, sizeof buffer);
    if (previous == 0) {
        out.add("--- Ulvo ");
        out.add(kVersion);
        out.add(" | sestava 0x");
        out.hex(g_buildStamp.load(), 8, true);
        out.add(" ---\n");
    }
    CivilTime now = LocalNow();
    out.add("\n=== ");
    out.add(what ? what : "?");
    out.put(' ');
    out.dec((unsigned long long)now.year, 4);
    out.put('-');
    out.dec(now.month, 2);
    out.put('-');
    out.dec(now.day, 2);
    out.put(' ');
    out.dec(now.hour, 2);
    out.put(':');
    out.dec(now.minute, 2);
    out.put(':');
    out.dec(now.second, 2);
    out.add(" | kod=0x");
    out.hex(code, 8, true);
    out.add(" | addr=");
    AddAddress(out, faultAddress);
    if (detail) {
        out.add(" | ");
        out.add(detail);
    }
    out.add(" ===\n");
    if (frames) {
        if (frameCount > unsigned(kMaxCrashFrames)) frameCount = kMaxCrashFrames;
        for (unsigned i = 0; i < frameCount; ++i) {
            out.add("  #");
            out.dec(i, 2);
            out.add("  ");
            AddAddress(out, frames[i]);
            out.put('\n');
        }
    }

    int fd = open(g_paths.log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        char line[128];
        TextOut msg(line, sizeof line);
        msg.add("[CrashGuard] zapis do crash.logu SELHAL, GetLastError=");
        msg.dec((unsigned)errno, 1);
        msg.put('\n');
        WriteStderr(line);
        return;
    }
    const char* p = out.data();
    size_t left = out.size();
    while (left) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    close(fd);
}

void* InstructionPointer(void* context) {
    if (!context) return nullptr;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

// The stack as seen from inside a signal handler, starting at the
// interrupted instruction (the handler's own frames dropped) when it can be
// found among the frames.
int CaptureFromHandler(void* context, void** out, int maximum) {
    void* frames[kMaxCrashFrames + 16];
    int n = backtrace(frames, int(sizeof frames / sizeof frames[0]));
    void* ip = InstructionPointer(context);
    int first = 0;
    for (int i = 0; ip && i < n; ++i) {
        if (frames[i] == ip) {
            first = i;
            break;
        }
    }
    int count = 0;
    for (int i = first; i < n && count < maximum; ++i)
        out[count++] = frames[i];
    return count;
}

// Arms a last-resort end for a handler that gets stuck: the record writer
// and the keep-alive predicate may block on a lock that the faulting code or
// another stuck thread holds (the loader's, the player's). SIGALRM's default
// action then ends the process a little after the longest wait.
void ArmLastResortAlarm() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGALRM, &dfl, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    alarm(kKeepAliveLimitMs / 1000 + 6);
}

void KeepAliveWhilePlaying() {
    if (!g_keepAlive) return;
    unsigned waitedMs = 0;
    while (waitedMs <= kKeepAliveLimitMs) {
        bool playing = false;
        try {
            playing = g_keepAlive();
        } catch (...) {
            playing = false;
        }
        if (!playing) break;
        struct timespec step {
            0, 50 * 1000 * 1000
        };
        while (nanosleep(&step, &step) != 0 && errno == EINTR) {
        }
        waitedMs += 50;
    }
}

void EndWithSignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs, so it stays pending and
    // ends the process with the default action when the handler returns; a
    // processor fault simply happens again.
    raise(sig);
}

void FatalSignalHandler(int sig, siginfo_t*, void* context) {
    if (t_inFatalHandler) {
        EndWithSignal(sig);
        return;
    }
    t_inFatalHandler = true;
    ArmLastResortAlarm();
    void* frames[kMaxCrashFrames];
    int count = CaptureFromHandler(context, frames, kMaxCrashFrames);
    const char* section = t_section;
    if (section) {
        WriteRecordRaw(section, uint32_t(sig), nullptr, frames, unsigned(count), kGuardedFaultText);
        char line[300];
        TextOut msg(line, sizeof line);
        msg.add("[CrashGuard] vyjimka v '");
        msg.add(section);
        msg.add("': ");
        msg.add(kGuardedFaultText);
        msg.put('\n');
        WriteStderr(line);
    } else {
        WriteRecordRaw(kUncaughtWhat, uint32_t(sig), InstructionPointer(context), frames, unsigned(count), nullptr);
    }
    WriteStderr("[CrashGuard] neodchycena vyjimka -> nechavam dohrat skladbu, pak konec\n");
    KeepAliveWhilePlaying();
    EndWithSignal(sig);
}

void TerminateHandler() {
    ArmLastResortAlarm();
    char message[256] = {0};
    const char* detail = nullptr;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            snprintf(message, sizeof message, "%s", e.what());
            detail = message;
        } catch (...) {
            detail = "neznama vyjimka";
        }
    }
    void* frames[kMaxCrashFrames];
    int count = backtrace(frames, kMaxCrashFrames);
    WriteRecordRaw(kUncaughtWhat, 0, nullptr, frames, unsigned(count), detail);
    WriteStderr("[CrashGuard] neodchycena vyjimka -> nechavam dohrat skladbu, pak konec\n");
    KeepAliveWhilePlaying();
    // The abort below must not be recorded a second time.
    signal(SIGABRT, SIG_DFL);
    abort();
}

void InstallAltStack() {
    if (t_altStackInstalled) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        t_altStackInstalled = true;
        return;
    }
    void* memory =
        mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackBytes;
    if (sigaltstack(&stack, nullptr) == 0) {
        t_altStackInstalled = true; // kept for the life of the thread
    } else {
        munmap(memory, kAltStackBytes);
    }
}

// Hang dump: the stalled thread is asked by a signal to capture its own
// stack into this preallocated place.
enum DumpState : int { kDumpIdle, kDumpRequested, kDumpCapturing, kDumpDone };
std::atomic<int> g_dumpState{kDumpIdle};
std::atomic<pthread_t> g_dumpTarget{};
void* g_dumpFrames[kMaxCrashFrames];
std::atomic<int> g_dumpCount{0};
std::mutex g_dumpMutex;
std::once_flag g_dumpHandlerOnce;

int DumpSignal() {
    return SIGRTMIN + 4;
}

void DumpSignalHandler(int, siginfo_t*, void* context) {
    int savedErrno = errno;
    if (g_dumpState.load(std::memory_order_acquire) == kDumpRequested &&
        pthread_equal(pthread_self(), g_dumpTarget.load(std::memory_order_acquire))) {
        int expected = kDumpRequested;
        if (g_dumpState.compare_exchange_strong(expected, kDumpCapturing)) {
            g_dumpCount.store(CaptureFromHandler(context, g_dumpFrames, kMaxCrashFrames), std::memory_order_relaxed);
            g_dumpState.store(kDumpDone, std::memory_order_release);
        }
    }
    errno = savedErrno;
}

void EnsureDumpHandler() {
    std::call_once(g_dumpHandlerOnce, [] {
        struct sigaction sa {};
        sa.sa_sigaction = DumpSignalHandler;
        sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(DumpSignal(), &sa, nullptr);
    });
}

bool WaitForDumpState(int wanted, int timeoutMs) {
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (g_dumpState.load(std::memory_order_acquire) == wanted) return true;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= timeoutMs) return false;
        struct timespec step {
            0, 1000 * 1000
        };
        nanosleep(&step, nullptr);
    }
}

} // namespace

void FormatCodeAddress(const void* address, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    TextOut out(buffer, size);
    if (!address) {
        out.add("-");
        return;
    }
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fbase) {
        const char* name = info.dli_fname ? info.dli_fname : "";
        const char* slash = strrchr(name, '/');
        if (slash) name = slash + 1;
        if (!*name) name = g_paths.exeName[0] ? g_paths.exeName : "?";
        out.add(name);
        out.add("+0x");
        out.hex(
            (unsigned long long)(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase)), 1,
            false);
        return;
    }
    out.add("0x");
    out.hex((unsigned long long)reinterpret_cast<uintptr_t>(address), 16, false);
}

void WriteCrashRecord(const char* what, uint32_t code, const void* faultAddress, void* const* frames,
                      unsigned frameCount, const char* detail) {
    EnsurePaths();
    RefreshUtcOffset();
    WriteRecordRaw(what, code, faultAddress, frames, frameCount, detail);
}

void InstallCrashGuard(std::function<bool()> keepAlive) {
    SetHangDumpCallback(&DumpHungThread);
    g_keepAlive = std::move(keepAlive);
    EnsurePaths();
    RefreshUtcOffset();
    // backtrace loads the unwinder library on first use, which allocates:
    // do that now rather than inside a handler. Same for dladdr's first look.
    void* warm[4];
    int n = backtrace(warm, 4);
    char text[64];
    if (n > 0) FormatCodeAddress(warm[0], text, sizeof text);

    InstallAltStack();
    EnsureDumpHandler();
    struct sigaction sa {};
    sa.sa_sigaction = FatalSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals)
        sigaction(sig, &sa, nullptr);
    std::set_terminate(TerminateHandler);
}

namespace {

constexpr const char* kUnexpectedExitWhat = "konec pres exit() mimo vlastni ukonceni";

void RecordUnexpectedExit(const char* how) {
    void* frames[kMaxCrashFrames];
    const int count = backtrace(frames, kMaxCrashFrames);
    WriteRecordRaw(kUnexpectedExitWhat, 0, nullptr, frames, unsigned(count), how);
    Log("konec: %s zavolal nekdo jiny nez vlastni ukonceni (knihovna?) - zaznam v crash.log, koncim hned", how);
    WriteStderr("[CrashGuard] konec pres exit() mimo vlastni ukonceni\n");
    _exit(1);
}

void OnLibraryExit() {
    RecordUnexpectedExit("exit()");
}

void OnLibraryQuickExit() {
    RecordUnexpectedExit("quick_exit()");
}

// Caught rather than ignored, so that programs started later get the default back at exec.
void CatchBrokenPipe(int) {}

} // namespace

void RecordUnexpectedEnds() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    EnsurePaths();
    std::atexit(OnLibraryExit);
    std::at_quick_exit(OnLibraryQuickExit);
    struct sigaction previous {};
    if (sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = CatchBrokenPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &action, nullptr);
    }
}

bool RunGuarded(const std::function<void()>& work, const char* section) {
    struct SectionScope {
        const char* previous;
        explicit SectionScope(const char* name) : previous(t_section) { t_section = name ? name : "?"; }
        ~SectionScope() { t_section = previous; }
    } scope(section);
    try {
        work();
        return true;
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must unwind on
    } catch (const std::exception& e) {
        LogGuardedException(section, e.what());
        char line[256];
        snprintf(line, sizeof line, "[CrashGuard] vyjimka v '%s': %s\n", section ? section : "?", e.what());
        WriteStderr(line);
        return false;
    } catch (...) {
        WriteCrashRecord(section, 0, nullptr, nullptr, 0, "neznama vyjimka");
        char line[256];
        snprintf(line, sizeof line, "[CrashGuard] neznama vyjimka v '%s'\n", section ? section : "?");
        WriteStderr(line);
        return false;
    }
}

void LogGuardedException(const char* name, const char* message) {
    WriteCrashRecord(name, 0, nullptr, nullptr, 0, message ? message : "vyjimka");
}

void LogCallbackException(const char* where) {
    char what[64];
    snprintf(what, sizeof what, "CALLBACK[%s]", where ? where : "?");
    void* frames[kMaxCrashFrames];
    int count = backtrace(frames, kMaxCrashFrames);
    WriteCrashRecord(what, 0, nullptr, frames, unsigned(count), nullptr);
    WriteStderr("[CrashGuard] vyjimka v OS callbacku zachycena a zalogovana -> pokracuji\n");
}

int WalkThreadStack(pthread_t thread, void** addresses, int maximum) {
    if (!addresses || maximum <= 0) return -1;
    EnsureDumpHandler();
    std::lock_guard<std::mutex> lock(g_dumpMutex);
    // A capture that finished only after its caller had given up left its
    // frames behind; nobody reads them, so the slot is free again.
    int late = kDumpDone;
    g_dumpState.compare_exchange_strong(late, kDumpIdle);
    // A capture that never finished (the thread got stuck inside its handler)
    // leaves the slot busy for good.
    if (g_dumpState.load() != kDumpIdle) return -1;
    g_dumpTarget.store(thread, std::memory_order_release);
    g_dumpState.store(kDumpRequested, std::memory_order_release);
    if (pthread_kill(thread, DumpSignal()) != 0) {
        g_dumpState.store(kDumpIdle);
        return -1;
    }
    if (!WaitForDumpState(kDumpDone, 500)) {
        int expected = kDumpRequested;
        if (g_dumpState.compare_exchange_strong(expected, kDumpIdle)) return -1;
        // The handler is running right now: give it a little longer.
        if (!WaitForDumpState(kDumpDone, 500)) return -1;
    }
    int count = g_dumpCount.load(std::memory_order_relaxed);
    if (count > maximum) count = maximum;
    for (int i = 0; i < count; ++i)
        addresses[i] = g_dumpFrames[i];
    g_dumpState.store(kDumpIdle, std::memory_order_release);
    return count;
}

void DumpHungThread(pthread_t thread, const char* detail) {
    if (!thread) return;
    void* frames[kMaxCrashFrames];
    int count = WalkThreadStack(thread, frames, kMaxCrashFrames);
    if (count < 0) {
        WriteCrashRecord("zasek", kHangDumpCode, nullptr, nullptr, 0, kNoStackText);
    } else {
        WriteCrashRecord("zasek", kHangDumpCode, nullptr, frames, unsigned(count), detail);
    }
}

std::string CrashDataFolder() {
    EnsurePaths();
    return g_paths.folder;
}

std::string CrashLogPath() {
    EnsurePaths();
    return g_paths.log;
}

std::string RunMarkerPath() {
    EnsurePaths();
    return g_paths.running;
}

std::string CleanExitMarkerPath() {
    EnsurePaths();
    return g_paths.clean;
}

std::string MarkerText() {
    static const std::string text = [] {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%lu %04d-%02d-%02d %02d:%02d:%02d", (unsigned long)getpid(),
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        return std::string(buffer);
    }();
    return text;
}

bool WriteMarkerFile(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp";
    int error = 0;
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
    } else {
        const char* p = text.data();
        size_t left = text.size();
        while (left && !error) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= size_t(n);
        }
        if (!error && fsync(fd) != 0) error = errno;
        if (close(fd) != 0 && !error) error = errno;
        if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    }
    if (error) {
        unlink(temporary.c_str());
        Log("POZOR: zapis znacky selhal (GetLastError=%lu): %s", (unsigned long)error, path.c_str());
        return false;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

std::string ReadMarkerFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[255];
    size_t used = 0;
    while (used < sizeof buffer) {
        ssize_t n = read(fd, buffer + used, sizeof buffer - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += size_t(n);
    }
    close(fd);
    return std::string(buffer, used);
}

bool MarkRunning() {
    return WriteMarkerFile(RunMarkerPath(), MarkerText());
}

bool MarkCleanExit() {
    return WriteMarkerFile(CleanExitMarkerPath(), MarkerText());
}

bool CheckPreviousRun() {
    std::string running = ReadMarkerFile(RunMarkerPath());
    if (running.empty()) return false;
    std::string clean = ReadMarkerFile(CleanExitMarkerPath());
    if (running == clean) return false;
    char detail[300];
    snprintf(detail, sizeof detail,
             "PREDCHOZI beh (%s) skoncil BEZ radneho ukonceni a bez zaznamu vyjimky - nekdo ho ukoncil zvenci "
             "(Sprava uloh, zabiti stromu procesu) nebo si cizi kod v procesu zavolal ExitProcess; hlidac to "
             "nestihl, protoze umira s hlidanym procesem",
             running.c_str());
    WriteCrashRecord("pad predchoziho behu", 0, nullptr, nullptr, 0, detail);
    return true;
}

unsigned long WatchdogProcessId(int argc, const char* const* argv) {
    if (argc != 3 || !argv || !argv[1] || !argv[2] || strcmp(argv[1], "--hlidac") != 0) return 0;
    unsigned long value = 0;
    for (const char* p = argv[2]; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + unsigned(*p - '0');
        if (value > (unsigned long)INT_MAX) return 0; // no process has such an id
    }
    return value;
}

namespace {

// The watchdog made ahead by PrepareWatchdogProcess: its process id and the end of the pipe it waits on.
pid_t g_preparedWatchdog = -1;
int g_watchdogArm = -1;

// The threads of this process, as the kernel lists them (0 when it cannot be told).
unsigned ThreadsNow() {
    unsigned count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

} // namespace

void PrepareWatchdogProcess() {
    if (g_preparedWatchdog > 0) return;
    // A copy of a process with other threads may find a lock taken by one of them that nobody lets go.
    if (ThreadsNow() != 1) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t watched = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The watchdog: in a session of its own, without the player's descriptors but 0-2, reading nothing from the
        // terminal, named after the player it watches.
        close(fds[1]);
        setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (const int null = open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
            dup2(null, STDIN_FILENO);
            if (null != STDIN_FILENO) close(null);
        }
        if (fds[0] > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(fds[0] - 1), 0u);
        syscall(SYS_close_range, static_cast<unsigned>(fds[0] + 1), ~0u, 0u);
        char name[16];
        snprintf(name, sizeof name, "hlidac %d", int(watched));
        prctl(PR_SET_NAME, name, 0, 0, 0);
        // Armed by a byte once the player is past its start; a player that ends before (a second instance that
        // handed over to the first) closes the pipe and leaves nothing to watch.
        char armed = 0;
        ssize_t n = 0;
        while ((n = read(fds[0], &armed, 1)) < 0 && errno == EINTR) {
        }
        if (n == 1) RunWatchdog(static_cast<unsigned long>(watched));
        _exit(0);
    }
    close(fds[0]);
    g_preparedWatchdog = pid;
    g_watchdogArm = fds[1];
}

pid_t StartWatchdogProcess() {
    if (g_preparedWatchdog > 0) {
        const pid_t pid = g_preparedWatchdog;
        g_preparedWatchdog = -1;
        const char arm = 1;
        ssize_t n = 0;
        while ((n = write(g_watchdogArm, &arm, 1)) < 0 && errno == EINTR) {
        }
        // The pipe stays open for the life of the player: the watchdog reads its byte whenever it gets to it.
        if (n == 1) return pid;
        close(g_watchdogArm);
        g_watchdogArm = -1;
    }
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    exe[n] = 0;
    char pidText[24];
    snprintf(pidText, sizeof pidText, "%lu", (unsigned long)getpid());
    char option[] = "--hlidac";
    char* argv[] = {exe, option, pidText, nullptr};

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The watchdog must not keep the player's files, locks or sockets open
    // after the player ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

namespace {

// Without pidfd: the process counts as gone once kill finds nothing or it is
// a zombie waiting for a parent that may never reap it.
bool ProcessAlive(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    const char* close = strrchr(text, ')');
    if (!close || close[1] != ' ') return true;
    char state = close[2];
    return state != 'Z' && state != 'X';
}

} // namespace

bool RunWatchdog(unsigned long pid) {
    if (pid == 0 || pid > (unsigned long)INT_MAX) return false;
    pid_t target = pid_t(pid);
    int fd = int(syscall(SYS_pidfd_open, target, 0));
    if (fd >= 0) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        close(fd);
    } else {
        // A process that cannot be found is not watched and nothing is written (a player gone before its watchdog
        // began is reported by the next start, from the run markers).
        if (errno == ESRCH || !ProcessAlive(target)) return false;
        // Without process descriptors: looked at every 200 ms.
        while (ProcessAlive(target)) {
            struct timespec step {
                0, 200 * 1000 * 1000
            };
            nanosleep(&step, nullptr);
        }
    }

    // A clean exit leaves the process id at the start of ukonceno.ok.
    std::string clean = ReadMarkerFile(CleanExitMarkerPath()).substr(0, 31);
    if (!clean.empty()) {
        unsigned long named = 0;
        bool digits = false;
        for (char c : clean) {
            if (c < '0' || c > '9') break;
            named = named * 10 + unsigned(c - '0');
            digits = true;
            if (named > (unsigned long)INT_MAX) break;
        }
        if (digits && named == pid) return false;
    }
    char detail[96];
    snprintf(detail, sizeof detail, "proces %lu zmizel, exit kod nesel precist", pid);
    WriteCrashRecord("hlidac", 0, nullptr, nullptr, 0, detail);
    return true;
}

} // namespace platform
