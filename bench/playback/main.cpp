// Audio-thread cost of the playlist engine per 512-frame block at 48 kHz stereo: one engine playing a file, one
// engine crossfading between two decks, and 16 engines playing at once. Each figure is the time spent in read()
// (the block processing of the audio thread). After a warm-up the three cases take turns within each run, so that
// all see the same machine; each run's figures are also divided by the single engine's of the same run. Printed:
// median and range over the runs of the share of one core's real time and of the ratio to the single engine.
// Run by hand: bench-playback [seconds-of-audio-per-run] [runs] (defaults 60 and 7; at least 5 runs).

#include "audio/engine/audio_engine.h"
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kBlock = 512;

using Clock = std::chrono::steady_clock;

std::string MakeFile(const std::string& folder, const std::string& name, int seconds, int freq) {
    const std::string path = folder + "/" + name;
    const std::string cmd = "sox -n -r 48000 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine " +
                            std::to_string(freq) + " vol 0.5 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench-playback: sox failed\n");
        std::exit(1);
    }
    return path;
}

std::unique_ptr<AudioEngine> PlayingEngine(const std::string& path) {
    auto e = std::make_unique<AudioEngine>();
    if (!e->openWithoutDevice(kRate, 2) || !e->load(path) || !e->waitUntilDecoded(30000)) {
        std::fprintf(stderr, "bench-playback: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    e->setLooping(true); // the runs may read past the file's end
    e->startWithFadeIn(0.02, 0);
    return e;
}

// Seconds of wall time spent reading `blocks` blocks from every engine.
double TimeBlocks(std::vector<std::unique_ptr<AudioEngine>>& engines, uint64_t blocks) {
    std::vector<float> buf(kBlock * 2);
    const auto t0 = Clock::now();
    for (uint64_t b = 0; b < blocks; ++b)
        for (auto& e : engines)
            e->read(buf.data(), kBlock);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;
    constexpr int kWarmupSeconds = 1;
    char tmpl[] = "/tmp/bench-playback-XXXXXX";
    const char* folder = mkdtemp(tmpl);
    if (folder == nullptr) return 1;
    // The decks loop these files, so a run may be longer than they are.
    const std::string a = MakeFile(folder, "a.wav", 10, 440);
    const std::string b = MakeFile(folder, "b.wav", 10, 660);
    const uint64_t blocks = static_cast<uint64_t>(seconds) * kRate / kBlock;
    const double blockSeconds = static_cast<double>(kBlock) / kRate;

    struct Case {
        const char* name;
        std::vector<std::unique_ptr<AudioEngine>> engines;
        std::vector<double> share, ratio;
    };
    Case cases[3];
    cases[0].name = "1 playlist playing";
    cases[0].engines.push_back(PlayingEngine(a));
    cases[1].name = "1 playlist crossfading";
    cases[1].engines.push_back(PlayingEngine(a));
    {
        // A crossfade held at its middle: both decks mix for the whole measurement.
        AudioEngine& e = *cases[1].engines[0];
        const auto start = AudioEngine::Clock::now();
        e.setClockForTesting([start] { return start; });
        if (!e.crossfadeTo(b, 0.0, 1e6, 1) || !e.waitUntilDecoded(30000)) return 1;
        e.tickCrossfade();
        e.deck(0).setLooping(true);
        e.deck(1).setLooping(true);
    }
    cases[2].name = "16 playlists playing";
    for (int i = 0; i < 16; ++i)
        cases[2].engines.push_back(PlayingEngine(i % 2 == 0 ? a : b));

    for (Case& c : cases) // warm up: past the start ramps, caches and branch predictors settled
        TimeBlocks(c.engines, static_cast<uint64_t>(kWarmupSeconds) * kRate / kBlock);
    for (int run = 0; run < runs; ++run) {
        double perBlock[3];
        for (int k = 0; k < 3; ++k)
            perBlock[k] = TimeBlocks(cases[k].engines, blocks) / blocks;
        for (int k = 0; k < 3; ++k) {
            cases[k].share.push_back(100.0 * perBlock[k] / blockSeconds);
            cases[k].ratio.push_back(perBlock[k] / perBlock[0]);
        }
    }

    std::printf("audio-thread cost per %llu-frame block (48 kHz stereo), %d runs of %d s of audio per case,\n"
                "cases in turn within each run: median (min-max)\n",
                static_cast<unsigned long long>(kBlock), runs, seconds);
    std::printf("%-26s %-26s %s\n", "case", "% of 1 core", "ratio to 1 playlist");
    for (const Case& c : cases)
        std::printf("%-26s %-26s %s\n", c.name, bench::FormatSummary(bench::Summarise(c.share), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(c.ratio)).c_str());
    std::system((std::string("rm -rf '") + folder + "'").c_str());
    return 0;
}
