// Decodes one AC-3 stream with the program's own decoder and with the system
// decoder (libavcodec) and prints the median times of both and their ratio.
// Both decoders are warmed up first; then they run alternately (own first in
// even rounds, libavcodec first in odd ones), so that a busy machine or a
// frequency change hurts both alike.
//
// Usage: bench_ac3_decode [--runs N] [--seconds S] [--processes ULVO_DECODE] [file.ac3]
//   default: 7 runs over a 5.1 stream at 448 kbit/s of 600 s generated with
//   ffmpeg into a temporary folder. --processes also times whole processes:
//   the given ulvo-decode on the file against `ffmpeg -i file` into a WAV.
#include "audio/decode/ac3_decoder.h"
#include "platform/media/audio_decoder_transform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double Seconds(const std::function<void()>& work) {
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Comparison {
    double a = 0, b = 0;            // median times
    double ratio = 0;               // median of the per-round ratios a / b
    double lowest = 0, highest = 0; // spread of the per-round ratios
};

// Warm-up of both, then `runs` alternating rounds. The per-round ratio pairs
// two runs made next to each other, so a load that changes slowly on a shared
// machine cancels out of it.
Comparison Compare(int runs, const std::function<void()>& a, const std::function<void()>& b) {
    a();
    b();
    std::vector<double> ta, tb, ratios;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            ta.push_back(Seconds(a));
            tb.push_back(Seconds(b));
        } else {
            tb.push_back(Seconds(b));
            ta.push_back(Seconds(a));
        }
        ratios.push_back(ta.back() / tb.back());
    }
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    return {Median(ta), Median(tb), Median(ratios), *lowest, *highest};
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    double generateSeconds = 600;
    std::string path, ulvoDecode;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(5, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            generateSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (std::strcmp(argv[i], "--processes") == 0 && i + 1 < argc) {
            ulvoDecode = argv[++i];
        } else {
            path = argv[i];
        }
    }
    const std::filesystem::path temp =
        std::filesystem::temp_directory_path() / ("ulvo-bench-ac3-" + std::to_string(getpid()));
    std::filesystem::create_directories(temp);
    if (path.empty()) {
        path = (temp / "long.ac3").string();
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.3*sin(2*PI*440*t)|"
                              "0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*50*t)|0.2*random(0)|"
                              "0.2*random(1)':s=48000:d=" +
                              std::to_string(generateSeconds) + ":c=5.1(side)\" -c:a ac3 -b:a 448k " + path;
        std::printf("generating %s ...\n", path.c_str());
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }
    const std::string bytes = ReadWhole(path);
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t pos = 0; pos + 8 <= bytes.size();) {
        io::BitReader r(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos);
        audio::Ac3FrameHeader h;
        if (!audio::ParseAc3Header(r, h)) break;
        frames.emplace_back(pos, static_cast<size_t>(h.frameSize));
        pos += static_cast<size_t>(h.frameSize);
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());

    static audio::Ac3Decoder own; // large record: off the stack
    audio::MfAudioDecoder system;
    if (!system.open(audio::kMfAc3, 6, 48000, {})) {
        std::fprintf(stderr, "system AC-3 decoder not available\n");
        return 1;
    }
    double sink = 0;
    std::vector<float> out;
    auto decodeOwn = [&] {
        own.reset();
        for (const auto& [at, size] : frames)
            if (own.decodeFrame(data + at, size)) sink += own.output()[0];
    };
    auto decodeSystem = [&] {
        for (const auto& [at, size] : frames) {
            out.clear();
            if (system.decode(data + at, size, out)) sink += out[0];
        }
    };
    const Comparison c = Compare(runs, decodeOwn, decodeSystem);
    const double ownSeconds = c.a, systemSeconds = c.b;
    const double audioSeconds = static_cast<double>(frames.size()) * 1536.0 / own.sampleRate();
    std::printf("%zu frames, %.1f s of audio (%d channels out), median of %d runs after a warm-up\n", frames.size(),
                audioSeconds, own.outputChannels(), runs);
    std::printf("own decoder:       %.3f s (%.0fx real time)\n", ownSeconds, audioSeconds / ownSeconds);
    std::printf("libavcodec:        %.3f s (%.0fx real time)\n", systemSeconds, audioSeconds / systemSeconds);
    std::printf("own / libavcodec:  %.2f (median of the per-round ratios, spread %.2f to %.2f)\n", c.ratio, c.lowest,
                c.highest);

    if (!ulvoDecode.empty()) {
        const std::string wav = (temp / "out.wav").string();
        const std::string ownCommand = ulvoDecode + " " + path + " " + wav + " > /dev/null";
        const std::string ffmpegCommand = "ffmpeg -nostdin -loglevel error -y -i " + path + " -c:a pcm_f32le " + wav;
        auto runOwn = [&] {
            if (std::system(ownCommand.c_str()) != 0) std::fprintf(stderr, "ulvo-decode failed\n");
        };
        auto runFfmpeg = [&] {
            if (std::system(ffmpegCommand.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
        };
        const Comparison p = Compare(runs, runOwn, runFfmpeg);
        std::printf("whole processes:   ulvo-decode %.3f s, ffmpeg %.3f s, ratio %.2f (spread %.2f to %.2f)\n", p.a,
                    p.b, p.ratio, p.lowest, p.highest);
    }
    std::printf("(checksum %g)\n", sink);
    std::filesystem::remove_all(temp);
    return 0;
}
