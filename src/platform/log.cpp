#include "platform/log.h"

#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/secret_redact.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr int64_t kRotateBytes = 1048576;
constexpr const char* kNoPhase = "mimo fazi";

// Log state, guarded by g_logMutex.
std::mutex g_logMutex;
FILE* g_stream = nullptr;
std::string g_path;
int64_t g_bytesWritten = 0;
int64_t g_rotationBase = 0;
bool g_rotating = false;
uint64_t g_lostLines = 0; // lines that could not be written since the last good write
bool g_cutLine = false;   // the file ends inside a line that was cut off

// Main-thread identity, set by OpenLog and read without the lock.
std::atomic<pid_t> g_mainTid{0};
std::atomic<bool> g_haveMainThread{false};
std::atomic<pthread_t> g_mainThread{};

// Watchdog state.
std::atomic<bool> g_running{false};
std::thread g_watchdog;
std::mutex g_watchMutex; // guards g_timing and the pauses of the watchdog
std::condition_variable g_watchWake;
HangWatchdogTiming g_timing;
std::atomic<int64_t> g_lastTick{0};
// Set by the main loop's first pass: from then on only its passes are the main thread's signs of life.
std::atomic<bool> g_loopTicks{false};
std::atomic<int64_t> g_heldSince{0};
std::atomic<int> g_modalDepth{0}; // modal dialogs the main thread waits in
std::atomic<const char*> g_phase{kNoPhase};
std::atomic<const char*> g_step{"?"};
std::atomic<HangDumpCallback> g_dumpCallback{nullptr};

std::atomic<LogSink> g_sink{nullptr};

// Frame timing table and main-loop statistics: main thread only.
struct TimingEntry {
    const char* name;
    double totalMs;
};
TimingEntry g_timingTable[32];
int g_timingCount = 0;
int g_fontCreations = 0;
int g_fontUpdates = 0;
int64_t g_fontPixels = 0;

struct LoopStatistics {
    int64_t windowStart = 0; // 0: no window open
    int passes = 0;
    int slowPasses = 0;
    double slowSumMs = 0;
    double worstMs = 0;
    std::string worstDetail;
};
LoopStatistics g_loop;

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

std::string ExecutablePath() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "?";
    return std::string(buffer, static_cast<size_t>(length));
}

int64_t FileSize(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

// Writes straight to the descriptor (no stdio buffer that could keep half a
// line and glue it to a later one); returns the bytes that landed.
int64_t WriteToLog(const std::string& data) {
    const int fd = fileno(g_stream);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

FILE* OpenForAppend(const std::string& path) {
    // "e": the descriptor must not leak into the processes we start.
    return std::fopen(path.c_str(), "abe");
}

// Called with the log mutex held, from WriteLogLine.
void RotateWhileOpen() {
    g_rotating = true;
    std::fclose(g_stream);
    g_stream = nullptr;
    const bool renamed = RotateLogFile(g_path);
    g_stream = OpenForAppend(g_path);
    g_bytesWritten = 0;
    g_cutLine = false; // a new file
    if (g_stream) {
        if (renamed) {
            g_rotationBase = 0;
            WriteLogLine("===== pokracovani (predchozi cast je v ulvo.log.1) =====");
        } else {
            g_rotationBase += kRotateBytes;
            WriteLogLine("!! rotace logu se nepovedla (drzi ho jiny proces?) - log roste dal");
        }
    }
    g_rotating = false;
}

// Waits up to micros for the watchdog to be stopped; false once it is.
bool PauseWhileRunning(int64_t micros) {
    std::unique_lock<std::mutex> lock(g_watchMutex);
    g_watchWake.wait_for(lock, std::chrono::microseconds(micros), [] { return !g_running.load(); });
    return g_running.load();
}

// The watchdog's way to the log. It never waits long for the log's lock: the
// stalled main thread may be the one holding it (stuck in a write to a hung
// disk, say), and the stack dump that follows must still be taken. A line
// that cannot get the lock in time is dropped; the dump in crash.log names
// the stall, its phase and its step as well.
void WatchdogLogLine(const char* line) {
    const int64_t deadline = NowMicros() + 200000;
    while (!g_logMutex.try_lock()) {
        if (NowMicros() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    WriteLogLine(line);
    g_logMutex.unlock();
}

void WatchdogLoop(HangWatchdogTiming timing) {
    bool reported = false;
    while (PauseWhileRunning(timing.checkMicros)) {
        const int64_t tick = g_lastTick.load();
        if (tick == 0) continue;
        // Time inside a modal dialog is the user's: the stall counts from its end (the scope ticks then).
        if (g_modalDepth.load() > 0) {
            if (reported) {
                WatchdogLogLine("   hlavni vlakno se rozjelo");
                reported = false;
            }
            continue;
        }
        const int64_t now = NowMicros();
        const double stall = static_cast<double>(now - tick) / 1e6;
        const int64_t heldSince = g_heldSince.load();
        const bool held = heldSince != 0 && static_cast<double>(now - heldSince) < timing.heldMaxSeconds * 1e6;
        const double limit = held ? timing.heldLimitSeconds : timing.limitSeconds;
        if (stall >= limit) {
            const char* phase = g_phase.load();
            const char* step = g_step.load();
            if (!phase) phase = "?";
            if (!step) step = "?";
            char line[1024];
            snprintf(line, sizeof line, "!! hlavni vlakno neodpovida uz %.1f s%s (posledni faze: %s, krok: %s)", stall,
                     held ? " PRI DRZENI OKNA" : "", phase, step);
            WatchdogLogLine(line);
            const HangDumpCallback callback = g_dumpCallback.load();
            if (!reported && g_haveMainThread.load() && callback) {
                char text[600];
                snprintf(text, sizeof text, "hlavni vlakno stoji %.1f s (faze: %s, krok: %s)", stall, phase, step);
                // Without the log mutex: the stalled thread may be holding it.
                callback(g_mainThread.load(), text);
                WatchdogLogLine("   zasobnik zaseknuteho vlakna zapsan do crash.log");
            }
            for (int i = 0; i < timing.pauseChecksAfterReport; ++i) {
                if (!PauseWhileRunning(timing.checkMicros)) break;
            }
            reported = true;
        } else if (reported) {
            WatchdogLogLine("   hlavni vlakno se rozjelo");
            reported = false;
        }
    }
}

void StopWatchdog() {
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        g_running.store(false);
    }
    g_watchWake.notify_all();
    if (g_watchdog.joinable()) g_watchdog.join();
}

bool OnMainThread() {
    const pid_t main = g_mainTid.load();
    return main == 0 || main == gettid();
}

void AddTiming(const char* name, double ms) {
    for (int i = 0; i < g_timingCount; ++i) {
        if (g_timingTable[i].name == name) {
            g_timingTable[i].totalMs += ms;
            return;
        }
    }
    if (g_timingCount < 32) g_timingTable[g_timingCount++] = {name, ms};
}

} // namespace

std::mutex& LogMutex() {
    return g_logMutex;
}

void Log(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_logMutex);
    WriteLogLine(buffer);
}

void WriteLogLine(const char* text) {
    if (!g_stream) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u.%03u [t%lu] ",
                  static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(now.tv_nsec / 1000000), static_cast<unsigned long>(gettid()));
    std::string out;
    // After failed writes (a full disk): the next line starts on a fresh line
    // and is preceded by the count of the lines that were lost.
    if (g_cutLine) out += '\n';
    if (g_lostLines > 0) {
        char note[160];
        std::snprintf(note, sizeof note, "!! log: %llu radku se nepodarilo zapsat (plny disk?)\n",
                      static_cast<unsigned long long>(g_lostLines));
        out += prefix;
        out += note;
    }
    out += prefix;
    // Every line is redacted here, so no caller can leak a token or password.
    out += RedactSecrets(text ? text : "");
    out += '\n';
    const int64_t written = WriteToLog(out);
    if (written > 0) g_bytesWritten += written;
    if (written == static_cast<int64_t>(out.size())) {
        g_lostLines = 0;
        g_cutLine = false;
    } else {
        ++g_lostLines;
        if (written > 0) g_cutLine = out[static_cast<size_t>(written) - 1] != '\n';
    }
    if (!g_rotating && g_stream && !g_path.empty() && g_bytesWritten > g_rotationBase + kRotateBytes) {
        RotateWhileOpen();
    }
}

void OpenLog(const std::string& versionLine) {
    g_mainTid.store(gettid());
    g_mainThread.store(pthread_self());
    g_haveMainThread.store(true);

    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_stream) return;
    g_path = LogFolder() + "/ulvo.log";
    bool rotationTried = false;
    bool rotated = false;
    if (FileSize(g_path) > kRotateBytes) {
        rotationTried = true;
        rotated = RotateLogFile(g_path);
    }
    g_stream = OpenForAppend(g_path);
    if (!g_stream) return;
    g_lostLines = 0;
    g_cutLine = false;
    struct stat info;
    g_bytesWritten = (!rotated && fstat(fileno(g_stream), &info) == 0) ? static_cast<int64_t>(info.st_size) : 0;
    g_rotationBase = 0;
    const std::string banner =
        StringPrintf("===== start: %s | %s =====", versionLine.c_str(), ExecutablePath().c_str());
    WriteLogLine(banner.c_str());
    if (rotationTried && !rotated) WriteLogLine("!! rotace logu pri startu se nepovedla - log pokracuje a roste dal");
}

void CloseLog() {
    StopWatchdog();
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        if (g_stream) {
            WriteLogLine("===== konec =====");
            std::fclose(g_stream);
            g_stream = nullptr;
        }
    }
    // A later OpenLog starts from a clean state.
    g_lastTick.store(0);
    g_loopTicks.store(false);
    g_heldSince.store(0);
    g_phase.store(kNoPhase);
    g_step.store("?");
    g_haveMainThread.store(false);
    g_mainTid.store(0);
    g_loop = LoopStatistics{};
    ResetFrameTiming();
}

std::string LogFolder() {
    return DataFolder();
}

std::string LogFilePath() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_path;
}

bool RotateLogFile(const std::string& path) {
    // rename() replaces an older ulvo.log.1 atomically; deleting it first would
    // lose it whenever the rename then fails.
    const std::string older = path + ".1";
    return RenameReplacing(path, older);
}

std::string ReadLogTail(int64_t maxBytes) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_path.empty()) return {};
    if (g_stream) std::fflush(g_stream);
    FILE* file = std::fopen(g_path.c_str(), "rbe");
    if (!file) return {};
    std::string snapshot;
    int64_t size = -1;
    bool ok = fseeko(file, 0, SEEK_END) == 0 && (size = ftello(file)) >= 0;
    if (ok) {
        const int64_t count = (maxBytes > 0 && maxBytes < size) ? maxBytes : size;
        snapshot.resize(static_cast<size_t>(count));
        ok = fseeko(file, static_cast<off_t>(size - count), SEEK_SET) == 0 &&
             (count == 0 || std::fread(snapshot.data(), 1, snapshot.size(), file) == snapshot.size());
    }
    std::fclose(file);
    if (!ok) return {};
    if (static_cast<int64_t>(snapshot.size()) < size) {
        const size_t lineEnd = snapshot.find('\n');
        if (lineEnd == std::string::npos) {
            snapshot.clear();
        } else {
            snapshot.erase(0, lineEnd + 1);
        }
    }
    // Lines written by an older version were not redacted yet.
    snapshot = RedactSecrets(snapshot);
    return StringPrintf("----- ulvo.log: %s -----\n----- soubor %lld B, zkopirovano poslednich %d B -----\n",
                        g_path.c_str(), static_cast<long long>(size), static_cast<int>(snapshot.size())) +
           snapshot;
}

void LogCallback(const char* text) {
    Log("%s", text ? text : "");
}

void SetLogSink(LogSink sink) {
    g_sink.store(sink);
}

void LogToSink(const char* text) {
    if (LogSink sink = g_sink.load()) sink(text);
}

LogScope::LogScope(const char* name)
    : name_(name ? name : "?"), startMicros_(NowMicros()), mainThread_(OnMainThread()) {
    char line[512];
    snprintf(line, sizeof line, "> %s", name_);
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (mainThread_) {
        previousPhase_ = g_phase.exchange(name_);
        // Before the main loop runs, the start's phases are the main thread's only sign of life: a start that is
        // slow on a busy machine but goes from phase to phase is not a hang. One phase that takes too long still is.
        // Once the loop runs, a pass made of many short phases is as stalled as any other.
        if (g_running.load() && !g_loopTicks.load()) g_lastTick.store(NowMicros());
    }
    WriteLogLine(line);
}

LogScope::~LogScope() {
    const double elapsedMs = static_cast<double>(NowMicros() - startMicros_) / 1000.0;
    char line[512];
    snprintf(line, sizeof line, "< %s (%.0f ms)", name_, elapsedMs);
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (mainThread_) {
        g_phase.store(previousPhase_);
        if (g_running.load() && !g_loopTicks.load()) g_lastTick.store(NowMicros());
    }
    WriteLogLine(line);
}

void LogIfSlow(const char* what, const std::string& detail, double elapsedMs, double thresholdMs) {
    if (elapsedMs < thresholdMs) return;
    Log("POMALE: %s %.0f ms - %s", what ? what : "?", elapsedMs, detail.c_str());
}

void LogMainLoopStall(double passMs, double thresholdMs, const std::string& detail) {
    LogMainLoopStallAt(passMs, thresholdMs, detail, NowMicros());
}

void LogMainLoopStallAt(double passMs, double thresholdMs, const std::string& detail, int64_t nowMicros) {
    if (g_loop.windowStart == 0) g_loop.windowStart = nowMicros;
    ++g_loop.passes;
    if (passMs >= thresholdMs) {
        ++g_loop.slowPasses;
        g_loop.slowSumMs += passMs;
        if (passMs > g_loop.worstMs) {
            g_loop.worstMs = passMs;
            g_loop.worstDetail = detail;
        }
    }
    if (passMs >= 200.0) Log("POMALE: zadrhnuti hlavni smycky %.0f ms - %s", passMs, detail.c_str());
    const int64_t windowMicros = nowMicros - g_loop.windowStart;
    if (windowMicros >= 10000000) {
        if (g_loop.slowPasses > 0) {
            Log("POMALE: hlavni smycka za %.0f s: %d z %d pruchodu nad %.0f ms (prumer %.0f ms, nejhorsi %.0f ms) - %s",
                static_cast<double>(windowMicros) / 1e6, g_loop.slowPasses, g_loop.passes, thresholdMs,
                g_loop.slowSumMs / g_loop.slowPasses, g_loop.worstMs, g_loop.worstDetail.c_str());
        }
        g_loop = LoopStatistics{};
        g_loop.windowStart = nowMicros;
    }
}

TimingScope::TimingScope(const char* name) : name_(name), startMicros_(NowMicros()) {}

void TimingScope::stop() {
    if (!name_) return;
    AddTiming(name_, static_cast<double>(NowMicros() - startMicros_) / 1000.0);
    name_ = nullptr;
}

void ResetFrameTiming() {
    g_timingCount = 0;
    g_fontCreations = 0;
    g_fontUpdates = 0;
    g_fontPixels = 0;
}

void CountFontTextureUpload(bool created, int64_t pixels) {
    if (created) {
        ++g_fontCreations;
    } else {
        ++g_fontUpdates;
    }
    if (pixels > 0) g_fontPixels += pixels;
}

std::string FrameTimingReport(int topCount) {
    std::string report;
    char chunk[160];
    bool taken[32] = {};
    const int rounds = topCount > 1 ? topCount : 1;
    for (int round = 0; round < rounds; ++round) {
        int best = -1;
        for (int i = 0; i < g_timingCount; ++i) {
            if (!taken[i] && (best < 0 || g_timingTable[i].totalMs > g_timingTable[best].totalMs)) best = i;
        }
        if (best < 0 || g_timingTable[best].totalMs < 0.5) break;
        taken[best] = true;
        snprintf(chunk, sizeof chunk, "%s%s %.1f ms", report.empty() ? "" : " + ", g_timingTable[best].name,
                 g_timingTable[best].totalMs);
        report += chunk;
    }
    if (g_fontCreations > 0 || g_fontUpdates > 0) {
        snprintf(chunk, sizeof chunk, " | textura pisma: %dx vymena, %dx doplneni, %lld tis. pixelu", g_fontCreations,
                 g_fontUpdates, static_cast<long long>(g_fontPixels / 1000));
        report += chunk;
    }
    if (report.empty()) report = "zadna mericka faze (cas byl mimo kresleni oken)";
    return report;
}

void StartHangWatchdog() {
    if (g_running.load() || g_watchdog.joinable()) return;
    HangWatchdogTiming timing;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        timing = g_timing;
        g_running.store(true);
    }
    g_lastTick.store(NowMicros());
    g_watchdog = std::thread(WatchdogLoop, timing);
}

void MainLoopTick() {
    g_loopTicks.store(true);
    g_lastTick.store(NowMicros());
}

void NoteMainThreadProgress() {
    if (OnMainThread() && g_running.load() && !g_loopTicks.load()) g_lastTick.store(NowMicros());
}

double MsSinceMainLoopTick() {
    const int64_t tick = g_lastTick.load();
    if (tick == 0) return -1.0;
    return static_cast<double>(NowMicros() - tick) / 1000.0;
}

void MarkStep(const char* step) {
    g_step.store(step ? step : "?");
}

ModalWaitScope::ModalWaitScope() {
    g_modalDepth.fetch_add(1);
}

ModalWaitScope::~ModalWaitScope() {
    g_lastTick.store(NowMicros());
    g_modalDepth.fetch_sub(1);
}

void SetWindowHeld(bool held) {
    g_heldSince.store(held ? NowMicros() : 0);
}

void SetHangDumpCallback(HangDumpCallback callback) {
    g_dumpCallback.store(callback);
}

void SetHangWatchdogTiming(const HangWatchdogTiming& timing) {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_timing = timing;
}

bool IsRunningElevated() {
    static const bool elevated = geteuid() == 0;
    return elevated;
}

bool IsRemoteSession() {
    static const bool remote = getenv("SSH_CONNECTION") || getenv("SSH_CLIENT") || getenv("SSH_TTY");
    return remote;
}

} // namespace platform
