// Child program of the crash-guard tests. Usage:
//   crash_child --hlidac PID                       the watchdog mode
//   crash_child fault KIND PLACE [FLAGFILE]        KIND null|divide|trap|abort|overflow,
//                                                  PLACE guarded|free|thread; with FLAGFILE the
//                                                  keep-alive predicate says "playing" while it exists
//   crash_child exceptions                         guarded exceptions, then 205 records
//   crash_child uncaught                           an exception nobody catches
//   crash_child exits                              a library's exit(3) on a worker thread, then a write to a
//                                                  closed pipe, in a program that ends only through _exit
//   crash_child callback                           a window event handler throws; the loop goes on
//   crash_child serve                              markers + watchdog, then waits to be killed
//   crash_child clean                              markers + watchdog, then a clean exit
//   crash_child check                              exit 1 when the previous run did not end cleanly
//   crash_child hang answer|blocked                dumps the stack of the spinning main thread
//   crash_child where                              prints the crash data folder and writes one record
// Lines on standard output tell the test what it needs ("func HEX", "ready PID", ...).
#include "platform/crash_guard.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

volatile int g_zero = 0;
int* volatile g_null = nullptr;
std::atomic<bool> g_stopSpinning{false};
std::atomic<bool> g_spinning{false};
volatile bool g_neverTrue = false;

void PrintFunctionOffset(const void* function) {
    Dl_info info{};
    if (dladdr(function, &info) && info.dli_fbase) {
        printf("func %lx\n", (unsigned long)((const char*)function - (const char*)info.dli_fbase));
    } else {
        printf("func ?\n");
    }
    fflush(stdout);
}

__attribute__((noinline)) void NullWrite() {
    *g_null = 1;
}

__attribute__((noinline)) int DivideBy(int divisor) {
    return 100 / divisor;
}

__attribute__((noinline)) void Trap() {
    __builtin_trap();
}

__attribute__((noinline)) void AbortNow() {
    abort();
}

__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[2048];
    pad[0] = char(depth);
    if (g_neverTrue) return pad[0];
    return Recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void SpinForever() {
    g_spinning = true;
    while (!g_stopSpinning.load(std::memory_order_relaxed)) {
    }
}

void Fault(const std::string& kind) {
    if (kind == "null") {
        PrintFunctionOffset((const void*)&NullWrite);
        NullWrite();
    } else if (kind == "divide") {
        PrintFunctionOffset((const void*)&DivideBy);
        printf("%d\n", DivideBy(g_zero));
    } else if (kind == "trap") {
        PrintFunctionOffset((const void*)&Trap);
        Trap();
    } else if (kind == "abort") {
        PrintFunctionOffset((const void*)&AbortNow);
        AbortNow();
    } else if (kind == "overflow") {
        PrintFunctionOffset((const void*)&Recurse);
        printf("%d\n", Recurse(0));
    }
}

int RunFault(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string kind = argv[2], place = argv[3];
    std::string flag = argc > 4 ? argv[4] : "";
    std::function<bool()> keepAlive;
    if (!flag.empty()) keepAlive = [flag] { return access(flag.c_str(), F_OK) == 0; };
    platform::InstallCrashGuard(keepAlive);
    if (place == "guarded") {
        platform::RunGuarded([&] { Fault(kind); }, "testovaci sekce");
    } else if (place == "thread") {
        std::thread worker([&] { Fault(kind); });
        worker.join();
    } else {
        Fault(kind);
    }
    return 3; // never reached when the fault ends the process
}

int RunExceptions() {
    platform::InstallCrashGuard({});
    bool thrown = platform::RunGuarded([] { throw std::runtime_error("rozbity soubor"); }, "autosave");
    bool empty = platform::RunGuarded(std::function<void()>(), "obnova UI");
    bool other = platform::RunGuarded([] { throw 42; }, "finish-pump");
    bool fine = platform::RunGuarded([] {}, "hlavni smycka");
    bool nested = platform::RunGuarded(
        [] { platform::RunGuarded([] { throw std::logic_error("vnitrni"); }, "vnitrni sekce"); }, "vnejsi sekce");
    printf("results %d %d %d %d %d\n", thrown, empty, other, fine, nested);
    fflush(stdout);
    // Four records so far; fill up past the limit.
    for (int i = 0; i < 205; ++i)
        platform::LogGuardedException("plneni", i == 195 ? nullptr : "zprava");
    return 0;
}

// Three events of a window, the second of which throws in its handler, guarded as the window event loop guards them.
int RunCallback() {
    platform::InstallCrashGuard({});
    int handled = 0;
    for (int event = 0; event < 3; ++event) {
        try {
            if (event == 1) throw std::runtime_error("handler");
            ++handled;
        } catch (...) {
            platform::LogCallbackException("WndProc");
        }
    }
    printf("handled %d\n", handled);
    fflush(stdout);
    return 0;
}

int RunUncaught() {
    platform::InstallCrashGuard({});
    std::thread worker([] { throw std::runtime_error("nikdo mne nechytil"); });
    worker.join();
    return 3;
}

// The player's way: every end of its own is _exit; here a library gives up on a thread of its own with exit(3) while
// the main thread still works. A write to a pipe nobody reads comes first and must not end the program.
int RunExits() {
    platform::InstallCrashGuard({});
    platform::RecordUnexpectedEnds();
    int fds[2];
    if (pipe(fds) != 0) return 2;
    close(fds[0]);
    const bool failed = write(fds[1], "x", 1) < 0;
    printf("pipe %d\n", int(failed));
    fflush(stdout);
    std::thread library([] { std::exit(3); });
    for (;;)
        pause();
}

int RunMarkers(bool clean) {
    platform::InstallCrashGuard({});
    bool previous = platform::CheckPreviousRun();
    platform::MarkRunning();
    pid_t watchdog = platform::StartWatchdogProcess();
    if (clean) {
        platform::MarkCleanExit();
        printf("done %d %d\n", int(watchdog), int(previous));
        fflush(stdout);
        return 0;
    }
    printf("ready %d %d\n", int(watchdog), int(previous));
    fflush(stdout);
    for (;;)
        pause();
}

int RunHang(const std::string& how) {
    platform::InstallCrashGuard({});
    if (how == "blocked") {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    PrintFunctionOffset((const void*)&SpinForever);
    pthread_t mainThread = pthread_self();
    std::thread dumper([mainThread] {
        while (!g_spinning)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform::DumpHungThread(mainThread, "hlavni vlakno stoji 5.0 s (faze: test, krok: smycka)");
        g_stopSpinning = true;
    });
    SpinForever();
    dumper.join();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The faults below must not leave core files behind.
    struct rlimit noCore {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &noCore);

    if (unsigned long pid = platform::WatchdogProcessId(argc, argv)) {
        platform::RunWatchdog(pid);
        return 0;
    }
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "fault") return RunFault(argc, argv);
    if (mode == "exceptions") return RunExceptions();
    if (mode == "uncaught") return RunUncaught();
    if (mode == "exits") return RunExits();
    if (mode == "callback") return RunCallback();
    if (mode == "serve") return RunMarkers(false);
    if (mode == "clean") return RunMarkers(true);
    if (mode == "check") return platform::CheckPreviousRun() ? 1 : 0;
    if (mode == "hang" && argc > 2) return RunHang(argv[2]);
    if (mode == "where") {
        platform::LogGuardedException("kde", "zde");
        printf("folder %s\n", platform::CrashDataFolder().c_str());
        return 0;
    }
    return 2;
}
