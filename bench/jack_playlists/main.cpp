// Eight playlists on the channel pairs of one JACK server at a small period, beside plain JACK clients, while every
// processor is kept busy: how often each output goes silent, and how often the server finds each client late, on
// both sides, in the same run.
//
// A JACK dummy server (16 outputs, 48 kHz, not real-time; started here, verbose) carries
//   - the program's side: a Player with `playlists` parallel playlists, each routed to its own channel pair
//     (driver:SERVER:1, :3, ... as a user routes them) and looping a tone that never touches zero, the player's tick
//     driven as the window's frame does;
//   - the references: tone clients of this benchmark (ordinary JACK clients, a few multiplications per sample,
//     copied to their other ports), "tone" with 2 ports and "tone_wide" with as many as the program's client in this
//     process, and "tone_alone" with 2 ports in a process and session of its own (this benchmark started again),
//     as the program's helper runs and as a user's other JACK programs run when started from a terminal of their
//     own. The load runs in this benchmark's session, with the program's own threads.
// A recording client reads every output of all sides each cycle and counts runs of digital silence (4 or more
// samples of exactly 0) per channel. The server's own lines name each client it found late (still not finished when
// the next cycle began, or finished only after it): they are counted per client, a minute, with the program's count
// as a ratio to each plain client's (goal: at most 1). Beside them: the program's own loss counters (output it had
// not rendered in time, and the server's xruns), the rendering cost per block, the processor time of the process,
// how often the scheduler preempted each client's thread (the program's: its whole helper process) and the helper's
// page faults.
//
// Each run starts the load (one busy process per core, nice 0, or nice 19 with --idle-load; none with --no-load, for
// the processor time alone), waits half a second, then measures. --server-core C runs the server alone on processor
// C and everything else (the benchmark's clients, the program's helper, the load) on the other processors the
// benchmark may use, so that the server's own cycle is not what makes a client late. Run by hand, pinned, e.g.:
//   taskset -c 2-7 bench-jack-playlists [--seconds S] [--runs N] [--period P] [--playlists N]
//                                       [--idle-load | --no-load] [--server-core C]
// (ULVO_JACK_HOST names another build of the helper process, to compare two side by side.)

#include "audio/engine/asio_bus.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "bench_support.h"
#include "media/containers/decoder_backends.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using bench::Summary;
constexpr int kMaxPorts = 64;
constexpr int kSilentRun = 4;

// The server this benchmark started: stopped, and its files in /dev/shm removed, however the benchmark ends.
pid_t gServerPid = -1;
std::string gServerName;

void StopServer() {
    if (gServerPid <= 0) return;
    kill(gServerPid, SIGTERM);
    int status = 0;
    waitpid(gServerPid, &status, 0);
    gServerPid = -1;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* e = readdir(dir)) {
            const std::string file = e->d_name;
            if (file.find(gServerName) != std::string::npos) unlink(("/dev/shm/" + file).c_str());
        }
        closedir(dir);
    }
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench-jack-playlists: %s\n", what.c_str());
    StopServer();
    std::exit(1);
}

class Server {
public:
    // Verbose, its messages into `logPath`: the lines that name a late client are counted from there.
    // `cpus`: the processors the server runs on (empty: those of this process).
    Server(int period, int outputs, const std::string& logPath, const cpu_set_t* cpus)
        : name_("ulvo-bench-pl-" + std::to_string(getpid())), logPath_(logPath) {
        const std::string p = std::to_string(period), o = std::to_string(outputs);
        std::vector<const char*> argv = {"jackd",   "--no-realtime", "-v", "-n",      name_.c_str(), "-d", "dummy",
                                         "-r",      "48000",         "-p", p.c_str(), "-C",          "2",  "-P",
                                         o.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The child takes the processors of the thread that starts it.
        cpu_set_t own;
        CPU_ZERO(&own);
        sched_getaffinity(0, sizeof own, &own);
        if (cpus != nullptr && sched_setaffinity(0, sizeof *cpus, cpus) != 0) Fail("cannot pin the server");
        const int spawned =
            posix_spawnp(&gServerPid, "jackd", &actions, nullptr, const_cast<char**>(argv.data()), environ);
        if (cpus != nullptr) sched_setaffinity(0, sizeof own, &own);
        if (spawned != 0) Fail("cannot start jackd");
        gServerName = name_;
        posix_spawn_file_actions_destroy(&actions);
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < until) {
            const auto servers = audio::core::ListDriverServers();
            if (std::find(servers.begin(), servers.end(), name_) != servers.end()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Fail("jackd did not come up");
    }
    ~Server() { StopServer(); }
    const std::string& name() const { return name_; }
    // How far the server has written its log (a mark for late()).
    off_t logMark() const {
        struct stat st {};
        return stat(logPath_.c_str(), &st) == 0 ? st.st_size : 0;
    }
    // The server's reports of one client's late cycles between two marks. Each cycle the server starts before the
    // last one's graph has finished, it names every client that had not finished it yet:
    //   "JackEngine::XRun: client = NAME was not finished, state = Triggered|Running"
    // and one whose end it learnt of only after the new cycle had begun:
    //   "JackEngine::XRun: client NAME finished after current callback".
    struct Late {
        uint64_t notFinished = 0, finishedAfter = 0;
        uint64_t running = 0; // of notFinished: those that had begun their cycle (the rest had not been woken yet)
    };
    Late late(const std::string& client, off_t from, off_t to) const {
        Late n;
        FILE* f = std::fopen(logPath_.c_str(), "r");
        if (f == nullptr || to <= from || fseeko(f, from, SEEK_SET) != 0) {
            if (f) std::fclose(f);
            return n;
        }
        const std::string notFinished = "client = " + client + " was not finished";
        const std::string finishedAfter = "client " + client + " finished after current callback";
        std::string text(static_cast<size_t>(to - from), '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + at, end - at);
            if (line.find(notFinished) != std::string_view::npos) {
                ++n.notFinished;
                if (line.find("state = Running") != std::string_view::npos) ++n.running;
            }
            if (line.find(finishedAfter) != std::string_view::npos) ++n.finishedAfter;
            at = end + 1;
        }
        return n;
    }

private:
    std::string name_, logPath_;
};

jack_client_t* OpenClient(const char* name, const std::string& server) {
    jack_status_t status{};
    jack_client_t* c = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                        server.c_str());
    if (c == nullptr) Fail("cannot open a JACK client");
    return c;
}

// A plain client: a tone that never touches zero, computed for the first output and copied to the others.
class Tone {
public:
    Tone(const std::string& server, const char* name, int ports)
        : client_(OpenClient(name, server)), name_(jack_get_client_name(client_)), ports_(ports) {
        for (int i = 0; i < ports_; ++i)
            out_[i] = jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Tone::Process, this);
        if (jack_activate(client_) != 0) Fail("cannot activate a tone client");
    }
    ~Tone() { jack_client_close(client_); }
    jack_client_t* client() const { return client_; }
    const std::string& name() const { return name_; }
    int ports() const { return ports_; }
    // The thread that runs the process callback (0 before its first cycle).
    pid_t processThread() const { return tid_.load(); }

private:
    static int Process(jack_nframes_t n, void* self) {
        auto* t = static_cast<Tone*>(self);
        if (t->tid_.load(std::memory_order_relaxed) == 0) t->tid_.store(gettid(), std::memory_order_relaxed);
        auto* first = static_cast<float*>(jack_port_get_buffer(t->out_[0], n));
        double phase = t->phase_;
        for (jack_nframes_t i = 0; i < n; ++i) {
            first[i] = static_cast<float>(0.3 + 0.2 * std::sin(phase));
            phase += 2.0 * M_PI * 440.0 / 48000.0;
        }
        for (int c = 1; c < t->ports_; ++c)
            std::memcpy(jack_port_get_buffer(t->out_[c], n), first, n * sizeof(float));
        t->phase_ = std::fmod(t->phase_ + n * 2.0 * M_PI * 440.0 / 48000.0, 2.0 * M_PI);
        return 0;
    }
    jack_client_t* client_;
    std::string name_;
    int ports_;
    jack_port_t* out_[kMaxPorts] = {};
    double phase_ = 0.0;
    std::atomic<pid_t> tid_{0};
};

// A plain client in a process of its own, as a user's other JACK programs run: this benchmark started again with
// --plain-client, holding a Tone until it is told to stop (SIGTERM). The in-process clients above share this
// process with the program's threads; this one, like the program's helper, wakes in a process alone, and in a
// session alone: the kernel shares the processors between sessions before it shares them between a session's
// threads, so that a client in the load's session would compare the helper with a plain client that is worse off.
class ToneProcess {
public:
    ToneProcess(const std::string& server, const std::string& name, int ports) : name_(name) {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) Fail("cannot find this program to start the plain client process");
        const std::string portText = std::to_string(ports);
        std::vector<const char*> argv = {self,          "--plain-client", server.c_str(),
                                         name_.c_str(), portText.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&pid_, self, &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) Fail("cannot start the plain client process");
    }
    ~ToneProcess() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

    // The child's side: the client until SIGTERM, then closed as a program closes it.
    static int Run(const char* server, const char* name, int ports) {
        // A benchmark that ends by Fail() (or is killed) takes this client with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) return 1;
        setsid();
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        Tone tone(server, name, std::clamp(ports, 1, kMaxPorts));
        int signal = 0;
        sigwait(&stop, &signal);
        return 0;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// What the scheduler did to a thread or a process: preemptions (involuntary switches) and page faults.
struct SchedCounts {
    uint64_t involuntary = 0, minorFaults = 0, majorFaults = 0;
};

uint64_t StatusField(const std::string& path, const char* field) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    uint64_t value = 0;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') value = std::strtoull(line + len + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

// Faults from /proc/.../stat (fields 10 and 12; the command name before them may hold spaces).
void ReadFaults(const std::string& statPath, SchedCounts& c) {
    FILE* f = std::fopen(statPath.c_str(), "r");
    if (f == nullptr) return;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return;
    unsigned long long v[10] = {};
    char state = 0;
    if (std::sscanf(p + 1, " %c %llu %llu %llu %llu %llu %llu %llu %llu %llu", &state, &v[0], &v[1], &v[2], &v[3],
                    &v[4], &v[5], &v[6], &v[7], &v[8]) == 10) {
        c.minorFaults = v[6];
        c.majorFaults = v[8];
    }
}

SchedCounts ThreadCounts(pid_t tid) {
    SchedCounts c;
    if (tid <= 0) return c;
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    c.involuntary = StatusField(dir + "/status", "nonvoluntary_ctxt_switches");
    ReadFaults(dir + "/stat", c);
    return c;
}

// The helper process that holds the program's JACK client: this process's child other than the server (the load
// does not run yet when it is looked for; ULVO_JACK_HOST may name a helper built elsewhere, under another name).
pid_t FindHost() {
    pid_t found = -1;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            char buf[512] = {};
            FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
            if (f == nullptr) continue;
            const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            buf[n] = '\0';
            const char* close = std::strrchr(buf, ')');
            int ppid = 0;
            char state = 0;
            if (close && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && pid != gServerPid)
                found = pid;
        }
        closedir(dir);
    }
    return found;
}

// The helper's thread that serves the server's cycles (it names itself), or -1.
pid_t HostCycleThread(pid_t host) {
    pid_t found = -1;
    if (host <= 0) return found;
    const std::string root = "/proc/" + std::to_string(host) + "/task";
    if (DIR* dir = opendir(root.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            char comm[64] = {};
            if (FILE* f = std::fopen((root + "/" + e->d_name + "/comm").c_str(), "r")) {
                if (std::fgets(comm, sizeof comm, f) && std::strncmp(comm, "ulvo-jack-cycle", 15) == 0)
                    found = static_cast<pid_t>(std::atoi(e->d_name));
                std::fclose(f);
            }
        }
        closedir(dir);
    }
    return found;
}

// A thread's scheduling class and priority (or nice value), as the benchmark prints it.
std::string Scheduling(pid_t tid) {
    if (tid <= 0) return "(not found)";
    const int policy = sched_getscheduler(tid);
    sched_param param{};
    sched_getparam(tid, &param);
    if (policy == SCHED_FIFO) return "SCHED_FIFO " + std::to_string(param.sched_priority);
    if (policy == SCHED_RR) return "SCHED_RR " + std::to_string(param.sched_priority);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return "SCHED_OTHER nice " + std::to_string(errno == 0 ? nice : 0);
}

SchedCounts ProcessCounts(pid_t pid) {
    SchedCounts c;
    if (pid <= 0) return c;
    const std::string root = "/proc/" + std::to_string(pid);
    if (DIR* dir = opendir((root + "/task").c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                c.involuntary += StatusField(root + "/task/" + e->d_name + "/status", "nonvoluntary_ctxt_switches");
        closedir(dir);
    }
    ReadFaults(root + "/stat", c);
    return c;
}

// Reads every output of both sides and counts runs of digital silence per port.
class Recorder {
public:
    Recorder(const std::string& server, int ports) : client_(OpenClient("recorder", server)), count_(ports) {
        for (int i = 0; i < ports; ++i)
            in_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        jack_set_process_callback(client_, &Recorder::Process, this);
        if (jack_activate(client_) != 0) Fail("cannot activate the recorder");
    }
    ~Recorder() { jack_client_close(client_); }
    jack_client_t* client() const { return client_; }
    // Starts counting afresh (the counts are read after stopCounting).
    void startCounting() {
        reset_.store(true);
        counting_.store(true);
    }
    void stopCounting() { counting_.store(false); }
    uint64_t runs(int port) const { return runs_[port].load(); }
    uint64_t silentSamples(int port) const { return silent_[port].load(); }
    // Cycles the recorder itself missed (the server's frame time jumped by more than one period).
    uint64_t missedCycles() const { return missed_.load(); }

private:
    static int Process(jack_nframes_t n, void* self) {
        auto* r = static_cast<Recorder*>(self);
        if (r->reset_.exchange(false)) {
            for (int i = 0; i < kMaxPorts; ++i) {
                r->zeros_[i] = 0;
                r->runs_[i].store(0);
                r->silent_[i].store(0);
            }
            r->missed_.store(0);
            r->lastFrame_ = 0;
        }
        const jack_nframes_t now = jack_last_frame_time(r->client_);
        if (r->lastFrame_ != 0 && now - r->lastFrame_ > n) r->missed_.fetch_add((now - r->lastFrame_) / n - 1);
        r->lastFrame_ = now;
        if (!r->counting_.load(std::memory_order_relaxed)) return 0;
        for (int p = 0; p < r->count_; ++p) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(r->in_[p], n));
            uint64_t zeros = r->zeros_[p], silent = 0, runs = 0;
            for (jack_nframes_t i = 0; i < n; ++i) {
                if (in[i] == 0.0f) {
                    if (++zeros == kSilentRun) {
                        ++runs;
                        silent += kSilentRun;
                    } else if (zeros > kSilentRun) {
                        ++silent;
                    }
                } else {
                    zeros = 0;
                }
            }
            r->zeros_[p] = zeros;
            if (runs) r->runs_[p].fetch_add(runs, std::memory_order_relaxed);
            if (silent) r->silent_[p].fetch_add(silent, std::memory_order_relaxed);
        }
        return 0;
    }
    jack_client_t* client_;
    int count_;
    jack_port_t* in_[kMaxPorts] = {};
    uint64_t zeros_[kMaxPorts] = {};
    std::atomic<uint64_t> runs_[kMaxPorts] = {}, silent_[kMaxPorts] = {};
    std::atomic<uint64_t> missed_{0};
    jack_nframes_t lastFrame_ = 0;
    std::atomic<bool> reset_{false}, counting_{false};
};

// One busy process per core for as long as it lives.
class Load {
public:
    Load(bool idle, bool none) {
        const unsigned n = none ? 0u : std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                if (idle) setpriority(PRIO_PROCESS, 0, 19);
                volatile double x = 1.0;
                for (;;)
                    x = x * 1.0000001 + 0.5;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Connect(jack_client_t* c, const std::string& from, const std::string& to) {
    if (jack_connect(c, from.c_str(), to.c_str()) != 0) Fail("cannot connect " + from + " to " + to);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--plain-client") == 0)
        return ToneProcess::Run(argv[2], argv[3], std::atoi(argv[4]));
    double seconds = 60.0;
    int runs = 5, period = 64, playlists = 8;
    bool idleLoad = false, noLoad = false;
    int serverCore = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--period" && i + 1 < argc) {
            period = std::max(16, std::atoi(argv[++i]));
        } else if (a == "--playlists" && i + 1 < argc) {
            playlists = std::clamp(std::atoi(argv[++i]), 1, 16);
        } else if (a == "--idle-load") {
            idleLoad = true;
        } else if (a == "--no-load") {
            noLoad = true;
        } else if (a == "--server-core" && i + 1 < argc) {
            serverCore = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench-jack-playlists [--seconds S] [--runs N] [--period P] [--playlists N] "
                                 "[--idle-load | --no-load] [--server-core C]\n");
            return 64;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The server runs verbose (for its late-client lines), which makes every client library chatty too.
    jack_set_info_function([](const char*) {});
    const std::string folder = bench::MakeScratchFolder("bench-jack-playlists");
    const std::string tone = folder + "/tone.mp3";
    // Long enough that no track change falls into a measured run.
    const int toneSeconds = static_cast<int>(std::ceil((seconds + 1.0) * (runs + 1))) + 10;
    bench::MustRun("ffmpeg -nostdin -loglevel error -f lavfi -i 'sine=f=440:d=" + std::to_string(toneSeconds) +
                   "' -af 'volume=0.5' -ac 2 -ar 48000 -b:a 192k '" + tone + "'");

    const int outputs = 2 * playlists;
    // The server alone on its processor; this process (its threads, the helper and the load it starts) on the rest.
    cpu_set_t serverCpus, otherCpus;
    CPU_ZERO(&serverCpus);
    CPU_ZERO(&otherCpus);
    if (serverCore >= 0) {
        if (sched_getaffinity(0, sizeof otherCpus, &otherCpus) != 0 || serverCore >= CPU_SETSIZE ||
            !CPU_ISSET(serverCore, &otherCpus) || CPU_COUNT(&otherCpus) < 2)
            Fail("--server-core: not one of at least two processors this process may use");
        CPU_CLR(serverCore, &otherCpus);
        CPU_SET(serverCore, &serverCpus);
        if (sched_setaffinity(0, sizeof otherCpus, &otherCpus) != 0) Fail("cannot pin the benchmark");
    }
    Server server(period, outputs, folder + "/jackd.log", serverCore >= 0 ? &serverCpus : nullptr);
    audio::RegisterProgramDecoderBackends();
    Player player;
    if (!player.isAudioReady()) Fail("no sound system");
    std::vector<Playlist*> lists;
    for (int i = 0; i < playlists; ++i) {
        Playlist* pl = player.createPlaylist("Playlist " + std::to_string(i + 1), true);
        OutputSelection sel;
        sel.kind = 2;
        sel.asioDriver = server.name();
        sel.startChannel = 2 * i;
        if (!pl->applyOutput(player, sel)) Fail("cannot route a playlist to the server");
        pl->parallel = true;
        pl->addFile(tone);
        pl->loop = true;
        pl->playTrack(0, false, true);
        lists.push_back(pl);
    }
    audio::AsioBus* bus = player.asioRegistry.find(server.name());
    if (bus == nullptr) Fail("no bus");
    const pid_t host = FindHost();
    // Two plain clients: one with the two ports of a stereo player, one with as many ports as the program's client
    // (connected as the program's are: to the server's outputs and to the recorder), so that a difference the
    // number of ports makes shows apart from one the program makes.
    Tone toneClient(server.name(), "tone", 2);
    Tone wideClient(server.name(), "tone_wide", outputs);
    const ToneProcess aloneClient(server.name(), "tone_alone", 2);
    Recorder recorder(server.name(), 2 * outputs + 4);
    for (const auto until = Clock::now() + std::chrono::seconds(15);
         jack_port_by_name(recorder.client(), (aloneClient.name() + ":out_2").c_str()) == nullptr;) {
        if (Clock::now() > until) Fail("the plain client process did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 2; ++i)
        Connect(recorder.client(), aloneClient.name() + ":out_" + std::to_string(i + 1),
                "recorder:in_" + std::to_string(2 * outputs + 2 + i + 1));
    for (int i = 0; i < outputs; ++i)
        Connect(recorder.client(), bus->clientName() + ":out_" + std::to_string(i + 1),
                "recorder:in_" + std::to_string(i + 1));
    for (int i = 0; i < 2; ++i)
        Connect(recorder.client(), toneClient.name() + ":out_" + std::to_string(i + 1),
                "recorder:in_" + std::to_string(outputs + i + 1));
    {
        const char** physical =
            jack_get_ports(wideClient.client(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        for (int i = 0; i < outputs; ++i) {
            const std::string port = wideClient.name() + ":out_" + std::to_string(i + 1);
            Connect(recorder.client(), port, "recorder:in_" + std::to_string(outputs + 2 + i + 1));
            if (physical != nullptr && physical[i] != nullptr) Connect(wideClient.client(), port, physical[i]);
        }
        if (physical != nullptr) jack_free(physical);
    }

    // The window's frame: the player's tick about 60 times a second.
    auto tickFor = [&](double s) {
        const auto until = Clock::now() + std::chrono::duration<double>(s);
        while (Clock::now() < until) {
            player.tick(30.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    };
    // Opening the tracks takes a moment on a busy machine.
    for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
        tickFor(0.1);
        if (std::all_of(lists.begin(), lists.end(), [](Playlist* pl) { return pl->playing; })) break;
    }
    for (Playlist* pl : lists)
        if (!pl->playing)
            Fail("a playlist does not play" + (pl->tracks.empty() ? std::string() : ": " + pl->tracks[0].failure));
    tickFor(1.0);

    std::printf(
        "%d playlists on one JACK server at %d frames (%s load), %.0f s per run, rings' lead at start %d frames, "
        "server %s\n"
        "clients: %s (the program, %d ports), %s (plain, 2 ports), %s (plain, %d ports), %s (plain, 2 ports, a "
        "process and session of its own), recorder\n"
        "cycle threads: %s %s, %s %s, %s %s\n",
        playlists, period,
        noLoad     ? "no"
        : idleLoad ? "nice 19"
                   : "nice 0",
        seconds, bus->addedOutputLatencyFrames(),
        serverCore >= 0 ? ("alone on processor " + std::to_string(serverCore)).c_str() : "among the clients",
        bus->clientName().c_str(), outputs, toneClient.name().c_str(), wideClient.name().c_str(), outputs,
        aloneClient.name().c_str(), bus->clientName().c_str(), Scheduling(HostCycleThread(host)).c_str(),
        toneClient.name().c_str(), Scheduling(toneClient.processThread()).c_str(), wideClient.name().c_str(),
        Scheduling(wideClient.processThread()).c_str());
    std::vector<double> oursRuns, refRuns, oursWorst, missingEvents, xruns, blockMicros, cpuShare;
    std::vector<double> lateOurs, lateTone, lateWide, lateAlone, lateRecorder, afterOurs, afterTone, afterWide,
        afterAlone, ratioTone, ratioWide, ratioAlone, preemptOurs, preemptTone, preemptWide, preemptAlone, faultsOurs;
    auto perMinute = [](double count, double wall) { return wall > 0 ? count * 60.0 / wall : 0.0; };
    for (int run = 0; run <= runs; ++run) {
        Load load(idleLoad, noLoad);
        tickFor(0.5);
        const auto before = bus->losses();
        uint64_t cycles0 = 0, cycles1 = 0;
        double micros0 = 0, micros1 = 0;
        bus->cycleStatistics(&cycles0, &micros0);
        const SchedCounts host0 = ProcessCounts(host), tone0 = ThreadCounts(toneClient.processThread()),
                          wide0 = ThreadCounts(wideClient.processThread()), alone0 = ProcessCounts(aloneClient.pid());
        const double cpu0 = CpuSeconds();
        const off_t mark0 = server.logMark();
        const auto t0 = Clock::now();
        recorder.startCounting();
        tickFor(seconds);
        recorder.stopCounting();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        // The server writes its lines as it goes; a moment for the last of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const off_t mark1 = server.logMark();
        const double cpu = CpuSeconds() - cpu0;
        const SchedCounts host1 = ProcessCounts(host), tone1 = ThreadCounts(toneClient.processThread()),
                          wide1 = ThreadCounts(wideClient.processThread()), alone1 = ProcessCounts(aloneClient.pid());
        bus->cycleStatistics(&cycles1, &micros1);
        const auto after = bus->losses();
        const Server::Late lo = server.late(bus->clientName(), mark0, mark1),
                           lt = server.late(toneClient.name(), mark0, mark1),
                           lw = server.late(wideClient.name(), mark0, mark1),
                           la = server.late(aloneClient.name(), mark0, mark1),
                           lr = server.late("recorder", mark0, mark1);
        uint64_t oursMin = UINT64_MAX, oursMax = 0, oursSum = 0, refMax = 0;
        for (int p = 0; p < outputs; ++p) {
            oursMin = std::min(oursMin, recorder.runs(p));
            oursMax = std::max(oursMax, recorder.runs(p));
            oursSum += recorder.runs(p);
        }
        for (int p = outputs; p < 2 * outputs + 4; ++p)
            refMax = std::max(refMax, recorder.runs(p));
        const double perBlock = cycles1 > cycles0 ? (micros1 - micros0) / static_cast<double>(cycles1 - cycles0) : 0;
        std::printf("  %s %d: silent runs per channel ours %llu-%llu (%.1f mean), plain clients %llu | counted: output "
                    "missing %llu frames (%llu x), server xruns %llu | recorder missed %llu cycles | %.1f us per "
                    "block, process %.1f %% of a core, lead now %d frames\n",
                    run == 0 ? "warm-up" : "run", run, static_cast<unsigned long long>(oursMin),
                    static_cast<unsigned long long>(oursMax), static_cast<double>(oursSum) / outputs,
                    static_cast<unsigned long long>(refMax),
                    static_cast<unsigned long long>(after.playbackFrames - before.playbackFrames),
                    static_cast<unsigned long long>(after.playbackEvents - before.playbackEvents),
                    static_cast<unsigned long long>(after.serverXruns - before.serverXruns),
                    static_cast<unsigned long long>(recorder.missedCycles()), perBlock, 100.0 * cpu / wall,
                    bus->addedOutputLatencyFrames());
        const double lateO = perMinute(static_cast<double>(lo.notFinished), wall),
                     lateT = perMinute(static_cast<double>(lt.notFinished), wall),
                     lateW = perMinute(static_cast<double>(lw.notFinished), wall),
                     lateA = perMinute(static_cast<double>(la.notFinished), wall);
        std::printf(
            "    server's late reports a minute (not finished [of which running] + finished after the next cycle "
            "began): %s %.0f [%.0f] +%.0f, %s %.0f [%.0f] +%.0f, %s %.0f [%.0f] +%.0f, %s %.0f [%.0f] +%.0f, "
            "recorder %.0f+%.0f; ratio ours/plain %.2f, ours/plain-%d %.2f, ours/plain-alone %.2f\n",
            bus->clientName().c_str(), lateO, perMinute(static_cast<double>(lo.running), wall),
            perMinute(static_cast<double>(lo.finishedAfter), wall), toneClient.name().c_str(), lateT,
            perMinute(static_cast<double>(lt.running), wall), perMinute(static_cast<double>(lt.finishedAfter), wall),
            wideClient.name().c_str(), lateW, perMinute(static_cast<double>(lw.running), wall),
            perMinute(static_cast<double>(lw.finishedAfter), wall), aloneClient.name().c_str(), lateA,
            perMinute(static_cast<double>(la.running), wall), perMinute(static_cast<double>(la.finishedAfter), wall),
            perMinute(static_cast<double>(lr.notFinished), wall),
            perMinute(static_cast<double>(lr.finishedAfter), wall), lateT > 0 ? lateO / lateT : 0.0, outputs,
            lateW > 0 ? lateO / lateW : 0.0, lateA > 0 ? lateO / lateA : 0.0);
        std::printf("    preempted a minute: host process %.0f, plain %.0f, plain-%d %.0f, plain-alone process %.0f; "
                    "host page faults %llu minor, %llu major\n",
                    perMinute(static_cast<double>(host1.involuntary - host0.involuntary), wall),
                    perMinute(static_cast<double>(tone1.involuntary - tone0.involuntary), wall), outputs,
                    perMinute(static_cast<double>(wide1.involuntary - wide0.involuntary), wall),
                    perMinute(static_cast<double>(alone1.involuntary - alone0.involuntary), wall),
                    static_cast<unsigned long long>(host1.minorFaults - host0.minorFaults),
                    static_cast<unsigned long long>(host1.majorFaults - host0.majorFaults));
        std::fflush(stdout);
        if (run == 0) continue;
        oursRuns.push_back(static_cast<double>(oursSum) / outputs);
        oursWorst.push_back(static_cast<double>(oursMax));
        refRuns.push_back(static_cast<double>(refMax));
        missingEvents.push_back(static_cast<double>(after.playbackEvents - before.playbackEvents));
        xruns.push_back(static_cast<double>(after.serverXruns - before.serverXruns));
        blockMicros.push_back(perBlock);
        cpuShare.push_back(100.0 * cpu / wall);
        lateOurs.push_back(lateO);
        lateTone.push_back(lateT);
        lateWide.push_back(lateW);
        lateAlone.push_back(lateA);
        lateRecorder.push_back(perMinute(static_cast<double>(lr.notFinished), wall));
        afterOurs.push_back(perMinute(static_cast<double>(lo.finishedAfter), wall));
        afterTone.push_back(perMinute(static_cast<double>(lt.finishedAfter), wall));
        afterWide.push_back(perMinute(static_cast<double>(lw.finishedAfter), wall));
        afterAlone.push_back(perMinute(static_cast<double>(la.finishedAfter), wall));
        // A run where a plain client was never late gives no ratio of its own (the medians' ratio still counts it).
        if (lateT > 0) ratioTone.push_back(lateO / lateT);
        if (lateW > 0) ratioWide.push_back(lateO / lateW);
        if (lateA > 0) ratioAlone.push_back(lateO / lateA);
        preemptOurs.push_back(perMinute(static_cast<double>(host1.involuntary - host0.involuntary), wall));
        preemptTone.push_back(perMinute(static_cast<double>(tone1.involuntary - tone0.involuntary), wall));
        preemptWide.push_back(perMinute(static_cast<double>(wide1.involuntary - wide0.involuntary), wall));
        preemptAlone.push_back(perMinute(static_cast<double>(alone1.involuntary - alone0.involuntary), wall));
        faultsOurs.push_back(static_cast<double>(host1.minorFaults - host0.minorFaults));
    }
    using bench::FormatSummary;
    using bench::Summarise;
    std::printf("median (min-max) of %d runs:\n", runs);
    std::printf("  silent runs per channel: ours mean %s, worst channel %s; plain clients %s\n",
                FormatSummary(Summarise(oursRuns), "%.1f").c_str(), FormatSummary(Summarise(oursWorst), "%.0f").c_str(),
                FormatSummary(Summarise(refRuns), "%.0f").c_str());
    std::printf("  counted by the program: output missing %s times, server xruns %s\n",
                FormatSummary(Summarise(missingEvents), "%.0f").c_str(),
                FormatSummary(Summarise(xruns), "%.0f").c_str());
    std::printf("  rendering %s us per block (period %.0f us); process %s %% of a core\n",
                FormatSummary(Summarise(blockMicros), "%.1f").c_str(), period * 1e6 / 48000.0,
                FormatSummary(Summarise(cpuShare), "%.1f").c_str());
    const Summary so = Summarise(lateOurs), st = Summarise(lateTone), sw = Summarise(lateWide),
                  sa = Summarise(lateAlone);
    std::printf("  server's \"not finished\" reports a minute: %s %s, %s (2 ports) %s, %s (%d ports) %s, %s (2 ports, "
                "own process and session) %s, recorder %s\n",
                bus->clientName().c_str(), FormatSummary(so, "%.0f").c_str(), toneClient.name().c_str(),
                FormatSummary(st, "%.0f").c_str(), wideClient.name().c_str(), outputs,
                FormatSummary(sw, "%.0f").c_str(), aloneClient.name().c_str(), FormatSummary(sa, "%.0f").c_str(),
                FormatSummary(Summarise(lateRecorder), "%.0f").c_str());
    std::printf("  \"finished after current callback\" a minute: %s %s, %s %s, %s %s, %s %s\n",
                bus->clientName().c_str(), FormatSummary(Summarise(afterOurs), "%.0f").c_str(),
                toneClient.name().c_str(), FormatSummary(Summarise(afterTone), "%.0f").c_str(),
                wideClient.name().c_str(), FormatSummary(Summarise(afterWide), "%.0f").c_str(),
                aloneClient.name().c_str(), FormatSummary(Summarise(afterAlone), "%.0f").c_str());
    std::printf("  late ratio ours/plain: medians %.2f, per run %s; ours/plain-%d: medians %.2f, per run %s; "
                "ours/plain-alone: medians %.2f, per run %s (goal <= 1)\n",
                st.median > 0 ? so.median / st.median : 0.0, FormatSummary(Summarise(ratioTone)).c_str(), outputs,
                sw.median > 0 ? so.median / sw.median : 0.0, FormatSummary(Summarise(ratioWide)).c_str(),
                sa.median > 0 ? so.median / sa.median : 0.0, FormatSummary(Summarise(ratioAlone)).c_str());
    std::printf(
        "  preempted a minute: host process %s, plain %s, plain-%d %s, plain-alone process %s; host minor "
        "page faults per run %s\n",
        FormatSummary(Summarise(preemptOurs), "%.0f").c_str(), FormatSummary(Summarise(preemptTone), "%.0f").c_str(),
        outputs, FormatSummary(Summarise(preemptWide), "%.0f").c_str(),
        FormatSummary(Summarise(preemptAlone), "%.0f").c_str(), FormatSummary(Summarise(faultsOurs), "%.0f").c_str());
    std::fflush(stdout);
    for (int i = playlists - 1; i >= 0; --i)
        player.removePlaylist(i);
    bench::MustRun("rm -rf '" + folder + "'");
    return 0;
}
