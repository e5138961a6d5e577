// Crash guard, crash log, run markers and the watchdog process. Every case
// runs in a fresh child process (tests/platform/crash/crash_child), because
// the crash log's paths and its record count belong to a process.
#include "platform/build_paths.h"
#include "platform/crash_guard.h"
#include "support/pattern.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds limit) {
    Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One run of crash_child with its standard output on a pipe. The process is
// always reaped: killed and waited for if the test did not do it.
class Child {
public:
    // env: "NAME=value" to set, "NAME" to remove, on top of this process's environment.
    explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& change : env)
                replaced = replaced || change.substr(0, change.find('=')) == name;
            if (!replaced) environment.push_back(entry);
        }
        for (const std::string& change : env) {
            if (change.find('=') != std::string::npos) environment.push_back(change);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> all{ULVO_CRASH_CHILD};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ULVO_CRASH_CHILD, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of output without its line end; nullopt after the time.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = 10s) {
        Clock::time_point end = Clock::now() + limit;
        for (;;) {
            size_t at = buffered_.find('\n');
            if (at != std::string::npos) {
                std::string line = buffered_.substr(0, at);
                buffered_.erase(0, at + 1);
                return line;
            }
            char chunk[256];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n > 0) {
                buffered_.append(chunk, size_t(n));
                continue;
            }
            if (n == 0 || Clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits for the end; the wait status, or nullopt when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds limit = 10s) {
        if (reaped_) return status_;
        int status = 0;
        bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return std::nullopt;
        reaped_ = true;
        status_ = status;
        return status;
    }

    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
            return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    bool reaped_ = false;
    int status_ = 0;
};

struct Record {
    std::string what, code, address, detail;
    std::vector<std::string> frames;
};

struct CrashLog {
    std::vector<std::string> headers;
    std::vector<Record> records;
};

CrashLog ParseCrashLog(const std::string& text) {
    static const testsupport::Pattern header(R"(^--- Ulvo 1\.0\.0 \| sestava 0x[0-9A-F]{8} ---$)");
    static const testsupport::Pattern entry(
        R"(^=== (.+) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| kod=0x([0-9A-F]{8}) \| addr=(\S+)(?: \| (.*))? ===$)");
    static const testsupport::Pattern frame(R"(^  #(\d\d)  (\S+)$)");
    CrashLog log;
    std::istringstream in(text);
    std::string line;
    testsupport::Groups m;
    while (std::getline(in, line)) {
        if (header.Matches(line)) {
            log.headers.push_back(line);
        } else if (entry.Matches(line, m)) {
            log.records.push_back({m[1], m[2], m[3], m[4], {}});
        } else if (frame.Matches(line, m) && !log.records.empty()) {
            EXPECT_EQ(std::stoi(m[1]), int(log.records.back().frames.size())) << line;
            log.records.back().frames.push_back(m[2]);
        } else {
            EXPECT_TRUE(line.empty()) << "unexpected crash.log line: " << line;
        }
    }
    return log;
}

// Waits for the child; true when it ended by itself with code 0.
bool EndsWithCodeZero(Child& child) {
    const std::optional<int> status = child.wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class CrashGuardTest : public ::testing::Test {
protected:
    testsupport::ScopedAppFolders folders;
    std::filesystem::path crashLog() const { return folders.dataFolder() / "crash.log"; }
    CrashLog readLog() const { return ParseCrashLog(testsupport::ReadFile(crashLog())); }
    size_t recordCount() const { return readLog().records.size(); }
};

// "crash_child+0x1a2b" -> offset, when the frame lies in the child program.
std::optional<unsigned long> ChildOffset(const std::string& frame) {
    static const std::string prefix = "crash_child+0x";
    if (frame.rfind(prefix, 0) != 0) return std::nullopt;
    return std::stoul(frame.substr(prefix.size()), nullptr, 16);
}

// The length in bytes of the child's function that starts at offset, from the child's symbol table; 0 when not
// found. A fixed guess does not do: instrumented builds (AddressSanitizer, ThreadSanitizer) make every function
// several times longer than a plain build does.
unsigned long ChildFunctionSize(unsigned long offset) {
    FILE* nm = popen((std::string("nm -S --defined-only '") + ULVO_CRASH_CHILD + "' 2>/dev/null").c_str(), "r");
    if (nm == nullptr) return 0;
    unsigned long size = 0;
    char line[1024];
    while (size == 0 && std::fgets(line, sizeof line, nm) != nullptr) {
        unsigned long start = 0, length = 0;
        char type = 0;
        if (std::sscanf(line, "%lx %lx %c", &start, &length, &type) == 3 && (type == 't' || type == 'T') &&
            start == offset)
            size = length;
    }
    pclose(nm);
    return size;
}

unsigned long ParseFunctionLine(const std::optional<std::string>& line) {
    EXPECT_TRUE(line && line->rfind("func ", 0) == 0) << (line ? *line : "<none>");
    if (!line || line->rfind("func ", 0) != 0) return 0;
    return std::stoul(line->substr(5), nullptr, 16);
}

struct FaultCase {
    const char* kind;
    const char* place;
    int signal;
    bool firstFrameInFunction; // the interrupted instruction lies in the faulting function
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.kind << " " << c.place;
}

class FaultTest : public CrashGuardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, RecordsTheFaultWithItsStackAndEndsTheProcess) {
    const FaultCase& c = GetParam();
    Child child({"fault", c.kind, c.place});
    unsigned long function = ParseFunctionLine(child.readLine());
    std::optional<int> status = child.wait();
    ASSERT_TRUE(status) << "the faulting child did not end";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), c.signal);

    CrashLog log = readLog();
    ASSERT_EQ(log.headers.size(), 1u);
    ASSERT_EQ(log.records.size(), 1u);
    const Record& r = log.records[0];
    char code[16];
    snprintf(code, sizeof code, "%08X", unsigned(c.signal));
    EXPECT_EQ(r.code, code);
    bool guarded = std::string(c.place) == "guarded";
    if (guarded) {
        EXPECT_EQ(r.what, "testovaci sekce");
        EXPECT_EQ(r.detail, "strukturovana vyjimka (SEH)");
        EXPECT_EQ(r.address, "-");
    } else {
        EXPECT_EQ(r.what, "neodchycena (pad procesu)");
        EXPECT_EQ(r.detail, "");
        EXPECT_NE(r.address, "-");
    }
    ASSERT_GE(r.frames.size(), 3u);
    EXPECT_LE(r.frames.size(), 62u);
    static const testsupport::Pattern moduleFrame(R"(^[^/ ]+\+0x[0-9a-f]+$)");
    for (const std::string& f : r.frames)
        EXPECT_TRUE(moduleFrame.Matches(f)) << f;
    if (c.firstFrameInFunction) {
        std::optional<unsigned long> first = ChildOffset(r.frames[0]);
        ASSERT_TRUE(first) << r.frames[0];
        const unsigned long size = ChildFunctionSize(function);
        ASSERT_GT(size, 0u) << "no symbol at " << std::hex << function;
        EXPECT_GE(*first, function);
        EXPECT_LT(*first, function + size);
        if (!guarded) {
            EXPECT_EQ(r.address, r.frames[0]);
        }
    } else {
        bool inChild = false;
        for (const std::string& f : r.frames)
            inChild = inChild || ChildOffset(f).has_value();
        EXPECT_TRUE(inChild);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"null", "guarded", SIGSEGV, true}, FaultCase{"null", "free", SIGSEGV, true},
                      FaultCase{"null", "thread", SIGSEGV, true}, FaultCase{"divide", "guarded", SIGFPE, true},
                      FaultCase{"trap", "free", SIGILL, true}, FaultCase{"abort", "guarded", SIGABRT, false},
                      FaultCase{"overflow", "guarded", SIGSEGV, true}),
    [](const auto& info) { return std::string(info.param.kind) + "_" + info.param.place; });

TEST_F(CrashGuardTest, KeepAlivePredicateHoldsTheFaultedProcessWhileATrackPlays) {
    std::filesystem::path playing = folders.root() / "playing";
    testsupport::WriteFile(playing, "1");
    Child child({"fault", "null", "free", playing.string()});
    ASSERT_TRUE(child.readLine());
    ASSERT_TRUE(WaitUntil([&] { return recordCount() == 1; }, 10s));
    // The record is written; the process must stay while the track plays.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(child.running());
    std::filesystem::remove(playing);
    std::optional<int> status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV);
    EXPECT_EQ(recordCount(), 1u);
}

TEST_F(CrashGuardTest, GuardedExceptionsAreRecordedWithCodeZeroAndRecordsStopAt200) {
    Child child({"exceptions"});
    EXPECT_EQ(child.readLine(), "results 0 0 0 1 1");
    EXPECT_TRUE(EndsWithCodeZero(child));

    CrashLog log = readLog();
    EXPECT_EQ(log.headers.size(), 1u);
    ASSERT_EQ(log.records.size(), 200u);
    struct Expected {
        const char* what;
        const char* detail;
    };
    const Expected expected[] = {{"autosave", "rozbity soubor"},
                                 {"obnova UI", "bad_function_call"},
                                 {"finish-pump", "neznama vyjimka"},
                                 {"vnitrni sekce", "vnitrni"}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.records[i].what, expected[i].what);
        EXPECT_EQ(log.records[i].detail, expected[i].detail);
        EXPECT_EQ(log.records[i].code, "00000000");
        EXPECT_EQ(log.records[i].address, "-");
        EXPECT_TRUE(log.records[i].frames.empty());
    }
    // Records 5 to 200 are the filler; the one without a message says "vyjimka".
    EXPECT_EQ(log.records[4].what, "plneni");
    EXPECT_EQ(log.records[199].what, "plneni");
    EXPECT_EQ(log.records[199].detail, "vyjimka");
}

TEST_F(CrashGuardTest, UncaughtExceptionIsRecordedOnceAndEndsTheProcess) {
    Child child({"uncaught"});
    std::optional<int> status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT);
    CrashLog log = readLog();
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].what, "neodchycena (pad procesu)");
    EXPECT_EQ(log.records[0].detail, "nikdo mne nechytil");
    EXPECT_FALSE(log.records[0].frames.empty());
}

// In the player every end of its own is _exit after its shutdown: an exit() by a library (Xlib on a broken
// connection, GTK) is recorded with its back trace and ends the process at once with code 1, instead of running the
// exit handlers under threads that still work. A write to a pipe whose reader went away fails instead of ending it.
TEST_F(CrashGuardTest, AnExitByALibraryIsRecordedAndABrokenPipeEndsNothing) {
    Child child({"exits"});
    EXPECT_EQ(child.readLine(), "pipe 1");
    std::optional<int> status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    if (WIFEXITED(*status)) {
        EXPECT_EQ(WEXITSTATUS(*status), 1);
    }
    CrashLog log = readLog();
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].what, "konec pres exit() mimo vlastni ukonceni");
    EXPECT_EQ(log.records[0].detail, "exit()");
    EXPECT_FALSE(log.records[0].frames.empty());
}

TEST_F(CrashGuardTest, ACallbackFailureIsRecordedWithItsPlaceAndStackAndTheProcessGoesOn) {
    Child child({"callback"});
    EXPECT_EQ(child.readLine(), "handled 2");
    EXPECT_TRUE(EndsWithCodeZero(child));
    CrashLog log = readLog();
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].what, "CALLBACK[WndProc]");
    EXPECT_EQ(log.records[0].code, "00000000");
    EXPECT_EQ(log.records[0].address, "-");
    EXPECT_FALSE(log.records[0].frames.empty());
}

struct HangCase {
    const char* how;
    bool answers;
};

void PrintTo(const HangCase& c, std::ostream* os) {
    *os << c.how;
}

class HangDumpTest : public CrashGuardTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangDumpTest, WritesAHangRecordWithTheStalledThreadsStack) {
    Child child({"hang", GetParam().how});
    unsigned long function = ParseFunctionLine(child.readLine());
    EXPECT_TRUE(EndsWithCodeZero(child));
    CrashLog log = readLog();
    ASSERT_EQ(log.records.size(), 1u);
    const Record& r = log.records[0];
    EXPECT_EQ(r.what, "zasek");
    EXPECT_EQ(r.code, "CFFFFFFE");
    EXPECT_EQ(r.address, "-");
    if (GetParam().answers) {
        EXPECT_EQ(r.detail, "hlavni vlakno stoji 5.0 s (faze: test, krok: smycka)");
        ASSERT_GE(r.frames.size(), 2u);
        const unsigned long size = ChildFunctionSize(function);
        ASSERT_GT(size, 0u) << "no symbol at " << std::hex << function;
#if defined(__SANITIZE_THREAD__)
        // The sanitizer runs handlers late, from its own code: the spinning
        // function is then a caller, not the first frame.
        auto inSpin = [&](const std::string& f) {
            std::optional<unsigned long> at = ChildOffset(f);
            return at && *at >= function && *at < function + size;
        };
        size_t spinning = 0;
        while (spinning < r.frames.size() && !inSpin(r.frames[spinning]))
            ++spinning;
        ASSERT_LT(spinning, r.frames.size());
#else
        size_t spinning = 0; // the interrupted instruction comes first
#endif
        std::optional<unsigned long> at = ChildOffset(r.frames[spinning]);
        ASSERT_TRUE(at) << r.frames[spinning];
        EXPECT_GE(*at, function);
        EXPECT_LT(*at, function + size);
    } else {
        EXPECT_EQ(r.detail, "vlakno se nepodarilo pozastavit - zasobnik neni");
        EXPECT_TRUE(r.frames.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Hang, HangDumpTest, ::testing::Values(HangCase{"answer", true}, HangCase{"blocked", false}),
                         [](const auto& info) { return std::string(info.param.how); });

// Makes this test process the reaper of orphaned descendants, so that the
// watchdog (a grandchild) can be waited for once its player is gone.
class SubreaperScope {
public:
    SubreaperScope() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~SubreaperScope() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

bool ReapWatchdog(pid_t pid) {
    if (pid <= 0) return false;
    return WaitUntil(
        [&] {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        },
        10s);
}

TEST_F(CrashGuardTest, WatchdogRecordsAKilledPlayerAndTheNextStartReportsIt) {
    SubreaperScope reaper;
    // A clean-exit marker of an earlier run must not hide this one's end.
    std::filesystem::create_directories(folders.dataFolder());
    testsupport::WriteFile(folders.dataFolder() / "ukonceno.ok", "1 2020-01-01 10:00:00");

    Child player({"serve"});
    std::optional<std::string> ready = player.readLine();
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
    pid_t watchdog = std::stoi(ready->substr(6));
    ASSERT_GT(watchdog, 0);
    std::string runMarker = testsupport::ReadFile(folders.dataFolder() / "bezi.txt");
    EXPECT_TRUE(
        testsupport::Pattern(std::to_string(player.pid()) + R"( \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)").Matches(runMarker))
        << runMarker;

    kill(player.pid(), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return recordCount() == 1; }, 10s)) << "no watchdog record";
    ASSERT_TRUE(player.wait());
    EXPECT_TRUE(ReapWatchdog(watchdog));

    CrashLog log = readLog();
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.headers.size(), 1u); // the watchdog's own header
    EXPECT_EQ(log.records[0].what, "hlidac");
    EXPECT_EQ(log.records[0].code, "00000000");
    EXPECT_EQ(log.records[0].detail, "proces " + std::to_string(player.pid()) + " zmizel, exit kod nesel precist");

    Child next({"check"});
    std::optional<int> status = next.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1) << "the killed run was not reported";
    log = readLog();
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.headers.size(), 2u);
    EXPECT_EQ(log.records[1].what, "pad predchoziho behu");
    EXPECT_EQ(log.records[1].code, "00000000");
    EXPECT_EQ(log.records[1].detail.rfind("PREDCHOZI beh (" + runMarker + ") skoncil BEZ radneho ukonceni", 0), 0u)
        << log.records[1].detail;
    EXPECT_LE(log.records[1].detail.size(), 299u);
}

// A process that is gone before its watchdog begins to watch (or never was) cannot be watched: the watchdog ends and
// writes nothing, whatever the clean-exit marker says (the next start reports such a run from the run markers).
TEST_F(CrashGuardTest, AProcessGoneBeforeItsWatchdogLooksIsNotRecorded) {
    std::filesystem::create_directories(folders.dataFolder());
    auto goneProcess = [] {
        pid_t pid = -1;
        char program[] = "true";
        char* argv[] = {program, nullptr};
        EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
        waitpid(pid, nullptr, 0);
        return pid;
    };
    auto watch = [](pid_t pid) {
        Child watchdog({"--hlidac", std::to_string(pid)});
        std::optional<int> status = watchdog.wait();
        EXPECT_TRUE(status && WIFEXITED(*status)) << "the watchdog did not end by itself";
    };
    watch(goneProcess());
    testsupport::WriteFile(folders.dataFolder() / "ukonceno.ok", "1 2020-01-01 10:00:00");
    watch(goneProcess());
    EXPECT_FALSE(std::filesystem::exists(crashLog())) << testsupport::ReadFile(crashLog());
}

TEST_F(CrashGuardTest, CleanExitLeavesEqualMarkersAndNoRecord) {
    SubreaperScope reaper;
    Child player({"clean"});
    std::optional<std::string> done = player.readLine();
    ASSERT_TRUE(done && done->rfind("done ", 0) == 0);
    std::istringstream fields(done->substr(5));
    int watchdog = 0, previous = -1;
    fields >> watchdog >> previous;
    EXPECT_EQ(previous, 0) << "a first run has no previous run to report";
    std::optional<int> status = player.wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    ASSERT_TRUE(ReapWatchdog(watchdog)) << "the watchdog did not end after its player";

    std::string running = testsupport::ReadFile(folders.dataFolder() / "bezi.txt");
    EXPECT_FALSE(running.empty());
    EXPECT_EQ(running, testsupport::ReadFile(folders.dataFolder() / "ukonceno.ok"));
    EXPECT_FALSE(std::filesystem::exists(crashLog()));

    Child next({"check"});
    status = next.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(std::filesystem::exists(crashLog()));
}

TEST(CrashDataFolder, FollowsXdgThenHomeThenTheTemporaryFolder) {
    testsupport::TempDir root;
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::create_directories(root / "file-not-folder");
    testsupport::WriteFile(root / "file-not-folder" / "ulvo", "x"); // ulvo cannot be made here
    const std::string home = (root / "home").string(), tmp = (root / "tmp").string();
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"xdg", {"XDG_DATA_HOME=" + (root / "xdg").string(), "HOME=" + home, "TMPDIR=" + tmp}, root / "xdg" / "ulvo"},
        {"relative xdg",
         {"XDG_DATA_HOME=relative/data", "HOME=" + home, "TMPDIR=" + tmp},
         root / "home" / ".local" / "share" / "ulvo"},
        {"no xdg", {"XDG_DATA_HOME", "HOME=" + home, "TMPDIR=" + tmp}, root / "home" / ".local" / "share" / "ulvo"},
        {"nothing", {"XDG_DATA_HOME", "HOME", "TMPDIR=" + tmp}, root / "tmp" / "ulvo"},
        {"unusable xdg",
         {"XDG_DATA_HOME=" + (root / "file-not-folder").string(), "HOME", "TMPDIR=" + tmp},
         root / "tmp" / "ulvo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child({"where"}, c.env);
        EXPECT_EQ(child.readLine(), "folder " + c.expected.string());
        std::optional<int> status = child.wait();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        CrashLog log = ParseCrashLog(testsupport::ReadFile(c.expected / "crash.log"));
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].detail, "zde");
        std::filesystem::remove_all(c.expected);
    }
}

TEST(WatchdogCommandLine, AcceptsOnlyTheExactForm) {
    struct Case {
        std::vector<const char*> args;
        unsigned long pid;
    };
    const Case cases[] = {
        {{"ulvo", "--hlidac", "1234"}, 1234},
        {{"ulvo", "--hlidac", "77abc"}, 77},
        {{"ulvo", "--hlidac", "0"}, 0},
        {{"ulvo", "--hlidac", "abc"}, 0},
        {{"ulvo", "--hlidac", ""}, 0},
        {{"ulvo", "--HLIDAC", "1234"}, 0},
        {{"ulvo", "--hlidac", "1234", "navic"}, 0},
        {{"ulvo", "--hlidac"}, 0},
        {{"ulvo", "--hlidac", "99999999999999999999"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::WatchdogProcessId(int(c.args.size()), c.args.data()), c.pid)
            << (c.args.size() > 2 ? c.args[2] : "(two arguments)");
    }
}

TEST(CrashAddress, FormatsModuleOffsetsRawAddressesAndNone) {
    char text[128];
    platform::FormatCodeAddress(nullptr, text, sizeof text);
    EXPECT_STREQ(text, "-");
    platform::FormatCodeAddress(reinterpret_cast<const void*>(&platform::FormatCodeAddress), text, sizeof text);
    EXPECT_TRUE(testsupport::Pattern(R"(platform_tests\+0x[0-9a-f]+)").Matches(text)) << text;
    // libc's own strlen, not one that a sanitizer put in front of it.
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(libc);
    platform::FormatCodeAddress(dlsym(libc, "strlen"), text, sizeof text);
    dlclose(libc);
    EXPECT_TRUE(testsupport::Pattern(R"(libc\.so\.6\+0x[0-9a-f]+)").Matches(text)) << text;
    platform::FormatCodeAddress(reinterpret_cast<const void*>(uintptr_t(0x10)), text, sizeof text);
    EXPECT_STREQ(text, "0x0000000000000010");
    platform::FormatCodeAddress(reinterpret_cast<const void*>(uintptr_t(0x10)), text, 5);
    EXPECT_STREQ(text, "0x00");
}

} // namespace
