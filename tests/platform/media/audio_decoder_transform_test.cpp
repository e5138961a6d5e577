/*
 * Runs the system audio decoder wrapper on streams that ffmpeg encodes from a synthetic tone, so
 * the tests need ffmpeg with the encoders they name. Generate writes a stream to a temporary
 * folder and returns its bytes, Feed pushes them through an opened decoder in packets and gathers
 * interleaved float samples, and Rms measures the level that comes out. Other checks compare two
 * decoding routes sample by sample, or give the decoder hand-made PCM, junk and invalid arguments.
 * A decoder must be opened before it decodes, and what it reports about its format is read after
 * decoding.
 */
#include "audio/decode/ac3_decoder.h"
#include "audio/decode/stream_probe.h"
#include "platform/media/audio_decoder_transform.h"
#include "support/temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using audio::MfAudioDecoder;
using testsupport::TempDir;

// True only when the command exits with status zero. The flag -nostdin keeps ffmpeg from waiting
// for input during a test run, and -y lets it overwrite an existing file without asking.
bool Ffmpeg(const std::string& arguments) {
    return testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments) == 0;
}

// Builds one expression per channel, joined by "|", since aevalsrc takes its channel count from
// the number of expressions. The double quotes are for the shell, the single ones for ffmpeg's
// filter parser. The peak of 0.5 gives the RMS of about 0.354 that tests expect.
std::string Tone(int channels, int rate, double seconds) {
    std::string expr;
    for (int ch = 0; ch < channels; ++ch)
        expr += (ch ? "|" : "") + std::string("0.5*sin(2*PI*1000*t)");
    return "-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" ";
}

// A failed ffmpeg run is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value; the caller then carries on with whatever was read.
std::string Generate(const TempDir& dir, const std::string& name, int channels, int rate, const std::string& options,
                     double seconds = 1.0) {
    const auto path = dir / name;
    EXPECT_TRUE(Ffmpeg(Tone(channels, rate, seconds) + options + " " + path.string()));
    return testsupport::ReadFile(path);
}

// Feeds a byte string in packets of the given size; counts packets that gave output.
std::vector<float> Feed(MfAudioDecoder& d, const std::string& bytes, size_t packet, int* producing = nullptr) {
    // Decoding appends to this vector, so it collects the whole stream. A false return is not an
    // error here: a packet may hold only part of a frame. The packet size must not be zero, or the
    // loop would not advance.
    std::vector<float> out;
    int count = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += packet) {
        size_t n = std::min(packet, bytes.size() - pos);
        if (d.decode(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, n, out)) ++count;
    }
    if (producing) *producing = count;
    return out;
}

// RMS of the middle of channel ch.
double Rms(const std::vector<float>& samples, int channels, int ch) {
    // Only the middle half is measured, which keeps encoder delay and the edges of the tone out.
    // For 44100 frames that is 11025 up to 33075, exactly 500 periods of 1000 Hz. Empty input
    // gives 0.
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    double sum = 0;
    size_t n = 0;
    for (size_t i = frames / 4; i < frames * 3 / 4; ++i, ++n) {
        double v = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        sum += v * v;
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

struct CodecCase {
    const char* name;
    int32_t codec;
    int channels;
    int rate;
    const char* options;
    size_t packet; // bytes per decode call
};

// Framed streams fed in arbitrary pieces decode to the tone at the right level.
TEST(SystemAudioDecoder, FramedStreamsInArbitraryPackets) {
    // Packet sizes are deliberately unrelated to frame sizes. An AC-3 frame at 448 kbit/s and 48
    // kHz is 1792 bytes, so 4096 bytes hold two and part of a third, while 100 bytes are a small
    // part of an E-AC-3 frame. The MP3 options leave out the tag and the info frame.
    const CodecCase cases[] = {
        {"a.adts", audio::kMfAacAdts, 2, 44100, "-c:a aac -b:a 128k -f adts", 1000},
        {"b.latm", audio::kMfAacLatm, 2, 48000, "-c:a aac -b:a 128k -f latm", 333},
        {"c.mp3", audio::kMfMp3, 1, 44100, "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3", 517},
        {"d.ac3", audio::kMfAc3, 5, 48000, "-c:a ac3 -b:a 448k -f ac3", 4096},
        {"e.eac3", audio::kMfEac3, 2, 48000, "-c:a eac3 -b:a 192k -f eac3", 100},
    };
    TempDir dir("mf");
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Generate(dir, c.name, c.channels, c.rate, c.options);
        MfAudioDecoder d;
        ASSERT_TRUE(d.open(c.codec, c.channels, c.rate, {}));
        int producing = 0;
        std::vector<float> out = Feed(d, bytes, c.packet, &producing);
        EXPECT_EQ(d.channels(), c.channels);
        EXPECT_EQ(d.sampleRate(), c.rate);
        EXPECT_TRUE(d.floatOutput());
        // Feed does not drain the decoder, so a missing tail is tolerated: stereo at 44100 Hz must
        // give more than 70560 of 88200 samples.
        ASSERT_GT(out.size(), static_cast<size_t>(c.rate * c.channels) * 8 / 10);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(Rms(out, c.channels, ch), 0.5 / std::sqrt(2.0), 0.02);
        EXPECT_GT(producing, 1);
    }
}

// Raw access units with an AudioSpecificConfig decode like the same ADTS stream.
TEST(SystemAudioDecoder, RawAacWithAudioSpecificConfig) {
    TempDir dir("mf");
    const std::string adts = Generate(dir, "a.adts", 2, 48000, "-c:a aac -b:a 128k -f adts");
    std::vector<std::string> units;
    audio::AdtsHeader first{};
    for (size_t pos = 0; pos < adts.size();) {
        audio::AdtsHeader h;
        ASSERT_TRUE(audio::ParseAdtsHeader(reinterpret_cast<const uint8_t*>(adts.data()) + pos, adts.size() - pos, &h));
        if (units.empty()) first = h;
        // The frame length includes the header, so the payload is the difference: a 7-byte header
        // in a 371-byte frame leaves 364 bytes.
        units.push_back(adts.substr(pos + static_cast<size_t>(h.headerLength),
                                    static_cast<size_t>(h.frameLength - h.headerLength)));
        pos += static_cast<size_t>(h.frameLength);
    }
    MfAudioDecoder raw;
    ASSERT_TRUE(raw.open(audio::kMfAacRaw, 2, 48000, audio::MakeAudioSpecificConfig(first)));
    std::vector<float> fromRaw;
    for (const std::string& u : units)
        raw.decode(reinterpret_cast<const uint8_t*>(u.data()), u.size(), fromRaw);
    MfAudioDecoder framed;
    ASSERT_TRUE(framed.open(audio::kMfAacAdts, 2, 48000, {}));
    std::vector<float> fromAdts = Feed(framed, adts, adts.size());
    ASSERT_GT(fromRaw.size(), 48000u);
    // The framed route may fall short by two AAC frames of 1024 samples in two channels. The check
    // before it keeps this unsigned subtraction from wrapping.
    ASSERT_GE(fromAdts.size(), fromRaw.size() - 2048 * 2);
    double diff = 0;
    for (size_t i = 0; i < fromAdts.size() && i < fromRaw.size(); ++i)
        diff = std::max(diff, double(std::fabs(fromRaw[i] - fromAdts[i])));
    EXPECT_LT(diff, 1e-6);
}

// A stream that switches channels and rate mid-way: the decoder follows it.
TEST(SystemAudioDecoder, RenegotiatesWhenTheStreamChanges) {
    TempDir dir("mf");
    const std::string stereo = Generate(dir, "s.adts", 2, 44100, "-c:a aac -b:a 128k -f adts", 0.5);
    const std::string mono = Generate(dir, "m.adts", 1, 48000, "-c:a aac -b:a 64k -f adts", 0.5);
    MfAudioDecoder d;
    ASSERT_TRUE(d.open(audio::kMfAacAdts, 2, 44100, {}));
    std::vector<float> out = Feed(d, stereo, 700);
    EXPECT_EQ(d.channels(), 2);
    EXPECT_EQ(d.sampleRate(), 44100);
    // The same decoder goes on without being reopened, so the new format can only come from the
    // stream's own headers.
    out = Feed(d, mono, 700);
    EXPECT_EQ(d.channels(), 1);
    EXPECT_EQ(d.sampleRate(), 48000);
    EXPECT_FALSE(out.empty());
}

TEST(SystemAudioDecoder, FlacWithStreamInfo) {
    TempDir dir("mf");
    const std::string flac = Generate(dir, "a.flac", 2, 44100, "-c:a flac -sample_fmt s16 -f flac");
    ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
    // Metadata blocks follow "fLaC"; frames start after the last one.
    size_t pos = 4;
    bool last = false;
    while (!last) {
        // A block header is a last-block flag in the top bit, then a 24-bit big-endian length
        // after the first byte. A 34-byte STREAMINFO at position 4 moves the position to 4 + 4 +
        // 34 = 42.
        last = (static_cast<uint8_t>(flac[pos]) & 0x80) != 0;
        size_t length = (static_cast<uint8_t>(flac[pos + 1]) << 16) | (static_cast<uint8_t>(flac[pos + 2]) << 8) |
                        static_cast<uint8_t>(flac[pos + 3]);
        pos += 4 + length;
    }
    const std::string frames = flac.substr(pos);
    // The configuration is accepted in two forms: 42 bytes with the marker and block header, or
    // the bare 34-byte STREAMINFO body.
    for (size_t headerBytes : {size_t{42}, size_t{34}}) {
        SCOPED_TRACE(headerBytes);
        std::vector<uint8_t> config(flac.begin() + (headerBytes == 42 ? 0 : 8), flac.begin() + 42);
        MfAudioDecoder d;
        ASSERT_TRUE(d.open(audio::kMfFlac, 2, 44100, config));
        std::vector<float> out;
        // Frames split at their sync codes.
        size_t start = 0;
        for (size_t i = 1; i + 1 < frames.size(); ++i) {
            // These bits can also occur inside a frame's data, so a match is only a candidate. The
            // start moves on only if the piece decodes; otherwise the piece grows to the next
            // candidate.
            if (static_cast<uint8_t>(frames[i]) == 0xFF && (static_cast<uint8_t>(frames[i + 1]) & 0xFE) == 0xF8) {
                std::string f = frames.substr(start, i - start);
                std::vector<float> piece;
                if (d.decode(reinterpret_cast<const uint8_t*>(f.data()), f.size(), piece)) {
                    out.insert(out.end(), piece.begin(), piece.end());
                    start = i;
                }
            }
        }
        std::string f = frames.substr(start);
        d.decode(reinterpret_cast<const uint8_t*>(f.data()), f.size(), out);
        // FLAC is lossless and keeps the exact length, so no tolerance is given here.
        EXPECT_EQ(out.size(), 44100u * 2);
        EXPECT_NEAR(Rms(out, 2, 0), 0.5 / std::sqrt(2.0), 0.01);
        EXPECT_FALSE(d.floatOutput());
        EXPECT_EQ(d.bitsPerSample(), 16);
    }
}

TEST(SystemAudioDecoder, PcmIsScaledAndOpenChecksItsArguments) {
    MfAudioDecoder d;
    EXPECT_FALSE(d.open(audio::kMfPcm, 0, 48000, {}));
    EXPECT_FALSE(d.open(audio::kMfPcm, 2, 0, {}));
    EXPECT_FALSE(d.isOpen());
    ASSERT_TRUE(d.open(audio::kMfPcm, 2, 48000, {}));
    // Little-endian 16-bit samples divided by 32768: 00 40 is 16384, giving 0.5, and 00 80 is
    // -32768, giving exactly -1. The largest positive sample stays just below 1.
    const uint8_t pcm[8] = {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00, 0x80};
    std::vector<float> out;
    ASSERT_TRUE(d.decode(pcm, sizeof(pcm), out));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.5f);
    EXPECT_FLOAT_EQ(out[2], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out[3], -1.0f);
    EXPECT_FALSE(d.decode(nullptr, 4, out));
    EXPECT_FALSE(d.decode(pcm, 0, out));
    d.close();
    EXPECT_FALSE(d.decode(pcm, sizeof(pcm), out));
    EXPECT_EQ(d.channels(), 0);

    // Garbage into an AAC decoder: false, and the decoder stays usable.
    ASSERT_TRUE(d.open(audio::kMfAacRaw, 2, 48000, {0x11, 0x90}));
    std::vector<uint8_t> junk(300, 0x5A);
    EXPECT_FALSE(d.decode(junk.data(), junk.size(), out));
    EXPECT_TRUE(d.isOpen());
}

TEST(SystemAudioDecoder, Availability) {
    EXPECT_TRUE(audio::IsSystemAacDecoderAvailable());
    for (int32_t codec : {audio::kMfAacRaw, audio::kMfAacLatm, audio::kMfAc3, audio::kMfEac3, audio::kMfMp3,
                          audio::kMfFlac, audio::kMfPcm})
        EXPECT_TRUE(MfAudioDecoder::isAvailable(codec)) << codec;
}

// The system's AC-3 decoder and ours agree.
TEST(SystemAudioDecoder, Ac3AgreesWithOwnDecoder) {
    TempDir dir("mf");
    const std::string bytes = Generate(dir, "a.ac3", 2, 48000, "-c:a ac3 -b:a 384k -f ac3", 0.5);
    MfAudioDecoder d;
    ASSERT_TRUE(d.open(audio::kMfAc3, 2, 48000, {}));
    std::vector<float> system = Feed(d, bytes, bytes.size());
    audio::Ac3Decoder own;
    std::vector<float> ours;
    for (size_t pos = 0; pos + 8 <= bytes.size();) {
        int n = own.decodeFrame(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos);
        // Each AC-3 frame holds 1536 samples per channel. Stopping at a bad frame matters because
        // the next position comes from that frame's header.
        ASSERT_EQ(n, 1536);
        ours.insert(ours.end(), own.output(), own.output() + n * 2);
        pos += static_cast<size_t>(own.header().frameSize);
    }
    ASSERT_EQ(system.size(), ours.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        signal += double(system[i]) * system[i];
        noise += (double(system[i]) - ours[i]) * (double(system[i]) - ours[i]);
    }
    // At 60 dB the squared difference is a millionth of the signal's energy. Identical outputs
    // divide by zero noise, which gives infinity and passes.
    EXPECT_GT(10 * std::log10(signal / noise), 60.0);
}

} // namespace
