// Decodes one AC-3 stream with the program's own decoder and with the system
// decoder (libavcodec) in the same run and prints both times and their ratio.
// Usage: bench_ac3_decode [file.ac3]   (default: a 10-minute 5.1 stream at
// 448 kbit/s generated with ffmpeg into a temporary folder)
#include "audio/decode/ac3_decoder.h"
#include "platform/media/audio_decoder_transform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

int main(int argc, char** argv) {
    std::string path;
    std::filesystem::path temp;
    if (argc > 1) {
        path = argv[1];
    } else {
        temp = std::filesystem::temp_directory_path() / ("ulvo-bench-ac3-" + std::to_string(getpid()));
        std::filesystem::create_directories(temp);
        path = (temp / "long.ac3").string();
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.3*sin(2*PI*440*t)|"
                              "0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*50*t)|0.2*random(0)|"
                              "0.2*random(1)':s=48000:d=600:c=5.1(side)\" -c:a ac3 -b:a 448k " +
                              path;
        std::printf("generating %s ...\n", path.c_str());
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }
    const std::string bytes = ReadWhole(path);
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t pos = 0; pos + 8 <= bytes.size();) {
        audio::BitReader r(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos);
        audio::Ac3FrameHeader h;
        if (!audio::ParseAc3Header(r, h)) break;
        frames.emplace_back(pos, static_cast<size_t>(h.frameSize));
        pos += static_cast<size_t>(h.frameSize);
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    using Clock = std::chrono::steady_clock;

    audio::Ac3Decoder own;
    double sink = 0;
    auto t0 = Clock::now();
    for (const auto& [at, size] : frames) {
        if (own.decodeFrame(data + at, size)) sink += own.output()[0];
    }
    const double ownSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    audio::MfAudioDecoder system;
    if (!system.open(audio::kMfAc3, 6, 48000, {})) {
        std::fprintf(stderr, "system AC-3 decoder not available\n");
        return 1;
    }
    std::vector<float> out;
    t0 = Clock::now();
    for (const auto& [at, size] : frames) {
        out.clear();
        if (system.decode(data + at, size, out)) sink += out[0];
    }
    const double systemSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    const double audioSeconds = static_cast<double>(frames.size()) * 1536.0 / own.sampleRate();
    std::printf("%zu frames, %.1f s of audio (%d channels out)\n", frames.size(), audioSeconds, own.outputChannels());
    std::printf("own decoder:       %.3f s (%.0fx real time)\n", ownSeconds, audioSeconds / ownSeconds);
    std::printf("libavcodec:        %.3f s (%.0fx real time)\n", systemSeconds, audioSeconds / systemSeconds);
    std::printf("own / libavcodec:  %.2f\n", ownSeconds / systemSeconds);
    std::printf("(checksum %g)\n", sink);
    if (!temp.empty()) std::filesystem::remove_all(temp);
    return 0;
}
