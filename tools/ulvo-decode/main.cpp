// ulvo-decode IN OUT.wav [--channels N] [--rate R] [--seek SECONDS] [--duration SECONDS] [--stall-ms MS]
// Decodes any file through the program's decoder (the program's own readers in their trial order, then the
// built-ins) into a 32-bit float WAV file and prints one line: back-end, format, channels, rate, the length in
// frames written and which decoder served the file (decoder=own:READER, libavcodec, ffmpeg, libmpg123, libsndfile). Raw
// .ac3 files open through their reader like any other file; http(s) addresses and HLS playlists open through the
// program's byte sources like files. --duration stops after that much audio (a live stream never ends by itself). A
// source that fails on the way (a network failure after its reconnects) ends the run with exit status 1 and the
// source's error text; the frames decoded up to then stay in OUT. An internet-radio station's address (an http(s)
// answer with ICY headers or without an end) is played like the program plays it, in its own channels and rate; the
// back-end is then "radio". A station that cannot be opened exits with status 1 and the reason. Every failure is
// printed on stderr before the exit, naming what failed (the server's answer, a refused connection, TLS, a stall, a
// cut), with secrets in addresses redacted. --stall-ms sets how long a network read may wait for bytes and makes the
// pauses between reconnects a thousand times shorter (for tests of failing servers). A file or station whose damage
// was played over (frames muted, spans passed over as silence or skipped) still succeeds, and a line on stderr says
// how much was damaged ("N frames lost" at the stream's rate); one where nothing after the damage decodes, well before
// its stated length, fails like a failed source, after the same line.

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/decoder.h"
#include "audio/core/vfs.h"
#include "audio/decode/open_byte_source.h"
#include "audio/decode/radio_stream.h"
#include "media/containers/decoder_backends.h"
#include "net/failure_text.h"
#include "net/hls_registry.h"
#include "net/http_connection.h"
#include "net/http_open.h"
#include "net/radio/radio_resolver.h"
#include "platform/secret_redact.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sndfile.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every message names the input, which may be an address with a token: it goes out redacted.
void Fail(const std::string& text) {
    std::fprintf(stderr, "ulvo-decode: %s\n", platform::RedactSecrets(text).c_str());
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ulvo-decode IN OUT.wav [--channels N] [--rate R] [--seek SECONDS] [--duration SECONDS] "
                 "[--stall-ms MS]\n");
    return 2;
}

bool ParseNumber(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0' && *out >= 0;
}

// Writes a station's audio as the player hears it (without the silence that bridges its gaps).
int DecodeRadio(const char* in, const char* out, double duration) {
    // Its decoding starts with the open and runs ahead of what is written here.
    const uint64_t mutedBefore = audio::core::MutedDamagedFrames();
    const uint64_t lostBefore = audio::core::LostDamagedFrames();
    RadioStream stream;
    if (!stream.open(in)) {
        Fail(std::string(in) + ": " + stream.lastError());
        return 1;
    }
    SF_INFO info{};
    info.channels = static_cast<int>(stream.channels());
    info.samplerate = static_cast<int>(stream.sampleRate());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(out, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "ulvo-decode: %s: %s\n", out, sf_strerror(nullptr));
        return 1;
    }
    const uint64_t limit = duration > 0 ? static_cast<uint64_t>(duration * stream.sampleRate()) : ~uint64_t{0};
    std::vector<float> buffer(4096 * stream.channels());
    uint64_t total = 0;
    while (total < limit) {
        const uint64_t got = stream.readAvailable(buffer.data(), std::min<uint64_t>(4096, limit - total));
        if (got == 0) {
            if (stream.stopped()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        sf_writef_float(file, buffer.data(), static_cast<sf_count_t>(got));
        total += got;
    }
    sf_close(file);
    const uint64_t muted = audio::core::MutedDamagedFrames() - mutedBefore;
    const uint64_t lost = audio::core::LostDamagedFrames() - lostBefore;
    if (muted > 0 || lost > 0)
        Fail(std::string(in) + ": damaged: " + std::to_string(lost) + " frames lost, " + std::to_string(muted) +
             " damaged frames muted");
    std::printf("backend=radio format=f32 channels=%u rate=%u frames=%llu\n", stream.channels(), stream.sampleRate(),
                static_cast<unsigned long long>(total));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace audio::core;
    if (argc < 3) return Usage();
    const char* in = argv[1];
    const char* out = argv[2];
    double channels = 0, rate = 0, seek = 0, duration = -1, stallMs = -1;
    for (int i = 3; i < argc; ++i) {
        double* target = nullptr;
        if (std::strcmp(argv[i], "--channels") == 0) target = &channels;
        if (std::strcmp(argv[i], "--rate") == 0) target = &rate;
        if (std::strcmp(argv[i], "--seek") == 0) target = &seek;
        if (std::strcmp(argv[i], "--duration") == 0) target = &duration;
        if (std::strcmp(argv[i], "--stall-ms") == 0) target = &stallMs;
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[i + 1], target)) return Usage();
        ++i;
    }
    if (channels > MaxChannels || rate > 768000) return Usage();
    if (stallMs > 0) net::SetHttpSourceTimingsForTesting({static_cast<int64_t>(stallMs), 1000});

    // A station has no length to seek in; it plays in its own format.
    if (net::IsValidHttpUrl(in) && !net::IsHlsUrl(in) && net::LooksLikeRadioStation(in)) {
        if (channels > 0 || rate > 0 || seek > 0) return Usage();
        return DecodeRadio(in, out, duration);
    }

    audio::RegisterProgramDecoderBackends();
    const net::ParkedHlsSessionsReleaser hlsSessions; // goes after the decoder
    DecoderConfig config = DecoderConfigWithRegisteredBackends(SampleFormat::F32, static_cast<uint32_t>(channels),
                                                               static_cast<uint32_t>(rate));
    Decoder decoder;
    const Result r = audio::OpenDecoderForPath(decoder, in, config);
    if (r != Result::Success) {
        // For an address the network's fault is named rather than the format's.
        const std::string network = io::NetworkFailureOf(in);
        const std::string refusal = r == Result::NoBackend ? audio::FfmpegOnlyRefusal(in) : std::string();
        Fail(std::string(in) + ": " +
             (!network.empty()   ? network
              : !refusal.empty() ? refusal
                                 : std::string(ResultDescription(r))));
        return 1;
    }
    SampleFormat format;
    uint32_t outChannels = 0, outRate = 0;
    decoder.getDataFormat(&format, &outChannels, &outRate);
    audio::core::ClearReadFailure();
    if (seek > 0) {
        const Result s = decoder.seekToFrame(static_cast<uint64_t>(std::llround(seek * outRate)));
        if (s != Result::Success) {
            const std::string why = audio::core::LastReadFailure();
            Fail(std::string("seek failed: ") +
                 (why.empty() ? std::string(ResultDescription(s)) : net::DescribeSourceFailure(why)));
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
    // Without a PEAK chunk: finding each channel's peak would be one more pass over every sample written.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const uint64_t mutedBefore = MutedDamagedFrames();
    const uint64_t lostBefore = LostDamagedFrames();
    constexpr uint64_t kChunk = 16384;
    const uint64_t limit = duration >= 0 ? static_cast<uint64_t>(duration * outRate + 0.5) : ~uint64_t{0};
    std::vector<float> buffer(kChunk * outChannels);
    uint64_t total = 0;
    bool failed = false;
    Result readError = Result::Success;
    while (total < limit) {
        uint64_t got = 0;
        const Result rr = decoder.readFrames(buffer.data(), std::min(kChunk, limit - total), &got);
        if (got > 0 &&
            sf_writef_float(file, buffer.data(), static_cast<sf_count_t>(got)) != static_cast<sf_count_t>(got)) {
            failed = true;
            break;
        }
        total += got;
        if (rr == Result::Success) continue;
        if (rr == Result::Busy) {
            // A stream whose next bytes are still on their way (a segment being fetched again).
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (rr != Result::AtEnd) readError = rr;
        break;
    }
    sf_close(file);
    if (failed) {
        std::fprintf(stderr, "ulvo-decode: writing %s failed\n", out);
        return 1;
    }
    // Damage that was played over (muted frames, spans passed over as silence or lost) is named, also when the run
    // failed.
    const uint64_t muted = MutedDamagedFrames() - mutedBefore;
    const uint64_t lost = LostDamagedFrames() - lostBefore;
    // A reader may meet damage whose length it cannot tell (0 frames lost): the decoder still knows it met damage.
    if (muted > 0 || lost > 0 || decoder.metDamage())
        Fail(std::string(in) + ": damaged: " + std::to_string(lost) + " frames lost, " + std::to_string(muted) +
             " damaged frames muted");
    if (readError != Result::Success) {
        const std::string why = audio::core::LastReadFailure();
        Fail(std::string(in) + ": " +
             (why.empty() ? std::string(ResultDescription(readError)) : net::DescribeSourceFailure(why)) + " after " +
             std::to_string(total) + " frames");
        return 1;
    }
    std::printf("backend=%s format=%s channels=%u rate=%u frames=%llu decoder=%s\n", decoder.backendName(),
                SampleFormatName(format), outChannels, outRate, static_cast<unsigned long long>(total),
                audio::DecoderServingName(decoder));
    return 0;
}
