// The longest interface-thread frame while a playlist loads a file: a 2-hour MP3, a FLAC and a file that only the
// FFmpeg fallback reads (WavPack). Two sides in one run: the file opened on the interface thread (the playlist's
// synchronous opening) and opened on the playlist's worker (the program's way, the frame only hands over the
// request and takes the result). A frame is one playlist call or one tick; after a warm-up the sides alternate per
// file within each run. Printed per file: median and range over the runs of each side's longest frame in ms, and of
// the ratio interface-thread / worker; and the 99th percentile of all frames of each side. The process registers
// the program's readers as the program does; the WavPack file is forced to the external FFmpeg fallback, as a file
// that only it reads.
// A 10-minute sampler pad pressed a second time: opened again first (reloadPad: the request, the passes until the
// pad's worker has opened it and the pad is loaded, then the press) against the press alone (the file is looked at
// again on the pad's worker while it rests); the frames are those calls and the passes after the press.
// The waveform cache holding 5,000 results against holding 50: the frames are the interface's lookups of the rows it
// shows while a worker stores new results beside them, each store evicting the least recently used one.
// Run by hand: bench-open-frames [runs] [cache] (default 7 runs, at least 5; "cache" runs the waveform cache case
// alone). Makes its material with ffmpeg under /tmp.

#include "audio/decode/decoder_settings.h"
#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache.h"
#include "audio/sampler/sampler.h"
#include "bench_support.h"
#include "media/containers/decoder_backends.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of the calling thread (ms): a frame's own work, without the time the scheduler gave other processes.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The 99th percentile of frame times (ms), nearest rank.
double Percentile99(std::vector<double> frames) {
    if (frames.empty()) return 0.0;
    std::sort(frames.begin(), frames.end());
    const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(frames.size())));
    return frames[std::min(frames.size(), std::max<size_t>(rank, 1)) - 1];
}

// Loads the file as the frame body would and returns the longest frame (ms) until it is loaded, -1 when it did not
// load; every frame's time goes to `frames`. Frames are wall-clock time; on a busy machine a frame also holds the
// time other processes ran, so the worker side also gives its longest frame in CPU time.
// *cpuLongest: the longest frame in the thread's CPU time.
double LongestFrame(const std::string& path, bool background, std::vector<double>* frames = nullptr,
                    double* cpuLongest = nullptr) {
    Playlist::SetBackgroundOpening(background);
    Playlist pl("bench");
    if (!pl.engine.openWithoutDevice(48000, 2)) {
        std::fprintf(stderr, "bench-open-frames: no engine\n");
        std::exit(1);
    }
    pl.addFile(path);
    auto t0 = Clock::now();
    double c0 = ThreadCpuMs();
    pl.loadTrack(0);
    double longest = Ms(t0, Clock::now());
    double cpu = ThreadCpuMs() - c0;
    if (frames != nullptr) frames->push_back(longest);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!pl.engine.deckLoaded() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t0 = Clock::now();
        c0 = ThreadCpuMs();
        pl.tick(1000.0);
        const double frame = Ms(t0, Clock::now());
        cpu = std::max(cpu, ThreadCpuMs() - c0);
        longest = std::max(longest, frame);
        if (frames != nullptr) frames->push_back(frame);
    }
    if (cpuLongest != nullptr) *cpuLongest = cpu;
    return pl.engine.deckLoaded() ? longest : -1.0;
}

// Passes of update until the pad is loaded (as the frame body runs them), with the audio side reading between;
// every pass is a frame. False when it did not load within a minute.
template <typename Frame> bool PassesUntilLoaded(audio::Sampler& sampler, Frame frame) {
    std::vector<float> block(480 * 2);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!sampler.loaded(0) && Clock::now() < deadline) {
        sampler.read(block.data(), 480);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame([&] { sampler.update(); });
    }
    return sampler.loaded(0);
}

// Presses a played pad again as the frame body would (the press, then passes of update) and returns the longest of
// those frames (ms). reload: the pad's file is opened again first (reloadPad and the passes until it is loaded).
double LongestPadFrame(audio::Sampler& sampler, bool reload, std::vector<double>* frames = nullptr,
                       double* cpuLongest = nullptr) {
    sampler.stopPad(0);
    for (int i = 0; i < 20 && sampler.isPadPlaying(0); ++i) {
        std::vector<float> block(480 * 2);
        sampler.read(block.data(), 480);
        sampler.update();
    }
    double longest = 0.0, cpu = 0.0;
    auto frame = [&](auto&& body) {
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuMs();
        body();
        const double ms = Ms(t0, Clock::now());
        cpu = std::max(cpu, ThreadCpuMs() - c0);
        longest = std::max(longest, ms);
        if (frames != nullptr) frames->push_back(ms);
    };
    if (reload) {
        frame([&] { sampler.reloadPad(0); });
        if (!PassesUntilLoaded(sampler, frame)) {
            std::fprintf(stderr, "bench-open-frames: the pad did not load again\n");
            std::exit(1);
        }
    }
    frame([&] { sampler.triggerPad(0); });
    std::vector<float> block(480 * 2);
    for (int i = 0; i < 20; ++i) {
        sampler.read(block.data(), 480); // the audio side, 10 ms a block
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame([&] { sampler.update(); });
    }
    if (cpuLongest != nullptr) *cpuLongest = cpu;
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
double LongestCacheFrame(int entries, std::vector<double>* frames = nullptr) {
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
        const double ms = Ms(t0, Clock::now());
        longest = std::max(longest, ms);
        if (frames != nullptr) frames->push_back(ms);
    }
    done = true;
    worker.join();
    return longest;
}

} // namespace

void LoadingCases(int runs);
void WaveformCacheCase(int runs);

int main(int argc, char** argv) {
    // As the program does: its own readers, and the external FFmpeg fallback for a file forced to it (the fallback
    // for every file stays off, as it is by default).
    audio::RegisterProgramDecoderBackends();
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
    // Read by the external FFmpeg program alone, as a file no reader of the program's own takes.
    audio::SetExternalDecoderForced(items[2].path, true);
    for (const Item& item : items) {
        // Warm-up: caches and the decoders' first use.
        if (LongestFrame(item.path, false) < 0.0 || LongestFrame(item.path, true) < 0.0) {
            std::printf("%-27s cannot be loaded here (no decoder took it)\n", item.name);
            continue;
        }
        std::vector<double> sync, worker, ratio, syncFrames, workerFrames, workerCpu;
        for (int r = 0; r < runs; ++r) {
            const double a = LongestFrame(item.path, false, &syncFrames);
            double cpu = 0.0;
            const double b = LongestFrame(item.path, true, &workerFrames, &cpu);
            sync.push_back(a);
            worker.push_back(b);
            workerCpu.push_back(cpu);
            ratio.push_back(a / std::max(b, 1e-3));
        }
        std::printf("%-27s longest frame: interface thread %s ms, worker %s ms, ratio %s; p99 of all frames: "
                    "interface thread %.3f ms, worker %.3f ms (%zu frames)\n",
                    item.name, bench::FormatSummary(bench::Summarise(sync)).c_str(),
                    bench::FormatSummary(bench::Summarise(worker), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(ratio), "%.0f").c_str(), Percentile99(syncFrames),
                    Percentile99(workerFrames), workerFrames.size());
        std::printf("%-27s worker side, longest frame in the thread's CPU time: %s ms\n", "",
                    bench::FormatSummary(bench::Summarise(workerCpu), "%.3f").c_str());
    }
    {
        const std::string pad = folder + "/pad.mp3";
        bench::MustRun("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=660:sample_rate=48000:duration=600' "
                       "-ac 2 -c:a libmp3lame -b:a 128k '" + pad + "'");
        audio::Sampler sampler;
        if (!sampler.openWithoutOutput(48000, 2) || !sampler.loadPad(0, pad) ||
            !PassesUntilLoaded(sampler, [](auto&& body) { body(); })) {
            std::printf("%-27s cannot be loaded here\n", "10-minute pad, 2nd press");
        } else {
            sampler.triggerPad(0);
            LongestPadFrame(sampler, true); // warm-up
            LongestPadFrame(sampler, false);
            std::vector<double> reload, press, ratio, reloadFrames, pressFrames, reloadCpu;
            for (int r = 0; r < runs; ++r) {
                double cpu = 0.0;
                const double a = LongestPadFrame(sampler, true, &reloadFrames, &cpu);
                reloadCpu.push_back(cpu);
                const double b = LongestPadFrame(sampler, false, &pressFrames);
                reload.push_back(a);
                press.push_back(b);
                ratio.push_back(a / std::max(b, 1e-3));
            }
            std::printf("%-27s longest frame: reloaded then pressed %s ms, press alone %s ms, ratio %s; p99 of "
                        "all frames: reloaded %.3f ms, press alone %.3f ms\n",
                        "10-minute pad, 2nd press", bench::FormatSummary(bench::Summarise(reload)).c_str(),
                        bench::FormatSummary(bench::Summarise(press), "%.3f").c_str(),
                        bench::FormatSummary(bench::Summarise(ratio), "%.0f").c_str(), Percentile99(reloadFrames),
                        Percentile99(pressFrames));
            std::printf("%-27s reloaded side, longest frame in the thread's CPU time: %s ms\n", "",
                        bench::FormatSummary(bench::Summarise(reloadCpu), "%.3f").c_str());
        }
    }
}

void WaveformCacheCase(int runs) {
    {
        LongestCacheFrame(5000); // warm-up
        std::vector<double> large, small, ratio, largeFrames, smallFrames;
        for (int r = 0; r < runs; ++r) {
            const double a = LongestCacheFrame(5000, &largeFrames);
            const double b = LongestCacheFrame(50, &smallFrames);
            large.push_back(a);
            small.push_back(b);
            ratio.push_back(a / std::max(b, 1e-3));
        }
        std::printf("%-27s longest frame: 5,000 results %s ms, 50 results %s ms, ratio %s; p99 of all frames: "
                    "5,000 results %.3f ms, 50 results %.3f ms\n",
                    "waveform cache lookups", bench::FormatSummary(bench::Summarise(large), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(small), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(ratio)).c_str(), Percentile99(largeFrames),
                    Percentile99(smallFrames));
    }
}
