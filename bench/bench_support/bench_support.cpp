#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

std::string FormatSummary(const Summary& s, const char* numberFormat) {
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, numberFormat, s.median);
    std::snprintf(b, sizeof b, numberFormat, s.min);
    std::snprintf(c, sizeof c, numberFormat, s.max);
    return std::string(a) + " (" + b + "-" + c + ")";
}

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
    if (rc != 0) Fail("cannot start " + argv[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) Fail("lost " + argv[0]);
    ProcessCost cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cost.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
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
        r.ratio.push_back(cb.cpu > 0 ? ca.cpu / cb.cpu : 0.0);
    }
    return r;
}

void MustRun(const std::string& commandLine) {
    if (std::system((commandLine + " >/dev/null 2>&1").c_str()) != 0) Fail("failed: " + commandLine);
}

std::string MakeScratchFolder(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a folder in /tmp");
    return tmpl;
}

std::string SelfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) Fail("cannot find the running executable");
    buf[n] = '\0';
    return buf;
}

pid_t SpawnQuiet(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_", 4) != 0) env.emplace_back(*e);
    for (const auto& e : extraEnv)
        env.push_back(e);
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

} // namespace bench
