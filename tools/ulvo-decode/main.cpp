// ulvo-decode IN OUT.wav [--channels N] [--rate R] [--seek SECONDS]
// ulvo-decode --raw-ac3 IN.ac3 OUT.wav [--seek SECONDS]
// Decodes any file through the program's decoder (with the registered custom back-ends, then the built-ins) into a
// 32-bit float WAV file and prints one line: back-end, format, channels, rate and the length in frames written.
// --raw-ac3 decodes a raw AC-3 stream with the program's own AC-3 decoder instead (damaged frames are skipped and
// counted; the stream keeps its own channels and rate).

#include "audio/core/decoder.h"
#include "audio/decode/ac3_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ulvo-decode IN OUT.wav [--channels N] [--rate R] [--seek SECONDS]\n"
                         "       ulvo-decode --raw-ac3 IN.ac3 OUT.wav [--seek SECONDS]\n");
    return 2;
}

bool ParseNumber(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0' && *out >= 0;
}

// Decodes a raw AC-3 file frame by frame into a float WAV file.
int DecodeRawAc3(const char* in, const char* out, double seekSeconds) {
    FILE* input = std::fopen(in, "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "ulvo-decode: %s: cannot open\n", in);
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), input)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(input);

    static audio::Ac3Decoder decoder; // large record: keep it off the stack
    SNDFILE* file = nullptr;
    int channels = 0, rate = 0;
    uint64_t total = 0, skipFrames = 0, failed = 0;
    bool writeFailed = false;
    size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        const int64_t sync = audio::FindAc3Sync(bytes.data() + pos, bytes.size() - pos);
        if (sync < 0) break;
        pos += static_cast<size_t>(sync);
        const int n = decoder.decodeFrame(bytes.data() + pos, bytes.size() - pos);
        if (n == 0) {
            ++failed;
            pos += 2;
            continue;
        }
        pos += static_cast<size_t>(decoder.header().frameSize);
        if (file == nullptr) {
            channels = decoder.outputChannels();
            rate = decoder.sampleRate();
            skipFrames = static_cast<uint64_t>(seekSeconds * rate);
            SF_INFO info{};
            info.channels = channels;
            info.samplerate = rate;
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            file = sf_open(out, SFM_WRITE, &info);
            if (file == nullptr) {
                std::fprintf(stderr, "ulvo-decode: %s: %s\n", out, sf_strerror(nullptr));
                return 1;
            }
        }
        if (decoder.outputChannels() != channels || decoder.sampleRate() != rate) {
            ++failed; // a layout change mid-file cannot go into one WAV file
            continue;
        }
        uint64_t first = 0;
        if (skipFrames > 0) {
            first = skipFrames < static_cast<uint64_t>(n) ? skipFrames : static_cast<uint64_t>(n);
            skipFrames -= first;
        }
        const sf_count_t count = static_cast<sf_count_t>(static_cast<uint64_t>(n) - first);
        if (count > 0 &&
            sf_writef_float(file, decoder.output() + first * static_cast<uint64_t>(channels), count) != count) {
            writeFailed = true;
            break;
        }
        total += static_cast<uint64_t>(count);
    }
    if (file == nullptr) {
        std::fprintf(stderr, "ulvo-decode: %s: no AC-3 frame decoded\n", in);
        return 1;
    }
    sf_close(file);
    if (writeFailed) {
        std::fprintf(stderr, "ulvo-decode: writing %s failed\n", out);
        return 1;
    }
    std::printf("backend=ac3 format=f32 channels=%d rate=%d frames=%llu skipped=%llu\n", channels, rate,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(failed));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace audio::core;
    if (argc >= 2 && std::strcmp(argv[1], "--raw-ac3") == 0) {
        if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--seek") == 0)) return Usage();
        double seek = 0;
        if (argc == 6 && !ParseNumber(argv[5], &seek)) return Usage();
        return DecodeRawAc3(argv[2], argv[3], seek);
    }
    if (argc < 3) return Usage();
    const char* in = argv[1];
    const char* out = argv[2];
    double channels = 0, rate = 0, seek = 0;
    for (int i = 3; i < argc; ++i) {
        double* target = nullptr;
        if (std::strcmp(argv[i], "--channels") == 0) target = &channels;
        if (std::strcmp(argv[i], "--rate") == 0) target = &rate;
        if (std::strcmp(argv[i], "--seek") == 0) target = &seek;
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[i + 1], target)) return Usage();
        ++i;
    }
    if (channels > MaxChannels || rate > 768000) return Usage();

    DecoderConfig config = DecoderConfigWithRegisteredBackends(SampleFormat::F32, static_cast<uint32_t>(channels),
                                                               static_cast<uint32_t>(rate));
    Decoder decoder;
    const Result r = decoder.initFile(in, &config);
    if (r != Result::Success) {
        std::fprintf(stderr, "ulvo-decode: %s: %s\n", in, ResultDescription(r));
        return 1;
    }
    SampleFormat format;
    uint32_t outChannels = 0, outRate = 0;
    decoder.getDataFormat(&format, &outChannels, &outRate);
    if (seek > 0) {
        const Result s = decoder.seekToFrame(static_cast<uint64_t>(seek * outRate));
        if (s != Result::Success) {
            std::fprintf(stderr, "ulvo-decode: seek failed: %s\n", ResultDescription(s));
            return 1;
        }
    }
    SF_INFO info{};
    info.channels = static_cast<int>(outChannels);
    info.samplerate = static_cast<int>(outRate);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(out, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "ulvo-decode: %s: %s\n", out, sf_strerror(nullptr));
        return 1;
    }
    constexpr uint64_t kChunk = 16384;
    std::vector<float> buffer(kChunk * outChannels);
    uint64_t total = 0;
    bool failed = false;
    for (;;) {
        uint64_t got = 0;
        const Result rr = decoder.readFrames(buffer.data(), kChunk, &got);
        if (got > 0 &&
            sf_writef_float(file, buffer.data(), static_cast<sf_count_t>(got)) != static_cast<sf_count_t>(got)) {
            failed = true;
            break;
        }
        total += got;
        if (rr != Result::Success) break;
    }
    sf_close(file);
    if (failed) {
        std::fprintf(stderr, "ulvo-decode: writing %s failed\n", out);
        return 1;
    }
    std::printf("backend=%s format=%s channels=%u rate=%u frames=%llu\n", decoder.backendName(),
                SampleFormatName(format), outChannels, outRate, static_cast<unsigned long long>(total));
    return 0;
}
