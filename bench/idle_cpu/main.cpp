// Processor use of an idle player: the player is started with an empty
// state, left alone for a warm-up, and its processor time (user + system,
// all threads) is read from /proc over a measuring window. The same run
// measures it twice: once with the frame pacing turned off through
// ULVO_FRAME_PACING=0 (the loop as it was before pacing existed) and once as
// shipped, and prints both side by side as a share of one core.
// Needs an X display (DISPLAY; Xvfb is the case that matters, it has no
// vertical sync). Run by hand: bench-idle-cpu [seconds] [path-to-ulvo] [warm-up-seconds].

#include "platform/build_paths.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double CpuSeconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char buffer[2048];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    const char* p = std::strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Percent of one core used by an idle player over the window, -1 on failure.
double MeasureIdle(const std::string& binary, bool pacing, int seconds, int warmUp) {
    char folder[] = "/tmp/ulvo-bench-idle-XXXXXX";
    if (!mkdtemp(folder)) return -1;
    const std::string root = folder;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "XDG_", 4) == 0 || std::strncmp(*e, "ULVO_FRAME_PACING=", 18) == 0) continue;
        env.emplace_back(*e);
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string dir = root + "/" + name;
        mkdir(dir.c_str(), 0700);
        env.push_back(std::string(name) + "=" + dir);
    }
    env.push_back("SDL_AUDIODRIVER=dummy");
    if (!pacing) env.push_back("ULVO_FRAME_PACING=0");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = binary;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;

    std::this_thread::sleep_for(std::chrono::seconds(warmUp)); // start-up, splash, first scans
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpuEnd = CpuSeconds(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf '" + root + "'").c_str());
    if (cpuStart < 0 || cpuEnd < 0) return -1;
    return 100.0 * (cpuEnd - cpuStart) / wall;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string binary = argc > 2 ? argv[2] : ULVO_BINARY;
    const int warmUp = argc > 3 ? std::atoi(argv[3]) : 10;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench-idle-cpu: DISPLAY is not set (start Xvfb)\n");
        return 1;
    }
    const double before = MeasureIdle(binary, false, seconds, warmUp);
    const double after = MeasureIdle(binary, true, seconds, warmUp);
    if (before < 0 || after < 0) {
        std::fprintf(stderr, "bench-idle-cpu: the player could not be measured\n");
        return 1;
    }
    std::printf("idle player, %d s window after %d s of start-up, percent of one core\n", seconds, warmUp);
    std::printf("  without frame pacing: %6.1f %%\n", before);
    std::printf("  with frame pacing:    %6.1f %%\n", after);
    return 0;
}
