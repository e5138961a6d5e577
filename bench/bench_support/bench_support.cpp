/*
 * Times child processes for the benchmarks, starts and stops background helpers and CPU load, and
 * generates test sound files. ComparePair runs two commands through RunProcess in alternating
 * order, and its per-round numbers go through Summarise and FormatSummary to become printable
 * text. Processes from SpawnQuiet and StartBusyLoops outlive the call, so the caller must keep
 * their pids and end them, with StopBusyLoops in the case of the loops. Most failures end the
 * whole benchmark through Fail, so callers need no error checks there; SpawnQuiet instead returns
 * -1 and LoadAverage 0.
 */
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

} // namespace

// Takes the values by copy because it sorts them. An even count averages the middle two: {4, 1, 3,
// 2} gives median 2.5, min 1, max 4. An empty list returns the default Summary.
Summary Summarise(std::vector<double> values) {
    Summary s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    s.min = values.front();
    s.max = values.back();
    return s;
}

// numberFormat must consume exactly one double, as it is applied to median, min and max in turn;
// "%.2f" gives text like "1.02 (0.98-1.10)".
std::string FormatSummary(const Summary& s, const char* numberFormat) {
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, numberFormat, s.median);
    std::snprintf(b, sizeof b, numberFormat, s.min);
    std::snprintf(c, sizeof c, numberFormat, s.max);
    return std::string(a) + " (" + b + "-" + c + ")";
}

// argv must hold at least the program name, which is looked up in PATH. Wall time includes
// starting the process; CPU time is user plus system.
ProcessCost RunProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc is compared with 0, not with -1.
    if (rc != 0) Fail("cannot start " + argv[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage(RUSAGE_CHILDREN) would add up all
    // children waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid) Fail("lost " + argv[0]);
    ProcessCost cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cost.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    // A run that crashed or returned an error did not do the full work, so its time must not enter
    // a comparison.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& a : argv)
            line += a + " ";
        Fail("failed: " + line);
    }
    return cost;
}

PairResult ComparePair(const std::vector<std::string>& a, const std::vector<std::string>& b, int runs, int warmup) {
    for (int i = 0; i < warmup; ++i) {
        RunProcess(a);
        RunProcess(b);
    }
    PairResult r;
    for (int i = 0; i < runs; ++i) {
        // Alternate which side goes first, so that neither always follows the other's cache footprint.
        ProcessCost ca, cb;
        if (i % 2 == 0) {
            ca = RunProcess(a);
            cb = RunProcess(b);
        } else {
            cb = RunProcess(b);
            ca = RunProcess(a);
        }
        r.cpuA.push_back(ca.cpu);
        r.cpuB.push_back(cb.cpu);
        r.wallA.push_back(ca.wall);
        r.wallB.push_back(cb.wall);
        // The ratio pairs two neighbouring runs of one round. If b used no measurable CPU time the
        // entry is 0.0, which avoids a division by zero and keeps all five lists the same length.
        r.ratio.push_back(cb.cpu > 0 ? ca.cpu / cb.cpu : 0.0);
    }
    return r;
}

void MustRun(const std::string& commandLine) {
    if (std::system((commandLine + " >/dev/null 2>&1").c_str()) != 0) Fail("failed: " + commandLine);
}

std::string MakeScratchFolder(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX inside the string's own buffer, so tmpl then holds the real
    // path.
    if (mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a folder in /tmp");
    return tmpl;
}

std::string SelfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) Fail("cannot find the running executable");
    // readlink does not terminate its result; the byte held back from the size above leaves room
    // for this.
    buf[n] = '\0';
    return buf;
}

// Starts a program without waiting for it. Inherited XDG_ variables are dropped, so the child sees
// just those passed in extraEnv.
pid_t SpawnQuiet(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_", 4) != 0) env.emplace_back(*e);
    for (const auto& e : extraEnv)
        env.push_back(e);
    // The pointers are taken once env is complete, since a later push_back could move the strings
    // they point into.
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// SIGKILL gives the driver no chance to let go of what it holds, so the key and the wheel buttons
// 4 and 5 are released here. Waiting first ensures it cannot press them again afterwards. The pid
// check matters because kill(-1) would signal every process the user may signal.
void StopInputDriver(pid_t pid, const std::string& key) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    const std::string release = "xdotool keyup " + key + " mouseup 4 mouseup 5 >/dev/null 2>&1";
    if (std::system(release.c_str()) != 0) std::fprintf(stderr, "bench: cannot release %s\n", key.c_str());
}

namespace {

// Core numbers can have gaps: under taskset -c 2,5 the list is {2, 5}. It is empty if the affinity
// cannot be read.
std::vector<int> AllowedCores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

} // namespace

int HalfTheAllowedCores() {
    // Rounds down but never below one: 5 cores give 2, and 1 core or an unreadable affinity gives
    // 1.
    return std::max<int>(1, static_cast<int>(AllowedCores().size()) / 2);
}

std::vector<pid_t> StartBusyLoops(int count) {
    const std::vector<int> cores = AllowedCores();
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!cores.empty()) {
                cpu_set_t one;
                CPU_ZERO(&one);
                // Loops are spread round robin: 6 loops on 4 allowed cores double up on the first
                // two.
                CPU_SET(cores[static_cast<size_t>(i) % cores.size()], &one);
                sched_setaffinity(0, sizeof one, &one);
            }
            // volatile forces a real load and store each turn, so the loop cannot be optimised
            // away. The child leaves it only by a signal.
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid < 0) Fail("cannot start a busy loop");
        pids.push_back(pid);
    }
    return pids;
}

void StopBusyLoops(std::vector<pid_t>& pids) {
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    // Reaping follows the kills so that all loops stop at nearly the same time; clearing the list
    // then keeps a second call from signalling pids that may have been reused.
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    pids.clear();
}

double LoadAverage() {
    double load = 0.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0.0;
        std::fclose(f);
    }
    return load;
}

std::vector<std::string> WriteDistinctWavs(const std::string& folder, int count, double seconds) {
    constexpr uint32_t kRate = 22050;
    const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
    const uint32_t dataBytes = frames * 2;
    std::vector<std::string> paths;
    std::vector<int16_t> samples(frames);
    uint32_t noise = 12345;
    for (int i = 0; i < count; ++i) {
        // A pitch of its own (110 Hz up in 1/50 semitone steps, wrapping) over noise of its own.
        const double hz = 110.0 * std::pow(2.0, static_cast<double>(i % 3000) / 600.0);
        // The noise state carries on from file to file, so files 0 and 3000 share a pitch but
        // still differ in content.
        noise = noise * 1664525u + 1013904223u + static_cast<uint32_t>(i);
        for (uint32_t f = 0; f < frames; ++f) {
            noise = noise * 1664525u + 1013904223u;
            const double n = static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 32768.0;
            // The peak is at most 0.45 of full scale, so the conversion to 16 bits cannot
            // overflow.
            const double v = 0.4 * std::sin(2.0 * M_PI * hz * f / kRate) + 0.05 * n;
            samples[f] = static_cast<int16_t>(std::lround(v * 32767.0));
        }
        char name[64];
        std::snprintf(name, sizeof name, "/Skladba %05d.wav", i);
        paths.push_back(folder + name);
        std::ofstream out(paths.back(), std::ios::binary);
        auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
        // for the data header make 36.
        u32(36 + dataBytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(kRate);
        u32(kRate * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(dataBytes);
        out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
        if (!out) Fail("cannot write " + paths.back());
    }
    return paths;
}

} // namespace bench
