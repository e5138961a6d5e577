// Audio-thread cost per 256-frame block at 48 kHz (the period of the tests' JACK servers, 5.33 ms):
//   - the mix: 16 player strips, each a playlist engine playing a file, and 64 input strips fed by a tone, all on
//     Master and A, with the monitor following Master; one render plus the copies its consumers make;
//   - one buffer switch of a multichannel driver bus feeding 8 playlists, each on its own channel pair of 16
//     outputs (the bus's own work: reading the sources and summing them into the output planes).
// Each figure is measured in 7 runs after a warm-up; the median and the spread (min..max) of the runs are printed in
// microseconds per block and as a share of the period. Goal: under 10 % of the period.
// Run by hand: bench-mix [blocks-per-run]

#include "audio/engine/asio_bus.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/audio_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
    std::sort(perBlockUs.begin(), perBlockUs.end());
    const double periodUs = 1e6 * kBlock / kRate;
    const double median = perBlockUs[kRuns / 2];
    std::printf("%-44s median %8.1f us/block (%5.2f %% of %.0f us), spread %.1f .. %.1f us over %d runs\n", what,
                median, 100.0 * median / periodUs, periodUs, perBlockUs.front(), perBlockUs.back(), kRuns);
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t blocks = argc > 1 ? std::max(16, std::atoi(argv[1])) : 2000;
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

    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return 0;
}
