// The recording side of run.py: a JACK client that reads the given ports every cycle and reports, per port, what a
// listener would hear as a break, as it ends:
//   - a run of digital silence (4 or more samples of exactly 0): what the program's helper plays when the program
//     has not rendered in time;
//   - a run of repeated periods (a period equal, sample for sample, to the one before it, and not all zero): what a
//     client that missed its cycle may leave in its ports;
// and, for all ports at once, the cycles this client did not see (its cycle's frame time jumped by more than a
// period: the server ran cycles without it, because it or a client before it in the graph was late) and the
// server's xruns (its xrun callback). A client never sees its own missed cycles as silence or repeats, and a client
// before it in the graph that is late holds it back too: those cycles are counted here and the server's log names
// the client that was late.
// Beside it, a watcher of the threads of one process (its /proc/PID/task/*/schedstat, every 2 ms), which prints for
// each break of the watched side what the process's threads did in the 200 ms before the break ended: time on a
// processor and time waiting for one.
//   bench-jack-window-work-recorder SERVER SECONDS WATCH_PID LABEL=CLIENT:PORT ...
// Lines: "silent|repeat <label> at <start s> <length ms>", "skipped at <s> <length ms>", "xrun at <s>",
// "threads ..." after a break of the watched side ("program..." labels), and at the end per port
// "total <label> silent <runs> <ms> repeat <runs> <ms>", then "cycles skipped <runs> <ms>", "xruns <n>" and
// whether the recording ran real-time ("recorder real-time yes|no": it asks for it, in a session of its own).
//
//   bench-jack-window-work-recorder --late-client SERVER NAME EVERY_S STALL_MS
// is a plain client with two ports (a tone that never touches zero) in a session of its own, that sleeps STALL_MS
// inside its process callback every EVERY_S seconds: a client known to be late, to check what the recording sees of
// one.

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <jack/jack.h>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxPorts = 32;
constexpr int kMaxFrames = 8192;
constexpr int kSilentRun = 4;
constexpr int kEvents = 4096;

enum Kind : int { Silent, Repeat, Skipped };

struct Event {
    Kind kind;
    int port;               // -1 for Skipped
    uint64_t start, length; // in frames since the first cycle
};

jack_client_t* gClient = nullptr;
jack_port_t* gIn[kMaxPorts] = {};
int gPorts = 0;
uint64_t gZeros[kMaxPorts] = {};
uint64_t gRepeated[kMaxPorts] = {}; // frames in the current run of repeated periods
float gLast[kMaxPorts][kMaxFrames];
jack_nframes_t gLastFrames = 0;
uint64_t gFrame = 0;
bool gSeenCycle = false;
jack_nframes_t gLastCycleTime = 0;
Event gEvents[kEvents];
std::atomic<uint64_t> gWritten{0};
std::atomic<uint64_t> gXruns{0};

void Push(Kind kind, int port, uint64_t start, uint64_t length) {
    const uint64_t w = gWritten.load(std::memory_order_relaxed);
    gEvents[w % kEvents] = Event{kind, port, start, length};
    gWritten.store(w + 1, std::memory_order_release);
}

// The recording client is the measuring instrument: where the user may (the benchmark runs as root), its cycle
// thread runs real-time, so that the cycles it misses are those a measured client held up, not its own.
std::atomic<int> gRealtime{-1};

int Process(jack_nframes_t n, void*) {
    if (gRealtime.load(std::memory_order_relaxed) < 0) {
        sched_param param{};
        param.sched_priority = 70;
        gRealtime.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 ? 1 : 0);
    }
    // Cycles the server ran without this client: its frame time moved on by more than the period.
    const jack_nframes_t cycleTime = jack_last_frame_time(gClient);
    if (gSeenCycle && cycleTime - gLastCycleTime > n) {
        const uint64_t missed = cycleTime - gLastCycleTime - n;
        Push(Skipped, -1, gFrame, missed);
        gFrame += missed;
    }
    gSeenCycle = true;
    gLastCycleTime = cycleTime;
    const bool whole = n <= static_cast<jack_nframes_t>(kMaxFrames);
    for (int p = 0; p < gPorts; ++p) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(gIn[p], n));
        uint64_t zeros = gZeros[p];
        bool allZero = true;
        for (jack_nframes_t i = 0; i < n; ++i) {
            if (in[i] == 0.0f) {
                ++zeros;
            } else {
                allZero = false;
                if (zeros >= kSilentRun) Push(Silent, p, gFrame + i - zeros, zeros);
                zeros = 0;
            }
        }
        gZeros[p] = zeros;
        const bool repeated =
            whole && !allZero && n == gLastFrames && std::memcmp(gLast[p], in, n * sizeof(float)) == 0;
        if (repeated) {
            gRepeated[p] += n;
        } else if (gRepeated[p] > 0) {
            Push(Repeat, p, gFrame - gRepeated[p], gRepeated[p]);
            gRepeated[p] = 0;
        }
        if (whole) std::memcpy(gLast[p], in, n * sizeof(float));
    }
    gLastFrames = n;
    gFrame += n;
    return 0;
}

int Xrun(void*) {
    gXruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

struct TaskStat {
    uint64_t run = 0, wait = 0;
    std::string name;
};

std::map<int, TaskStat> ReadTasks(int pid) {
    std::map<int, TaskStat> out;
    const std::string root = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int tid = std::atoi(e->d_name);
        TaskStat s;
        if (FILE* f = std::fopen((root + "/" + e->d_name + "/schedstat").c_str(), "r")) {
            unsigned long long r = 0, w = 0;
            if (std::fscanf(f, "%llu %llu", &r, &w) == 2) {
                s.run = r;
                s.wait = w;
            }
            std::fclose(f);
        }
        if (FILE* f = std::fopen((root + "/" + e->d_name + "/comm").c_str(), "r")) {
            char comm[64] = {};
            if (std::fgets(comm, sizeof comm, f)) {
                comm[std::strcspn(comm, "\n")] = '\0';
                s.name = comm;
            }
            std::fclose(f);
        }
        out[tid] = s;
    }
    closedir(dir);
    return out;
}

jack_client_t* Open(const char* name, const std::string& server) {
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    jack_client_t* c = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                        server.c_str());
    if (c == nullptr) std::fprintf(stderr, "cannot open a client on %s\n", server.c_str());
    return c;
}

// The late client: a tone as tone_alone plays it, and every `every` frames one cycle that sleeps `stallMs`.
struct Late {
    jack_port_t* out[2] = {};
    double phase = 0.0;
    uint64_t frames = 0, every = 0, nextStall = 0;
    int stallMs = 0;
};

int LateProcess(jack_nframes_t n, void* self) {
    auto* l = static_cast<Late*>(self);
    auto* first = static_cast<float*>(jack_port_get_buffer(l->out[0], n));
    for (jack_nframes_t i = 0; i < n; ++i) {
        first[i] = static_cast<float>(0.3 + 0.2 * std::sin(l->phase));
        l->phase = std::fmod(l->phase + 2.0 * M_PI * 440.0 / 48000.0, 2.0 * M_PI);
    }
    std::memcpy(jack_port_get_buffer(l->out[1], n), first, n * sizeof(float));
    l->frames += n;
    if (l->frames >= l->nextStall) {
        l->nextStall += l->every;
        std::this_thread::sleep_for(std::chrono::milliseconds(l->stallMs));
    }
    return 0;
}

int RunLateClient(const std::string& server, const char* name, double everySeconds, int stallMs) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setsid();
    jack_client_t* c = Open(name, server);
    if (c == nullptr) return 1;
    static Late late;
    late.every = static_cast<uint64_t>(everySeconds * jack_get_sample_rate(c));
    late.nextStall = late.every;
    late.stallMs = stallMs;
    for (int i = 0; i < 2; ++i)
        late.out[i] = jack_port_register(c, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
    jack_set_process_callback(c, &LateProcess, &late);
    if (jack_activate(c) != 0) return 1;
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--late-client") == 0)
        return RunLateClient(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]));
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench-jack-window-work-recorder SERVER SECONDS WATCH_PID LABEL=CLIENT:PORT ...\n"
                             "       bench-jack-window-work-recorder --late-client SERVER NAME EVERY_S STALL_MS\n");
        return 64;
    }
    // In a session of its own, as the measured clients are.
    setsid();
    const std::string server = argv[1];
    const double seconds = std::atof(argv[2]);
    const int watch = std::atoi(argv[3]);
    std::vector<std::string> labels, sources;
    for (int i = 4; i < argc && gPorts < kMaxPorts; ++i, ++gPorts) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        labels.push_back(a.substr(0, eq));
        sources.push_back(a.substr(eq + 1));
    }
    gClient = Open("silence_counter", server);
    if (gClient == nullptr) return 1;
    for (int p = 0; p < gPorts; ++p)
        gIn[p] = jack_port_register(gClient, ("in_" + std::to_string(p + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                    JackPortIsInput, 0);
    jack_set_process_callback(gClient, &Process, nullptr);
    jack_set_xrun_callback(gClient, &Xrun, nullptr);
    if (jack_activate(gClient) != 0) return 1;
    for (int p = 0; p < gPorts; ++p)
        if (jack_connect(gClient, sources[p].c_str(), jack_port_name(gIn[p])) != 0) {
            std::fprintf(stderr, "cannot connect %s\n", sources[p].c_str());
            return 1;
        }
    const double rate = jack_get_sample_rate(gClient);
    // The first second is left out (connections settle).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t countFrom = gFrame;
    const uint64_t xrunsFrom = gXruns.load();
    uint64_t xrunsSeen = xrunsFrom;
    std::vector<uint64_t> runs(gPorts, 0), silent(gPorts, 0), repeats(gPorts, 0), repeated(gPorts, 0);
    uint64_t skips = 0, skipped = 0;
    // Thread history: one snapshot every 2 ms, 200 ms kept.
    std::deque<std::pair<Clock::time_point, std::map<int, TaskStat>>> history;
    uint64_t read = gWritten.load();
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    Clock::time_point lastThreads{};
    while (Clock::now() < until) {
        const auto now = Clock::now();
        if (watch > 0) {
            history.emplace_back(now, ReadTasks(watch));
            while (!history.empty() && now - history.front().first > std::chrono::milliseconds(200))
                history.pop_front();
        }
        if (const uint64_t x = gXruns.load(); x != xrunsSeen) {
            std::printf("xrun       at %8.3f s  x%llu\n", std::chrono::duration<double>(now - start).count(),
                        static_cast<unsigned long long>(x - xrunsSeen));
            xrunsSeen = x;
        }
        bool watchedRun = false;
        for (const uint64_t w = gWritten.load(std::memory_order_acquire); read < w; ++read) {
            const Event e = gEvents[read % kEvents];
            if (e.start < countFrom) continue;
            const double at = (e.start - countFrom) / rate, ms = e.length * 1000.0 / rate;
            if (e.kind == Skipped) {
                ++skips;
                skipped += e.length;
                std::printf("skipped    at %8.3f s  %6.1f ms\n", at, ms);
                continue;
            }
            if (e.kind == Silent) {
                ++runs[e.port];
                silent[e.port] += e.length;
            } else {
                ++repeats[e.port];
                repeated[e.port] += e.length;
            }
            std::printf("%s %-10s at %8.3f s  %6.1f ms\n", e.kind == Silent ? "silent" : "repeat",
                        labels[e.port].c_str(), at, ms);
            if (labels[e.port].rfind("program", 0) == 0) watchedRun = true;
        }
        if (watchedRun && history.size() > 1 && now - lastThreads > std::chrono::milliseconds(100)) {
            lastThreads = now;
            const auto& a = history.front().second;
            const auto& b = history.back().second;
            const double span =
                std::chrono::duration<double, std::milli>(history.back().first - history.front().first).count();
            std::printf("threads of %d over the last %.0f ms (name tid: on cpu / waiting for one, ms):", watch, span);
            for (const auto& [tid, s] : b) {
                const auto was = a.find(tid);
                const uint64_t run0 = was == a.end() ? 0 : was->second.run,
                               wait0 = was == a.end() ? 0 : was->second.wait;
                const double run = (s.run - run0) / 1e6, wt = (s.wait - wait0) / 1e6;
                if (run + wt >= 1.0 || s.name.rfind("ulvo-render", 0) == 0)
                    std::printf("  %s %d: %.1f/%.1f", s.name.c_str(), tid, run, wt);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int p = 0; p < gPorts; ++p)
        std::printf("total %-10s silent %4llu %8.1f repeat %4llu %8.1f\n", labels[p].c_str(),
                    static_cast<unsigned long long>(runs[p]), silent[p] * 1000.0 / rate,
                    static_cast<unsigned long long>(repeats[p]), repeated[p] * 1000.0 / rate);
    std::printf("cycles skipped %llu %.1f\n", static_cast<unsigned long long>(skips), skipped * 1000.0 / rate);
    std::printf("xruns %llu\n", static_cast<unsigned long long>(gXruns.load() - xrunsFrom));
    std::printf("recorder real-time %s\n", gRealtime.load() == 1 ? "yes" : "no");
    jack_client_close(gClient);
    return 0;
}
