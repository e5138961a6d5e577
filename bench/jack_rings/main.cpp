// Frames lost between a JACK server and the program, against a plain JACK client in its own process, on the same
// server at the same time, while every processor is kept busy.
//
// A JACK dummy server (8 in, 8 out, 48 kHz; started here) carries a frame counter from a source client into
//   - the program's path: the multichannel driver bus (helper process, rings, driver thread), whose input tap checks
//     the counter of all 8 inputs and whose output plays back input 1, so the counter also comes back out;
//   - the reference: an ordinary in-process JACK client that checks the same 8 ports and plays input 1 back.
// The source client reads both playbacks and counts the frames missing from each. Lost frames are the counter's gaps
// (capture: as the tap or the reference saw them; playback: as the source client heard them). The round trip of the
// counter (sent to heard back, frames) gives the latency each path adds; the program's minus the reference's, in
// periods, is what the program adds (its bus hands a block to its sources before the taps see it, which is one
// period of that figure; the rest is the rings' lead).
//
// Each period size runs `runs` times after a warm-up run; medians and spreads (min-max) are printed, and the
// program's losses as a ratio to the reference's (both 0: "0/0"). Goal: 0 lost for both, added latency at most
// 2 periods. Run by hand:
//   bench-jack-rings [--seconds S] [--runs N] [--periods 256,64] [--idle-load] [--sync]
// (--idle-load runs the load threads at nice 19; --sync runs the server synchronously (-S), so that it waits for a
// late client instead of garbling its cycle. Without real-time priority for the server, the losses it causes itself
// on a busy machine (its xruns) hit both sides alike and hide the program's own; --sync leaves only the latter.)

#include "audio/engine/asio_bus.h"
#include "bench_support.h"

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

constexpr int kChannels = 8;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench-jack-rings: %s\n", what);
    std::exit(1);
}

// Counts the values missing from a counter stream (1, 2, 3 ...; 0 is silence, which a lost stretch of output is
// played as: the values after it skip as many, so only the skip is counted) and values out of place.
struct GapCounter {
    uint64_t last = 0;
    uint64_t lost = 0;
    void see(const float* s, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            const auto v = static_cast<uint64_t>(s[i]);
            if (v == 0) continue;
            if (last != 0 && v > last + 1) lost += v - last - 1;
            if (last != 0 && v <= last) ++lost; // a repeat: a frame out of place
            last = std::max(last, v);
        }
    }
};

class Server {
public:
    Server(int period, bool sync)
        : name_("ulvo-bench-rings-" + std::to_string(getpid()) + "-" + std::to_string(period)) {
        const std::string p = std::to_string(period);
        std::vector<const char*> argv = {"jackd", "--no-realtime", "-n", name_.c_str()};
        if (sync) argv.push_back("-S");
        for (const char* a : {"-d", "dummy", "-r", "48000", "-p", p.c_str(), "-C", "8", "-P", "8"})
            argv.push_back(a);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            Fail("cannot start jackd");
        posix_spawn_file_actions_destroy(&actions);
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < until) {
            const auto servers = audio::core::ListDriverServers();
            if (std::find(servers.begin(), servers.end(), name_) != servers.end()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Fail("jackd did not come up");
    }
    ~Server() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        if (DIR* dir = opendir("/dev/shm")) {
            while (dirent* e = readdir(dir)) {
                const std::string file = e->d_name;
                if (file.find(name_) != std::string::npos) unlink(("/dev/shm/" + file).c_str());
            }
            closedir(dir);
        }
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

jack_client_t* OpenClient(const char* name, const std::string& server) {
    jack_status_t status{};
    jack_client_t* c = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                        server.c_str());
    if (c == nullptr) Fail("cannot open a JACK client");
    return c;
}

// Plays the counter on 8 outputs and listens to the two playbacks ("ours", "ref"), counting their gaps and the
// round trip of the counter through each.
class Source {
public:
    explicit Source(const std::string& server) : client_(OpenClient("source", server)) {
        for (int i = 0; i < kChannels; ++i)
            out_[i] = jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        ours_ = jack_port_register(client_, "ours", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ref_ = jack_port_register(client_, "ref", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Source::Process, this);
        if (jack_activate(client_) != 0) Fail("cannot activate the source");
    }
    ~Source() { jack_client_close(client_); }
    jack_client_t* client() const { return client_; }
    void reset() { resetRequested_.store(true); }
    std::atomic<uint64_t> oursLost{0}, refLost{0}, oursDelay{UINT64_MAX}, refDelay{UINT64_MAX};

private:
    static int Process(jack_nframes_t n, void* self) {
        auto* s = static_cast<Source*>(self);
        if (s->resetRequested_.exchange(false)) {
            s->oursGaps_ = {};
            s->refGaps_ = {};
            s->oursDelay.store(UINT64_MAX);
            s->refDelay.store(UINT64_MAX);
        }
        for (int i = 0; i < kChannels; ++i) {
            auto* buf = static_cast<float*>(jack_port_get_buffer(s->out_[i], n));
            for (jack_nframes_t j = 0; j < n; ++j)
                buf[j] = static_cast<float>(s->next_ + j);
        }
        const auto* ours = static_cast<const float*>(jack_port_get_buffer(s->ours_, n));
        const auto* ref = static_cast<const float*>(jack_port_get_buffer(s->ref_, n));
        s->oursGaps_.see(ours, n);
        s->refGaps_.see(ref, n);
        s->oursLost.store(s->oursGaps_.lost);
        s->refLost.store(s->refGaps_.lost);
        // The shortest round trip of the run: a block the program's tap lost makes the benchmark's own loop-back
        // play one block of silence and run a block later from then on, which is not the path's latency.
        if (ours[n - 1] > 0.0f)
            s->oursDelay.store(std::min(s->oursDelay.load(), s->next_ + n - 1 - static_cast<uint64_t>(ours[n - 1])));
        if (ref[n - 1] > 0.0f)
            s->refDelay.store(std::min(s->refDelay.load(), s->next_ + n - 1 - static_cast<uint64_t>(ref[n - 1])));
        s->next_ += n;
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* out_[kChannels] = {};
    jack_port_t *ours_ = nullptr, *ref_ = nullptr;
    uint64_t next_ = 1;
    GapCounter oursGaps_, refGaps_;
    std::atomic<bool> resetRequested_{false};
};

// The reference: a plain JACK client checking the counter on 8 inputs and playing input 1 back.
class Reference {
public:
    explicit Reference(const std::string& server) : client_(OpenClient("reference", server)) {
        for (int i = 0; i < kChannels; ++i)
            in_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Reference::Process, this);
        if (jack_activate(client_) != 0) Fail("cannot activate the reference");
    }
    ~Reference() { jack_client_close(client_); }
    void reset() { resetRequested_.store(true); }
    std::atomic<uint64_t> lost{0};

private:
    static int Process(jack_nframes_t n, void* self) {
        auto* r = static_cast<Reference*>(self);
        if (r->resetRequested_.exchange(false))
            for (auto& g : r->gaps_)
                g = {};
        uint64_t lost = 0;
        for (int i = 0; i < kChannels; ++i) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(r->in_[i], n));
            r->gaps_[i].see(in, n);
            lost = std::max(lost, r->gaps_[i].lost);
        }
        r->lost.store(lost);
        std::memcpy(jack_port_get_buffer(r->out_, n), jack_port_get_buffer(r->in_[0], n), n * sizeof(float));
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* in_[kChannels] = {};
    jack_port_t* out_ = nullptr;
    GapCounter gaps_[kChannels];
    std::atomic<bool> resetRequested_{false};
};

// The program's side: the bus's tap checks all inputs and hands input 1 to a source that plays it on output 1.
class OurPath : public audio::IAudioReadable {
public:
    explicit OurPath(audio::AsioBus* bus) : bus_(bus), loop_(1 << 16) {
        tap_ = bus_->addInputTap([this](const float* in, int frames, int channels) { tap(in, frames, channels); });
        bus_->addSource(this, 0, true);
    }
    ~OurPath() {
        bus_->removeSource(this);
        bus_->removeInputTap(tap_);
    }
    void reset() { resetRequested_.store(true); }
    std::atomic<uint64_t> lost{0};

    void read(float* out, uint64_t frames) override {
        // Mono on output 1: left and right both carry the input (their average is the input itself).
        const uint64_t w = written_.load(std::memory_order_acquire);
        for (uint64_t i = 0; i < frames; ++i) {
            const float v = readPos_ < w ? loop_[readPos_++ % loop_.size()] : 0.0f;
            out[2 * i] = out[2 * i + 1] = v;
        }
    }

private:
    void tap(const float* in, int frames, int channels) {
        if (resetRequested_.exchange(false))
            for (auto& g : gaps_)
                g = {};
        uint64_t worst = 0;
        for (int c = 0; c < std::min(channels, kChannels); ++c) {
            for (int i = 0; i < frames; ++i)
                column_[i] = in[static_cast<size_t>(i) * channels + c];
            gaps_[c].see(column_, static_cast<uint32_t>(frames));
            worst = std::max(worst, gaps_[c].lost);
        }
        lost.store(worst);
        uint64_t w = written_.load(std::memory_order_relaxed);
        for (int i = 0; i < frames; ++i)
            loop_[w++ % loop_.size()] = in[static_cast<size_t>(i) * channels];
        written_.store(w, std::memory_order_release);
    }

    audio::AsioBus* bus_;
    int tap_ = 0;
    std::vector<float> loop_;
    std::atomic<uint64_t> written_{0};
    uint64_t readPos_ = 0;
    float column_[8192] = {};
    GapCounter gaps_[kChannels];
    std::atomic<bool> resetRequested_{false};
};

class Load {
public:
    explicit Load(bool idle) {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this, idle] {
                if (idle) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
                volatile double x = 1.0;
                while (!stop_.load(std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        x = x * 1.0000001 + 0.5;
            });
    }
    ~Load() {
        stop_.store(true);
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void Connect(jack_client_t* c, const std::string& from, const std::string& to) {
    if (jack_connect(c, from.c_str(), to.c_str()) != 0) Fail(("cannot connect " + from + " to " + to).c_str());
}

struct Run {
    double oursCapture = 0, oursPlayback = 0, refCapture = 0, refPlayback = 0, reported = 0, xruns = 0;
    double addedPeriods = 0;
};

std::string Ratio(const bench::Summary& ours, const bench::Summary& ref) {
    char text[64];
    if (ref.median == 0.0)
        std::snprintf(text, sizeof text, ours.median == 0.0 ? "0/0" : "%.0f/0", ours.median);
    else
        std::snprintf(text, sizeof text, "%.2f", ours.median / ref.median);
    return text;
}

void RunPeriod(int period, double seconds, int runs, bool idleLoad, bool sync) {
    Server server(period, sync);
    audio::AsioBusRegistry registry;
    std::string error;
    audio::AsioBus* bus = registry.acquire(server.name(), &error);
    if (bus == nullptr) Fail(("the program's path did not start: " + error).c_str());
    Source source(server.name());
    Reference reference(server.name());
    OurPath ours(bus);
    jack_client_t* c = source.client();
    for (int i = 1; i <= kChannels; ++i) {
        const std::string out = "source:out_" + std::to_string(i);
        Connect(c, out, bus->clientName() + ":in_" + std::to_string(i));
        Connect(c, out, "reference:in_" + std::to_string(i));
    }
    Connect(c, bus->clientName() + ":out_1", "source:ours");
    Connect(c, "reference:out_1", "source:ref");

    std::vector<Run> results;
    for (int run = 0; run <= runs; ++run) {
        Load load(idleLoad);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto before = bus->losses();
        source.reset();
        reference.reset();
        ours.reset();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const auto after = bus->losses();
        Run r;
        r.oursCapture = static_cast<double>(ours.lost.load());
        r.oursPlayback = static_cast<double>(source.oursLost.load());
        r.refCapture = static_cast<double>(reference.lost.load());
        r.refPlayback = static_cast<double>(source.refLost.load());
        r.reported = static_cast<double>(after.frames() - before.frames());
        r.xruns = static_cast<double>(after.serverXruns - before.serverXruns);
        r.addedPeriods =
            (static_cast<double>(source.oursDelay.load()) - static_cast<double>(source.refDelay.load())) / period;
        std::printf("  %s %d: lost ours capture %.0f playback %.0f (reported %.0f) | reference capture %.0f playback "
                    "%.0f | server xruns %.0f | added latency %.2f periods\n",
                    run == 0 ? "warm-up" : "run", run, r.oursCapture, r.oursPlayback, r.reported, r.refCapture,
                    r.refPlayback, r.xruns, r.addedPeriods);
        std::fflush(stdout);
        if (run > 0) results.push_back(r);
    }
    auto column = [&](double Run::*field) {
        std::vector<double> v;
        for (const Run& r : results)
            v.push_back(r.*field);
        return bench::Summarise(v);
    };
    const auto oc = column(&Run::oursCapture), op = column(&Run::oursPlayback);
    const auto rc = column(&Run::refCapture), rp = column(&Run::refPlayback);
    std::printf("period %d frames, %.0f s x %d runs, load %s, server %s:\n", period, seconds, runs,
                idleLoad ? "nice 19" : "nice 0", sync ? "synchronous" : "asynchronous");
    std::printf("  frames lost, capture:  ours %s  reference %s  ratio %s\n", bench::FormatSummary(oc, "%.0f").c_str(),
                bench::FormatSummary(rc, "%.0f").c_str(), Ratio(oc, rc).c_str());
    std::printf("  frames lost, playback: ours %s  reference %s  ratio %s\n", bench::FormatSummary(op, "%.0f").c_str(),
                bench::FormatSummary(rp, "%.0f").c_str(), Ratio(op, rp).c_str());
    std::printf("  reported by the program: %s; server xruns %s\n",
                bench::FormatSummary(column(&Run::reported), "%.0f").c_str(),
                bench::FormatSummary(column(&Run::xruns), "%.0f").c_str());
    std::printf("  added latency: %s periods (rings' lead %d frames = %.2f periods)\n",
                bench::FormatSummary(column(&Run::addedPeriods)).c_str(), bus->addedOutputLatencyFrames(),
                static_cast<double>(bus->addedOutputLatencyFrames()) / period);
    std::fflush(stdout);
    registry.release(bus);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60.0;
    int runs = 5;
    bool idleLoad = false, sync = false;
    std::vector<int> periods = {256, 64};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--periods" && i + 1 < argc) {
            periods.clear();
            for (const char* p = argv[++i]; *p != '\0';) {
                char* end = nullptr;
                periods.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
                if (periods.back() <= 0) Fail("bad --periods");
            }
        } else if (a == "--idle-load") {
            idleLoad = true;
        } else if (a == "--sync") {
            sync = true;
        } else {
            std::fprintf(
                stderr, "usage: bench-jack-rings [--seconds S] [--runs N] [--periods 256,64] [--idle-load] [--sync]\n");
            return 64;
        }
    }
    for (int period : periods)
        RunPeriod(period, seconds, runs, idleLoad, sync);
    return 0;
}
