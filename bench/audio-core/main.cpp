// Sound library benchmark, run by hand:
//   bench-audio-core [SCRATCH_FOLDER]
// 1. Decode time of a 10-minute WAV, FLAC and MP3 file through our decoder against `ffmpeg -i FILE -f null -` on the
//    same file, measured side by side (goal: ours no slower than 1.5x ffmpeg).
// 2. The engine's cost per 512-frame block with 2, 16 and 64 sounds playing (goal: 64 sounds under 5 % of the
//    block's duration on one core).

#include "audio/core/decoder.h"
#include "audio/core/engine.h"
#include "audio/core/sound.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace audio::core;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Best of three: the figures are about the decoder, not about a cold cache.
double TimeOurs(const std::string& path, uint64_t* frames) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        Decoder d;
        DecoderConfig c = DecoderConfigInit(SampleFormat::F32, 0, 0);
        if (d.initFile(path.c_str(), &c) != Result::Success) return -1;
        std::vector<float> buf(16384 * 2);
        uint64_t total = 0, got = 0;
        while (d.readFrames(buf.data(), 16384, &got) == Result::Success)
            total += got;
        best = std::min(best, Seconds(t0, Clock::now()));
        *frames = total;
    }
    return best;
}

double TimeFfmpeg(const std::string& path) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        if (!Shell("ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f null -")) return -1;
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        char tmpl[] = "/tmp/ulvo-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        dir = tmpl;
    }
    std::printf("Generating 10-minute test files in %s ...\n", dir.c_str());
    const std::string source = "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=600\" -f lavfi -i "
                               "\"anoisesrc=color=pink:sample_rate=44100:amplitude=0.1:duration=600\" "
                               "-filter_complex amix=inputs=2,aformat=channel_layouts=stereo";
    struct File {
        const char* name;
        const char* codec;
    } files[] = {
        {"bench.wav", "-c:a pcm_s16le"}, {"bench.flac", "-c:a flac"}, {"bench.mp3", "-c:a libmp3lame -b:a 192k"}};
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        if (access(path.c_str(), R_OK) == 0) continue;
        if (!Shell("ffmpeg -nostdin -y -v error " + source + " " + f.codec + " '" + path + "'")) {
            std::fprintf(stderr, "could not make %s\n", path.c_str());
            return 1;
        }
    }

    std::printf("\nDecode, 10 minutes stereo 44.1 kHz (best of 3, one thread each)\n");
    std::printf("%-6s %12s %12s %8s %s\n", "file", "ours [s]", "ffmpeg [s]", "ratio", "frames");
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        uint64_t frames = 0;
        const double ours = TimeOurs(path, &frames);
        const double ff = TimeFfmpeg(path);
        std::printf("%-6s %12.3f %12.3f %7.2fx %llu%s\n", f.name + 6, ours, ff, ff > 0 ? ours / ff : 0.0,
                    static_cast<unsigned long long>(frames), ours > 1.5 * ff ? "  (over the 1.5x goal)" : "");
    }

    const std::string clip = dir + "/clip.wav";
    if (!Shell("ffmpeg -nostdin -y -v error -f lavfi -i \"sine=frequency=330:sample_rate=44100:duration=10\" -ac 2 '" +
               clip + "'"))
        return 1;
    // Two cases: sounds through the engine's own resource manager (decoded to the engine's rate at load, as a
    // sampler of short clips would use it), and sounds through a manager that keeps the file's 44.1 kHz, so the
    // engine resamples every block.
    for (const bool resampled : {false, true}) {
        std::printf("\nEngine mix, 48 kHz stereo, 512-frame blocks, looping 44.1 kHz clips decoded in memory, %s\n",
                    resampled ? "resampled while mixing" : "converted at load");
        std::printf("%-7s %14s %14s\n", "sounds", "per block [us]", "of block [%]");
        for (const int count : {2, 16, 64}) {
            ResourceManager keepRate;
            if (keepRate.init(ResourceManagerConfigInit()) != Result::Success) return 1;
            Engine engine;
            EngineConfig c = EngineConfigInit();
            c.noDevice = true;
            c.channels = 2;
            c.sampleRate = 48000;
            if (resampled) c.resourceManager = &keepRate;
            if (engine.init(c) != Result::Success) return 1;
            std::vector<std::unique_ptr<Sound>> sounds;
            for (int i = 0; i < count; ++i) {
                auto s = std::make_unique<Sound>();
                if (s->initFromFile(&engine, clip.c_str(), SoundFlagDecode | SoundFlagLooping) != Result::Success)
                    return 1;
                s->setVolume(0.01f);
                s->seekToPcmFrame(static_cast<uint64_t>(i) * 1000);
                s->start();
                sounds.push_back(std::move(s));
            }
            std::vector<float> out(512 * 2);
            for (int i = 0; i < 200; ++i)
                engine.readPcmFrames(out.data(), 512, nullptr); // warm up
            const int blocks = 4000;
            const auto t0 = Clock::now();
            for (int i = 0; i < blocks; ++i)
                engine.readPcmFrames(out.data(), 512, nullptr);
            const double perBlock = Seconds(t0, Clock::now()) / blocks;
            std::printf("%-7d %14.1f %13.2f%%%s\n", count, perBlock * 1e6, 100.0 * perBlock / (512.0 / 48000.0),
                        count == 64 && perBlock > 0.05 * 512.0 / 48000.0 ? "  (over the 5 % goal)" : "");
            for (auto& s : sounds)
                s->uninit();
        }
    }
    return 0;
}
