// Audio-thread cost of the playlist engine per 512-frame block at 48 kHz stereo: one engine playing a file, one
// engine crossfading between two decks, and 16 engines playing at once. Each figure is the time spent in read()
// (the block processing of the audio thread), shown as microseconds per block and as a share of one core's real
// time, side by side with the single engine as the reference. Run by hand: bench-playback [seconds-of-audio].

#include "audio/engine/audio_engine.h"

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
    e->startWithFadeIn(0.02, 0);
    return e;
}

// Seconds of wall time spent reading `blocks` blocks from every engine.
double TimeBlocks(std::vector<std::unique_ptr<AudioEngine>>& engines, uint64_t blocks) {
    std::vector<float> buf(kBlock * 2);
    for (auto& e : engines) // warm up: past the start ramp
        for (int i = 0; i < 8; ++i)
            e->read(buf.data(), kBlock);
    const auto t0 = Clock::now();
    for (uint64_t b = 0; b < blocks; ++b)
        for (auto& e : engines)
            e->read(buf.data(), kBlock);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    char tmpl[] = "/tmp/bench-playback-XXXXXX";
    const char* folder = mkdtemp(tmpl);
    if (folder == nullptr) return 1;
    const std::string a = MakeFile(folder, "a.wav", seconds + 2, 440);
    const std::string b = MakeFile(folder, "b.wav", seconds + 2, 660);
    const uint64_t blocks = static_cast<uint64_t>(seconds) * kRate / kBlock;
    const double blockSeconds = static_cast<double>(kBlock) / kRate;

    struct Row {
        const char* name;
        double seconds;
        uint64_t blocks;
    };
    std::vector<Row> rows;

    {
        std::vector<std::unique_ptr<AudioEngine>> one;
        one.push_back(PlayingEngine(a));
        rows.push_back({"1 playlist playing", TimeBlocks(one, blocks), blocks});
    }
    {
        std::vector<std::unique_ptr<AudioEngine>> one;
        one.push_back(PlayingEngine(a));
        // A crossfade held at its middle: both decks mix for the whole measurement.
        const auto start = AudioEngine::Clock::now();
        one[0]->setClockForTesting([start] { return start; });
        if (!one[0]->crossfadeTo(b, 0.0, 1e6, 1) || !one[0]->waitUntilDecoded(30000)) return 1;
        one[0]->tickCrossfade();
        rows.push_back({"1 playlist crossfading", TimeBlocks(one, blocks), blocks});
    }
    {
        std::vector<std::unique_ptr<AudioEngine>> many;
        for (int i = 0; i < 16; ++i)
            many.push_back(PlayingEngine(i % 2 == 0 ? a : b));
        rows.push_back({"16 playlists playing", TimeBlocks(many, blocks), blocks});
    }

    const double reference = rows[0].seconds / rows[0].blocks;
    std::printf("audio-thread cost per %llu-frame block (48 kHz stereo, %d s of audio per case)\n",
                static_cast<unsigned long long>(kBlock), seconds);
    std::printf("%-26s %12s %14s %10s\n", "case", "us/block", "% of 1 core", "ratio");
    for (const Row& r : rows) {
        const double perBlock = r.seconds / r.blocks;
        std::printf("%-26s %12.2f %13.3f%% %9.2fx\n", r.name, perBlock * 1e6, 100.0 * perBlock / blockSeconds,
                    perBlock / reference);
    }
    std::system((std::string("rm -rf '") + folder + "'").c_str());
    return 0;
}
