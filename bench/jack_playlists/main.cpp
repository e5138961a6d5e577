// Eight playlists on the channel pairs of one JACK server at a small period, beside a plain JACK client, while every
// processor is kept busy: how often each output goes silent, on both sides, in the same run.
//
// A JACK dummy server (16 outputs, 48 kHz; started here) carries
//   - the program's side: a Player with `playlists` parallel playlists, each routed to its own channel pair
//     (driver:SERVER:1, :3, ... as a user routes them) and looping a tone that never touches zero, the player's tick
//     driven as the window's frame does;
//   - the reference: a tone client of this benchmark (an ordinary in-process JACK client, a few multiplications per
//     sample) playing the same kind of tone.
// A recording client reads every output of both sides each cycle and counts runs of digital silence (4 or more
// samples of exactly 0) per channel. Beside them: the program's own loss counters (output it had not rendered in
// time, and the server's xruns), the rendering cost per block, and the processor time of the process.
//
// Each run starts the load (one busy process per core, nice 0, or nice 19 with --idle-load; none with --no-load, for
// the processor time alone), waits half a second, then measures. Run by hand:
//   bench-jack-playlists [--seconds S] [--runs N] [--period P] [--playlists N] [--idle-load | --no-load]

#include "audio/engine/asio_bus.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "bench_support.h"
#include "media/containers/decoder_backends.h"

#include <algorithm>
#include <atomic>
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
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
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
    Server(int period, int outputs) : name_("ulvo-bench-pl-" + std::to_string(getpid())) {
        const std::string p = std::to_string(period), o = std::to_string(outputs);
        std::vector<const char*> argv = {"jackd", "--no-realtime", "-n",   name_.c_str(), "-d", "dummy",
                                         "-r",    "48000",         "-p",   p.c_str(),     "-C", "2",
                                         "-P",    o.c_str(),       nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&gServerPid, "jackd", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            Fail("cannot start jackd");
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

private:
    std::string name_;
};

jack_client_t* OpenClient(const char* name, const std::string& server) {
    jack_status_t status{};
    jack_client_t* c = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                        server.c_str());
    if (c == nullptr) Fail("cannot open a JACK client");
    return c;
}

// The plain client: a tone on two outputs that never touches zero.
class Tone {
public:
    explicit Tone(const std::string& server) : client_(OpenClient("tone", server)) {
        for (int i = 0; i < 2; ++i)
            out_[i] = jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Tone::Process, this);
        if (jack_activate(client_) != 0) Fail("cannot activate the tone client");
    }
    ~Tone() { jack_client_close(client_); }

private:
    static int Process(jack_nframes_t n, void* self) {
        auto* t = static_cast<Tone*>(self);
        for (int c = 0; c < 2; ++c) {
            auto* buf = static_cast<float*>(jack_port_get_buffer(t->out_[c], n));
            double phase = t->phase_;
            for (jack_nframes_t i = 0; i < n; ++i) {
                buf[i] = static_cast<float>(0.3 + 0.2 * std::sin(phase));
                phase += 2.0 * M_PI * 440.0 / 48000.0;
            }
        }
        t->phase_ = std::fmod(t->phase_ + n * 2.0 * M_PI * 440.0 / 48000.0, 2.0 * M_PI);
        return 0;
    }
    jack_client_t* client_;
    jack_port_t* out_[2] = {};
    double phase_ = 0.0;
};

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
    double seconds = 60.0;
    int runs = 5, period = 64, playlists = 8;
    bool idleLoad = false, noLoad = false;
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
        } else {
            std::fprintf(stderr, "usage: bench-jack-playlists [--seconds S] [--runs N] [--period P] [--playlists N] "
                                 "[--idle-load | --no-load]\n");
            return 64;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string folder = bench::MakeScratchFolder("bench-jack-playlists");
    const std::string tone = folder + "/tone.mp3";
    // Long enough that no track change falls into a measured run.
    const int toneSeconds = static_cast<int>(std::ceil((seconds + 1.0) * (runs + 1))) + 10;
    bench::MustRun("ffmpeg -nostdin -loglevel error -f lavfi -i 'sine=f=440:d=" + std::to_string(toneSeconds) +
                   "' -af 'volume=0.5' -ac 2 -ar 48000 -b:a 192k '" + tone + "'");

    const int outputs = 2 * playlists;
    Server server(period, outputs);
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
    Tone toneClient(server.name());
    Recorder recorder(server.name(), outputs + 2);
    for (int i = 0; i < outputs; ++i)
        Connect(recorder.client(), bus->clientName() + ":out_" + std::to_string(i + 1),
                "recorder:in_" + std::to_string(i + 1));
    for (int i = 0; i < 2; ++i)
        Connect(recorder.client(), "tone:out_" + std::to_string(i + 1),
                "recorder:in_" + std::to_string(outputs + i + 1));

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
        "%d playlists on one JACK server at %d frames (%s load), %.0f s per run, rings' lead at start %d frames\n",
        playlists, period,
        noLoad     ? "no"
        : idleLoad ? "nice 19"
                   : "nice 0",
        seconds, bus->addedOutputLatencyFrames());
    std::vector<double> oursRuns, refRuns, oursWorst, missingEvents, xruns, blockMicros, cpuShare;
    for (int run = 0; run <= runs; ++run) {
        Load load(idleLoad, noLoad);
        tickFor(0.5);
        const auto before = bus->losses();
        uint64_t cycles0 = 0, cycles1 = 0;
        double micros0 = 0, micros1 = 0;
        bus->cycleStatistics(&cycles0, &micros0);
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        recorder.startCounting();
        tickFor(seconds);
        recorder.stopCounting();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        bus->cycleStatistics(&cycles1, &micros1);
        const auto after = bus->losses();
        uint64_t oursMin = UINT64_MAX, oursMax = 0, oursSum = 0, refMax = 0;
        for (int p = 0; p < outputs; ++p) {
            oursMin = std::min(oursMin, recorder.runs(p));
            oursMax = std::max(oursMax, recorder.runs(p));
            oursSum += recorder.runs(p);
        }
        for (int p = outputs; p < outputs + 2; ++p)
            refMax = std::max(refMax, recorder.runs(p));
        const double perBlock = cycles1 > cycles0 ? (micros1 - micros0) / static_cast<double>(cycles1 - cycles0) : 0;
        std::printf("  %s %d: silent runs per channel ours %llu-%llu (%.1f mean), tone client %llu | counted: output "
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
        std::fflush(stdout);
        if (run == 0) continue;
        oursRuns.push_back(static_cast<double>(oursSum) / outputs);
        oursWorst.push_back(static_cast<double>(oursMax));
        refRuns.push_back(static_cast<double>(refMax));
        missingEvents.push_back(static_cast<double>(after.playbackEvents - before.playbackEvents));
        xruns.push_back(static_cast<double>(after.serverXruns - before.serverXruns));
        blockMicros.push_back(perBlock);
        cpuShare.push_back(100.0 * cpu / wall);
    }
    using bench::FormatSummary;
    using bench::Summarise;
    std::printf("median (min-max) of %d runs:\n", runs);
    std::printf("  silent runs per channel: ours mean %s, worst channel %s; tone client %s\n",
                FormatSummary(Summarise(oursRuns), "%.1f").c_str(), FormatSummary(Summarise(oursWorst), "%.0f").c_str(),
                FormatSummary(Summarise(refRuns), "%.0f").c_str());
    std::printf("  counted by the program: output missing %s times, server xruns %s\n",
                FormatSummary(Summarise(missingEvents), "%.0f").c_str(),
                FormatSummary(Summarise(xruns), "%.0f").c_str());
    std::printf("  rendering %s us per block (period %.0f us); process %s %% of a core\n",
                FormatSummary(Summarise(blockMicros), "%.1f").c_str(), period * 1e6 / 48000.0,
                FormatSummary(Summarise(cpuShare), "%.1f").c_str());
    std::fflush(stdout);
    for (int i = playlists - 1; i >= 0; --i)
        player.removePlaylist(i);
    bench::MustRun("rm -rf '" + folder + "'");
    return 0;
}
