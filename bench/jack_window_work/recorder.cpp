// The recording side of run.py: a JACK client that reads the given ports every cycle and reports each run of digital
// silence (4 or more samples of exactly 0) with its start and length, per port, as it ends; and a watcher of the
// threads of one process (its /proc/PID/task/*/schedstat, every 2 ms), which prints for each silent run what the
// process's threads did in the 200 ms before the run ended: time on a processor and time waiting for one.
//   bench-jack-window-work-recorder SERVER SECONDS WATCH_PID LABEL=CLIENT:PORT ...
// Lines: "silent <label> <start s> <length ms>" (seconds since start), "threads ..." after a run of the watched
// side, and at the end "total <label> <runs> <silent ms>".

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxPorts = 32;
constexpr int kSilentRun = 4;
constexpr int kEvents = 4096;

struct Event {
    int port;
    uint64_t start, length; // in frames since the first cycle
};

jack_client_t* gClient = nullptr;
jack_port_t* gIn[kMaxPorts] = {};
int gPorts = 0;
uint64_t gZeros[kMaxPorts] = {};
uint64_t gFrame = 0;
Event gEvents[kEvents];
std::atomic<uint64_t> gWritten{0};

void Push(int port, uint64_t start, uint64_t length) {
    const uint64_t w = gWritten.load(std::memory_order_relaxed);
    gEvents[w % kEvents] = Event{port, start, length};
    gWritten.store(w + 1, std::memory_order_release);
}

int Process(jack_nframes_t n, void*) {
    for (int p = 0; p < gPorts; ++p) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(gIn[p], n));
        uint64_t zeros = gZeros[p];
        for (jack_nframes_t i = 0; i < n; ++i) {
            if (in[i] == 0.0f) {
                ++zeros;
            } else {
                if (zeros >= kSilentRun) Push(p, gFrame + i - zeros, zeros);
                zeros = 0;
            }
        }
        gZeros[p] = zeros;
    }
    gFrame += n;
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench-jack-window-work-recorder SERVER SECONDS WATCH_PID LABEL=CLIENT:PORT ...\n");
        return 64;
    }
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
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    gClient = jack_client_open("silence_counter", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (gClient == nullptr) {
        std::fprintf(stderr, "cannot open a client on %s\n", server.c_str());
        return 1;
    }
    for (int p = 0; p < gPorts; ++p)
        gIn[p] = jack_port_register(gClient, ("in_" + std::to_string(p + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                    JackPortIsInput, 0);
    jack_set_process_callback(gClient, &Process, nullptr);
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
    std::vector<uint64_t> runs(gPorts, 0), silent(gPorts, 0);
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
        bool watchedRun = false;
        for (const uint64_t w = gWritten.load(std::memory_order_acquire); read < w; ++read) {
            const Event e = gEvents[read % kEvents];
            if (e.start < countFrom) continue;
            ++runs[e.port];
            silent[e.port] += e.length;
            std::printf("silent %-10s at %8.3f s  %6.1f ms\n", labels[e.port].c_str(), (e.start - countFrom) / rate,
                        e.length * 1000.0 / rate);
            if (labels[e.port].rfind("program", 0) == 0) watchedRun = true;
        }
        if (watchedRun && history.size() > 1 && now - lastThreads > std::chrono::milliseconds(100)) {
            lastThreads = now;
            const auto& a = history.front().second;
            const auto& b = history.back().second;
            const double span = std::chrono::duration<double, std::milli>(history.back().first - history.front().first).count();
            std::printf("threads of %d over the last %.0f ms (name tid: on cpu / waiting for one, ms):", watch, span);
            for (const auto& [tid, s] : b) {
                const auto was = a.find(tid);
                const uint64_t run0 = was == a.end() ? 0 : was->second.run, wait0 = was == a.end() ? 0 : was->second.wait;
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
        std::printf("total %-10s %4llu runs %8.1f ms silent\n", labels[p].c_str(),
                    static_cast<unsigned long long>(runs[p]), silent[p] * 1000.0 / rate);
    jack_client_close(gClient);
    return 0;
}
