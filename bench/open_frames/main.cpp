// The longest interface-thread frame while a playlist loads a file: a 2-hour MP3, a FLAC and a file that only the
// FFmpeg fallback reads (WavPack). Two sides in one run: the file opened on the interface thread (the playlist's
// synchronous opening) and opened on the playlist's worker (the program's way, the frame only hands over the
// request and takes the result). A frame is one playlist call or one tick; after a warm-up the sides alternate per
// file within each run. Printed per file: median and range over the runs of each side's longest frame in ms, and of
// the ratio interface-thread / worker.
// A 10-minute sampler pad pressed a second time: the file reopened at the press (the earlier way) against the press
// alone (the file is looked at again on the pad's worker while it rests); the frames are the press and the passes
// after it.
// The waveform cache holding 5,000 results against holding 50: the frames are the interface's lookups of the rows it
// shows while a worker stores new results beside them, each store evicting the least recently used one.
// Run by hand: bench-open-frames [runs] [cache] (default 7 runs, at least 5; "cache" runs the waveform cache case
// alone). Makes its material with ffmpeg under /tmp.

#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache.h"
#include "audio/sampler/sampler.h"
#include "bench_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Loads the file as the frame body would and returns the longest frame (ms) until it is loaded.
double LongestFrame(const std::string& path, bool background) {
    Playlist::SetBackgroundOpening(background);
    Playlist pl("bench");
    if (!pl.engine.openWithoutDevice(48000, 2)) {
        std::fprintf(stderr, "bench-open-frames: no engine\n");
        std::exit(1);
    }
    pl.addFile(path);
    auto t0 = Clock::now();
    pl.loadTrack(0);
    double longest = Ms(t0, Clock::now());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!pl.engine.deckLoaded() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t0 = Clock::now();
        pl.tick(1000.0);
        longest = std::max(longest, Ms(t0, Clock::now()));
    }
    return pl.engine.deckLoaded() ? longest : -1.0;
}

// Presses a played pad again as the frame body would (the press, then passes of update) and returns the longest of
// those frames (ms). reopen: the press reopens the pad's file first, as it did before the worker.
double LongestPadFrame(audio::Sampler& sampler, bool reopen) {
    sampler.stopPad(0);
    for (int i = 0; i < 20 && sampler.isPadPlaying(0); ++i) {
        std::vector<float> block(480 * 2);
        sampler.read(block.data(), 480);
        sampler.update();
    }
    auto t0 = Clock::now();
    if (reopen) sampler.reloadPad(0);
    sampler.triggerPad(0);
    double longest = Ms(t0, Clock::now());
    std::vector<float> block(480 * 2);
    for (int i = 0; i < 20; ++i) {
        sampler.read(block.data(), 480); // the audio side, 10 ms a block
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        t0 = Clock::now();
        sampler.update();
        longest = std::max(longest, Ms(t0, Clock::now()));
    }
    return longest;
}


audio::WaveformEnvelope SmallEnvelope() {
    audio::WaveformEnvelope e;
    e.peak.assign(200, 0.5f);
    e.low.assign(200, 0.1f);
    e.mid.assign(200, 0.1f);
    e.high.assign(200, 0.1f);
    e.pointCount = 200;
    return e;
}

std::string CacheKey(int i) {
    return "/music/library/artist " + std::to_string(i % 97) + "/track " + std::to_string(i) + ".flac";
}

// Fills a cache with `entries` results at its limit, then runs 400 interface frames (40 lookups of shown rows) while
// another thread keeps storing new results. Returns the longest frame (ms).
double LongestCacheFrame(int entries) {
    WaveformCache cache;
    int64_t each = 0;
    {
        WaveformCache probe;
        probe.storeForTesting(CacheKey(0), SmallEnvelope());
        each = probe.memoryUsed();
    }
    for (int i = 0; i < entries; ++i) cache.storeForTesting(CacheKey(i), SmallEnvelope());
    // Room for the entries plus a key's length difference; every further store evicts.
    cache.setMemoryLimitForTesting(cache.memoryUsed() + each / 2);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = entries; !done; ++i) {
            audio::WaveformEnvelope e = SmallEnvelope();
            cache.storeForTesting(CacheKey(i), std::move(e));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    double longest = 0.0;
    for (int frame = 0; frame < 400; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = Clock::now();
        for (int row = 0; row < 40; ++row) (void)cache.get(CacheKey(frame + row));
        longest = std::max(longest, Ms(t0, Clock::now()));
    }
    done = true;
    worker.join();
    return longest;
}

} // namespace

void LoadingCases(int runs);
void WaveformCacheCase(int runs);

int main(int argc, char** argv) {
    const int runs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
    const bool cacheOnly = argc > 2 && std::string(argv[2]) == "cache";
    if (!cacheOnly) LoadingCases(runs);
    WaveformCacheCase(runs);
    return 0;
}

void LoadingCases(int runs) {
    const std::string folder = bench::MakeScratchFolder("bench-open-frames");
    struct Item {
        const char* name;
        std::string path;
    } items[] = {{"2-hour MP3", folder + "/long.mp3"}, {"FLAC", folder + "/music.flac"},
                 {"FFmpeg fallback (WavPack)", folder + "/fallback.wv"}};
    std::printf("making material in %s ...\n", folder.c_str());
    bench::MustRun("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=7200' "
                   "-ac 2 -c:a libmp3lame -b:a 64k '" + items[0].path + "'");
    bench::MustRun("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=330:sample_rate=48000:duration=300' "
                   "-ac 2 '" + items[1].path + "'");
    bench::MustRun("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=550:sample_rate=48000:duration=120' "
                   "-ac 2 -c:a wavpack '" + items[2].path + "'");
    for (const Item& item : items) {
        // Warm-up: caches and the decoders' first use.
        if (LongestFrame(item.path, false) < 0.0 || LongestFrame(item.path, true) < 0.0) {
            std::printf("%-27s cannot be loaded here (no decoder took it)\n", item.name);
            continue;
        }
        std::vector<double> sync, worker, ratio;
        for (int r = 0; r < runs; ++r) {
            const double a = LongestFrame(item.path, false);
            const double b = LongestFrame(item.path, true);
            sync.push_back(a);
            worker.push_back(b);
            ratio.push_back(a / std::max(b, 1e-3));
        }
        std::printf("%-27s longest frame: interface thread %s ms, worker %s ms, ratio %s\n", item.name,
                    bench::FormatSummary(bench::Summarise(sync)).c_str(),
                    bench::FormatSummary(bench::Summarise(worker), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(ratio), "%.0f").c_str());
    }
    {
        const std::string pad = folder + "/pad.mp3";
        bench::MustRun("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=660:sample_rate=48000:duration=600' "
                       "-ac 2 -c:a libmp3lame -b:a 128k '" + pad + "'");
        audio::Sampler sampler;
        if (!sampler.openWithoutOutput(48000, 2) || !sampler.loadPad(0, pad)) {
            std::printf("%-27s cannot be loaded here\n", "10-minute pad, 2nd press");
        } else {
            sampler.triggerPad(0);
            LongestPadFrame(sampler, true); // warm-up
            LongestPadFrame(sampler, false);
            std::vector<double> reopen, press, ratio;
            for (int r = 0; r < runs; ++r) {
                const double a = LongestPadFrame(sampler, true);
                const double b = LongestPadFrame(sampler, false);
                reopen.push_back(a);
                press.push_back(b);
                ratio.push_back(a / std::max(b, 1e-3));
            }
            std::printf("%-27s longest frame: reopened at the press %s ms, press alone %s ms, ratio %s\n",
                        "10-minute pad, 2nd press", bench::FormatSummary(bench::Summarise(reopen)).c_str(),
                        bench::FormatSummary(bench::Summarise(press), "%.3f").c_str(),
                        bench::FormatSummary(bench::Summarise(ratio), "%.0f").c_str());
        }
    }
}

void WaveformCacheCase(int runs) {
    {
        LongestCacheFrame(5000); // warm-up
        std::vector<double> large, small, ratio;
        for (int r = 0; r < runs; ++r) {
            const double a = LongestCacheFrame(5000);
            const double b = LongestCacheFrame(50);
            large.push_back(a);
            small.push_back(b);
            ratio.push_back(a / std::max(b, 1e-3));
        }
        std::printf("%-27s longest frame: 5,000 results %s ms, 50 results %s ms, ratio %s\n",
                    "waveform cache lookups", bench::FormatSummary(bench::Summarise(large), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(small), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(ratio)).c_str());
    }
}
