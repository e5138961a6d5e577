#pragma once

// What the hand-run benchmarks share: figures from repeated runs (median and spread), and timing two whole
// processes in alternation (A B A B ...) so that both sides see the same machine while its load drifts.
// Single-threaded; failures are reported on stderr and end the benchmark (exit status 1).

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// Median and spread of a set of figures.
struct Summary {
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
};
Summary Summarise(std::vector<double> values);

// "1.23 (1.10-1.40)": median and range, with printf's format for one number.
std::string FormatSummary(const Summary& s, const char* numberFormat = "%.2f");

// What one finished process cost: wall time, and its user plus system CPU time (children included), in seconds.
struct ProcessCost {
    double wall = 0.0;
    double cpu = 0.0;
};

// Runs argv[0] (looked up on PATH) with its output thrown away and waits for it. Ends the benchmark when it cannot
// start or does not exit with status 0.
ProcessCost RunProcess(const std::vector<std::string>& argv);

// Each side's cost per run and the ratio A/B of each pair (CPU time), after `warmup` unmeasured pairs.
struct PairResult {
    std::vector<double> cpuA, cpuB, wallA, wallB, ratio;
};
PairResult ComparePair(const std::vector<std::string>& a, const std::vector<std::string>& b, int runs, int warmup = 1);

// Runs a shell command line quietly; ends the benchmark when it fails (for making test material).
void MustRun(const std::string& commandLine);

// A new folder under /tmp for the benchmark's material.
std::string MakeScratchFolder(const char* prefix);

// Starts a program found on the search path with the environment less XDG_* plus extraEnv, its output and errors
// to /dev/null; its pid, or -1. The caller waits for it.
pid_t SpawnQuiet(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv);

// Ends an xdotool process that types or clicks (SIGKILL, reaped) and lets go of the key and the wheel button it may
// have been holding: xdotool presses, waits half its delay and releases, so one ended in between leaves the key down
// in the X server, and the next player measured on that display sees it held (ImGui repeats it, the table scrolls on
// by itself for as long as the display lives).
void StopInputDriver(pid_t pid, const std::string& key);

// The path of the running executable (for starting itself in a worker mode).
std::string SelfPath();

// Other work on the machine: `count` child processes that spin until stopped, spread over the processors this process
// may run on (its affinity mask), one each. Their pids; StopBusyLoops ends and reaps them.
std::vector<pid_t> StartBusyLoops(int count);
void StopBusyLoops(std::vector<pid_t>& pids);
// Half of the processors this process may run on (at least one): the load of "busy loops on half the cores".
int HalfTheAllowedCores();

// The one-minute load average of the machine (/proc/loadavg), for the report: the machine may be shared.
double LoadAverage();

// count distinct short WAV files (mono, 16-bit, 22,050 Hz, `seconds` long) named "Skladba NNNNN.wav" in folder,
// each a tone of its own pitch over its own noise, so that no two files share their bytes or their waveform;
// written directly (no tool per file). Their paths in order; ends the benchmark when a file cannot be written.
std::vector<std::string> WriteDistinctWavs(const std::string& folder, int count, double seconds);

} // namespace bench
