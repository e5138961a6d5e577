// Audio-thread cost per 256-frame block at 48 kHz (the period of the tests' JACK servers, 5.33 ms):
//   - the mix: 16 player strips, each a playlist engine playing a file, and 64 input strips fed by a tone, all on
//     Master and A, with the monitor following Master; one render plus the copies its consumers make;
//   - one buffer switch of a multichannel driver bus feeding 8 playlists, each on its own channel pair of 16
//     outputs (the bus's own work: reading the sources and summing them into the output planes);
//   - with --jack, the same on a real JACK dummy server that the benchmark starts itself (8 in, 16 out): the time
//     the driver thread spends in each buffer switch it renders from the rings shared with the helper, averaged
//     over each run of one second.
// Each figure is measured in 7 runs after a warm-up; the median and the spread (min..max) of the runs are printed in
// microseconds per block and as a share of the period. Goal: under 10 % of the period.
// Run by hand: bench-mix [blocks-per-run] [--jack]

#include "audio/engine/asio_bus.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/audio_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kBlock = 256;
constexpr int kRuns = 7;
using Clock = std::chrono::steady_clock;

// A tone read from a table, as an input strip would carry from a capture device (its own cost stays small, so the
// figure is the mix's).
class Tone : public audio::IAudioReadable {
public:
    explicit Tone(double hz) : table_(kRate) {
        for (uint32_t i = 0; i < kRate; ++i)
            table_[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / kRate));
    }
    void read(float* out, uint64_t frames) override {
        for (uint64_t i = 0; i < frames; ++i) {
            out[2 * i] = out[2 * i + 1] = table_[pos_];
            if (++pos_ == kRate) pos_ = 0;
        }
    }

private:
    std::vector<float> table_;
    uint32_t pos_ = 0;
};

std::string MakeFile(const std::string& folder, int seconds) {
    const std::string path = folder + "/tone.wav";
    const std::string cmd = "sox -n -r 48000 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                            " sine 440 vol 0.5 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench-mix: sox failed\n");
        std::exit(1);
    }
    return path;
}

std::vector<std::unique_ptr<AudioEngine>> PlayingEngines(const std::string& path, int count) {
    std::vector<std::unique_ptr<AudioEngine>> engines;
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<AudioEngine>();
        if (!e->openWithoutDevice(kRate, 2) || !e->load(path) || !e->waitUntilDecoded(30000)) {
            std::fprintf(stderr, "bench-mix: cannot open %s\n", path.c_str());
            std::exit(1);
        }
        e->setLooping(true);
        e->startWithFadeIn(0.02, 0);
        engines.push_back(std::move(e));
    }
    return engines;
}

void Report(const char* what, std::vector<double> perBlockUs) {
    std::sort(perBlockUs.begin(), perBlockUs.end());
    const double periodUs = 1e6 * kBlock / kRate;
    const double median = perBlockUs[perBlockUs.size() / 2];
    std::printf("%-44s median %8.1f us/block (%5.2f %% of %.0f us), spread %.1f .. %.1f us over %zu runs\n", what,
                median, 100.0 * median / periodUs, periodUs, perBlockUs.front(), perBlockUs.back(), perBlockUs.size());
}

template <typename Block> void Measure(const char* what, uint64_t blocks, Block block) {
    for (uint64_t i = 0; i < blocks / 4 + 16; ++i) // warm-up: past start ramps, caches filled
        block();
    std::vector<double> perBlockUs;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = Clock::now();
        for (uint64_t i = 0; i < blocks; ++i)
            block();
        perBlockUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / blocks);
    }
    Report(what, perBlockUs);
}

// Eight playlists on a JACK dummy server of the benchmark's own.
void MeasureJack(const std::string& file) {
    const std::string name = "bench-mix-" + std::to_string(getpid());
    const char* argv[] = {"jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r",   "48000",
                          "-p",    "256",           "-C", "8",          "-P", "16",    nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, "jackd", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "bench-mix: cannot start jackd\n");
        return;
    }
    {
        audio::AsioBusRegistry registry;
        audio::AsioBus* bus = nullptr;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (bus == nullptr && Clock::now() < until) {
            bus = registry.acquire(name);
            if (bus == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (bus == nullptr) {
            std::fprintf(stderr, "bench-mix: jackd did not come up\n");
        } else {
            auto playlists = PlayingEngines(file, 8);
            for (int i = 0; i < 8; ++i)
                bus->addSource(playlists[i].get(), 2 * i, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // warm-up
            std::vector<double> perBlockUs;
            for (int r = 0; r < kRuns; ++r) {
                uint64_t c0 = 0, c1 = 0;
                double t0 = 0.0, t1 = 0.0;
                bus->cycleStatistics(&c0, &t0);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                bus->cycleStatistics(&c1, &t1);
                if (c1 > c0) perBlockUs.push_back((t1 - t0) / static_cast<double>(c1 - c0));
            }
            for (auto& p : playlists)
                bus->removeSource(p.get());
            registry.release(bus);
            if (!perBlockUs.empty()) Report("JACK buffer switch: 8 playlists (driver thread)", perBlockUs);
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    uint64_t blocks = 2000;
    bool jack = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jack") == 0)
            jack = true;
        else
            blocks = static_cast<uint64_t>(std::max(16, std::atoi(argv[i])));
    }
    char tmpl[] = "/tmp/bench-mix-XXXXXX";
    const char* folder = mkdtemp(tmpl);
    if (folder == nullptr) return 1;
    const std::string file = MakeFile(folder, 10);

    // The console.
    audio::AudioMix mix;
    mix.configure(kRate, 2048);
    auto players = PlayingEngines(file, audio::AudioMix::kPlayerStrips);
    std::vector<std::unique_ptr<Tone>> inputs;
    for (int s = 0; s < audio::AudioMix::kInputStrips; ++s) {
        inputs.push_back(std::make_unique<Tone>(100.0 + 10.0 * s));
        mix.setStripSource(s, inputs.back().get());
        mix.setStripBus(s, 1, true);
    }
    for (int i = 0; i < audio::AudioMix::kPlayerStrips; ++i) {
        mix.setStripSource(audio::AudioMix::kInputStrips + i, players[i].get());
        mix.setStripBus(audio::AudioMix::kInputStrips + i, 1, true);
    }
    audio::MixBusSource master, busA;
    master.mix = busA.mix = &mix;
    busA.bus = 1;
    audio::MixMonitorSource monitor;
    monitor.mix = &mix;
    std::vector<float> out(2 * kBlock);
    Measure("mix: 16 player + 64 input strips", blocks, [&] {
        master.read(out.data(), kBlock);
        busA.read(out.data(), kBlock);
        monitor.read(out.data(), kBlock);
    });
    for (int s = 0; s < audio::AudioMix::kStrips; ++s)
        mix.setStripSource(s, nullptr);
    master.read(out.data(), kBlock);
    master.read(out.data(), kBlock);

    // One buffer switch feeding 8 playlists.
    audio::AsioBus bus;
    bus.prepareWithoutDriver(16, 16, static_cast<int>(kBlock));
    auto playlists = PlayingEngines(file, 8);
    for (int i = 0; i < 8; ++i)
        bus.addSource(playlists[i].get(), 2 * i, false);
    Measure("driver buffer switch: 8 playlists", blocks, [&] { bus.onBufferSwitch(kBlock); });
    float peak = 0.0f;
    for (float v : bus.outputPlanar())
        peak = std::max(peak, std::fabs(v));
    std::printf("(driver outputs peak at %.2f: the playlists were heard)\n", peak);
    for (auto& p : playlists)
        bus.removeSource(p.get());

    if (jack) MeasureJack(file);

    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return 0;
}
