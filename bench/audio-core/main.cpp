// Sound library benchmark, run by hand:
//   bench-audio-core [--runs N] [SCRATCH_FOLDER]
// 1. Decoding a 10-minute WAV, FLAC and MP3 file to 32-bit float: our decoder against FFmpeg, both as whole
//    single-threaded processes doing the same work (open the file, decode every frame to f32, throw it away), run
//    in alternation after a warm-up. Printed: each side's CPU seconds and the ratio ours/FFmpeg of each pair,
//    median and range of N runs (goal: ratio at most 1.5). A row for a 0.1 s file shows what starting each process
//    costs by itself.
// 2. The engine's cost per 256-frame block with 2, 16 and 64 sounds playing, in-process, the three cases in turn
//    within each run: the mixing thread's processor time per block as a share of the block's duration (goal: 64
//    sounds under 5 % on one core).
//   bench-audio-core --mix-only [--runs N] [SCRATCH_FOLDER]   (part 2 alone)
//   bench-audio-core --decode FILE   (the worker of part 1: decodes FILE with our decoder)

#include "audio/core/decoder.h"
#include "audio/core/engine.h"
#include "audio/core/sound.h"
#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace audio::core;
using Clock = std::chrono::steady_clock;

namespace {

int DecodeWorker(const char* path) {
    Decoder d;
    DecoderConfig c = DecoderConfigInit(SampleFormat::F32, 0, 0);
    if (d.initFile(path, &c) != Result::Success) return 1;
    std::vector<float> buf(16384 * 8);
    uint64_t total = 0, got = 0;
    while (d.readFrames(buf.data(), 16384, &got) == Result::Success && got > 0)
        total += got;
    return total > 0 ? 0 : 1;
}

// The mixing thread's own processor time: what other processes on a busy machine take is not counted.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<std::string> FfmpegDecode(const std::string& path) {
    return {"ffmpeg", "-nostdin", "-v",   "error",     "-threads", "1",    "-i", path,
            "-map",   "0:a",      "-c:a", "pcm_f32le", "-f",       "null", "-"};
}

void DecodeComparison(const std::string& dir, int runs) {
    std::printf("Generating 10-minute test files in %s ...\n", dir.c_str());
    const std::string source = "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=600\" -f lavfi -i "
                               "\"anoisesrc=color=pink:sample_rate=44100:amplitude=0.1:duration=600\" "
                               "-filter_complex amix=inputs=2,aformat=channel_layouts=stereo";
    struct File {
        const char* label;
        const char* name;
        const char* codec;
    } files[] = {{"start-up", "short.wav", "-c:a pcm_s16le -t 0.1"},
                 {"wav", "bench.wav", "-c:a pcm_s16le"},
                 {"flac", "bench.flac", "-c:a flac"},
                 {"mp3", "bench.mp3", "-c:a libmp3lame -b:a 192k"}};
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        if (access(path.c_str(), R_OK) == 0) continue;
        bench::MustRun("ffmpeg -nostdin -y -v error " + source + " " + f.codec + " '" + path + "'");
    }

    const std::string self = bench::SelfPath();
    std::printf("\nDecode to f32, 10 minutes stereo 44.1 kHz: whole processes, one thread each, alternated,\n"
                "%d runs after a warm-up; CPU seconds and ratio ours/FFmpeg: median (min-max)\n",
                runs);
    std::printf("%-9s %-22s %-22s %s\n", "file", "ours [s]", "ffmpeg [s]", "ratio");
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        const bench::PairResult r = bench::ComparePair({self, "--decode", path}, FfmpegDecode(path), runs);
        const bench::Summary ratio = bench::Summarise(r.ratio);
        std::printf("%-9s %-22s %-22s %s%s\n", f.label, bench::FormatSummary(bench::Summarise(r.cpuA), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(r.cpuB), "%.3f").c_str(), bench::FormatSummary(ratio).c_str(),
                    std::strcmp(f.label, "start-up") != 0 && ratio.median > 1.5 ? "  (over the 1.5x goal)" : "");
    }
}

int MixCost(const std::string& dir, int runs) {
    const std::string clip = dir + "/clip.wav";
    bench::MustRun("ffmpeg -nostdin -y -v error -f lavfi -i \"sine=frequency=330:sample_rate=44100:duration=10\" "
                   "-ac 2 '" +
                   clip + "'");
    // Two cases: sounds through the engine's own resource manager (decoded to the engine's rate at load, as a
    // sampler of short clips would use it), and sounds through a manager that keeps the file's 44.1 kHz, so the
    // engine resamples every block.
    const int counts[] = {2, 16, 64};
    constexpr uint64_t kBlock = 256;
    const double blockSeconds = static_cast<double>(kBlock) / 48000.0;
    for (const bool resampled : {false, true}) {
        struct Case {
            ResourceManager keepRate;
            Engine engine;
            std::vector<std::unique_ptr<Sound>> sounds;
            std::vector<double> share;
        };
        std::vector<std::unique_ptr<Case>> cases;
        for (const int count : counts) {
            auto c = std::make_unique<Case>();
            if (c->keepRate.init(ResourceManagerConfigInit()) != Result::Success) return 1;
            EngineConfig ec = EngineConfigInit();
            ec.noDevice = true;
            ec.channels = 2;
            ec.sampleRate = 48000;
            if (resampled) ec.resourceManager = &c->keepRate;
            if (c->engine.init(ec) != Result::Success) return 1;
            for (int i = 0; i < count; ++i) {
                auto s = std::make_unique<Sound>();
                if (s->initFromFile(&c->engine, clip.c_str(), SoundFlagDecode | SoundFlagLooping) != Result::Success)
                    return 1;
                s->setVolume(0.01f);
                s->seekToPcmFrame(static_cast<uint64_t>(i) * 1000);
                s->start();
                c->sounds.push_back(std::move(s));
            }
            cases.push_back(std::move(c));
        }
        std::vector<float> out(kBlock * 2);
        for (auto& c : cases) // warm up
            for (int i = 0; i < 200; ++i)
                c->engine.readPcmFrames(out.data(), kBlock, nullptr);
        const int blocks = 1000;
        for (int run = 0; run < runs; ++run) {
            for (auto& c : cases) {
                const double t0 = ThreadCpuSeconds();
                for (int i = 0; i < blocks; ++i)
                    c->engine.readPcmFrames(out.data(), kBlock, nullptr);
                const double perBlock = (ThreadCpuSeconds() - t0) / blocks;
                c->share.push_back(100.0 * perBlock / blockSeconds);
            }
        }
        std::printf("\nEngine mix, 48 kHz stereo, 256-frame blocks, looping 44.1 kHz clips decoded in memory, %s;\n"
                    "processor time as a share of the block's duration, %d runs of %d blocks: median (min-max)\n",
                    resampled ? "resampled while mixing" : "converted at load", runs, blocks);
        std::printf("%-7s %s\n", "sounds", "of block [%]");
        for (size_t k = 0; k < cases.size(); ++k) {
            const bench::Summary s = bench::Summarise(cases[k]->share);
            std::printf("%-7d %s%s\n", counts[k], bench::FormatSummary(s, "%.2f").c_str(),
                        counts[k] == 64 && s.median > 5.0 ? "  (over the 5 % goal)" : "");
        }
        for (auto& c : cases)
            for (auto& s : c->sounds)
                s->uninit();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return DecodeWorker(argv[2]);
    int runs = 5;
    bool mixOnly = false;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mix-only") == 0)
            mixOnly = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(5, std::atoi(argv[++i]));
        else
            dir = argv[i];
    }
    if (dir.empty())
        dir = bench::MakeScratchFolder("ulvo-bench");
    else
        mkdir(dir.c_str(), 0755); // an existing folder is fine: files already made there are reused
    if (!mixOnly) DecodeComparison(dir, runs);
    return MixCost(dir, runs);
}

