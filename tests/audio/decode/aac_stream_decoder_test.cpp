// The radio AAC stream decoder fed an ADTS stream in uneven pieces, against
// ffmpeg's decoding of the same bytes; the stream starts it refuses; seeking
// and length of an endless stream.

#include "audio/decode/aac_stream_decoder.h"
#include "media_gen.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using audio::AacStreamDecoder;
using audio::core::Result;

// A reader over a byte string that hands out pieces of varying size.
AacStreamDecoder::Reader PieceReader(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto offset = std::make_shared<size_t>(0);
    auto turn = std::make_shared<size_t>(0);
    return [data, offset, turn](void* out, uint64_t max) -> uint64_t {
        static const size_t kPieces[] = {1, 700, 4096, 13, 2500};
        const size_t want =
            std::min<size_t>({static_cast<size_t>(max), kPieces[(*turn)++ % 5], data->size() - *offset});
        std::memcpy(out, data->data() + *offset, want);
        *offset += want;
        return want;
    };
}

std::vector<float> ReadAll(AacStreamDecoder& d) {
    std::vector<float> all, chunk(1000 * d.channels());
    for (;;) {
        uint64_t got = 0;
        if (audio::core::DataSourceRead(&d.base, chunk.data(), 1000, &got) != Result::Success || got == 0) break;
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * d.channels()));
    }
    return all;
}

double SnrDb(const std::vector<float>& a, const std::vector<float>& b) {
    double signal = 0, error = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        signal += double(a[i]) * a[i];
        error += double(a[i] - b[i]) * (a[i] - b[i]);
    }
    return error == 0 ? 200 : 10 * std::log10(signal / error);
}

TEST(AacStreamDecoder, DecodesAStreamLikeFfmpegEvenAfterStrayBytes) {
    testsupport::TempDir dir;
    const auto file = dir / "radio.aac";
    ASSERT_TRUE(
        testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 44100, 3.0) + "-c:a aac -b:a 128k " + file.string()));
    const auto raw = dir / "radio.f32";
    ASSERT_TRUE(testmedia::Ffmpeg("-i " + file.string() + " -f f32le " + raw.string()));
    const std::string refBytes = testsupport::ReadFile(raw);
    std::vector<float> reference(refBytes.size() / 4);
    std::memcpy(reference.data(), refBytes.data(), reference.size() * 4);
    const std::string stream = testsupport::ReadFile(file);

    // Stray bytes before the first frame (a station's leftovers) must be skipped without a click.
    for (const std::string& prefix : {std::string(), std::string("\x12\x34 no frame here \xff", 19)}) {
        AacStreamDecoder d;
        ASSERT_TRUE(d.open(PieceReader(prefix + stream)));
        EXPECT_EQ(d.channels(), 2u);
        EXPECT_EQ(d.sampleRate(), 44100u);
        const auto ours = ReadAll(d);
        EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(reference.size()), 2 * 1024 * 2);
        EXPECT_GT(SnrDb(reference, ours), 90.0);
        EXPECT_EQ(d.cursor, ours.size() / 2);

        // Endless: no length, and it only "seeks" to where it is.
        uint64_t length = 1;
        EXPECT_EQ(d.base.vtable->onGetLength(&d.base, &length), Result::Success);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(d.base.vtable->onSeek(&d.base, d.cursor), Result::Success);
        EXPECT_EQ(d.base.vtable->onSeek(&d.base, 0), Result::NotImplemented);
    }
}

TEST(AacStreamDecoder, RefusesStreamStartsWithoutUsableAac) {
    testsupport::TempDir dir;
    const auto mp3 = dir / "radio.mp3";
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 44100, 2.0) + "-c:a libmp3lame " + mp3.string()));
    // A valid-looking ADTS header with channel configuration 0, repeated.
    std::string config0;
    const unsigned char header[7] = {0xFF, 0xF1, 0x50, 0x00, 0x02, 0x1F, 0xFC}; // 44.1 kHz LC, 16-byte frames
    for (int i = 0; i < 200; ++i) {
        config0.append(reinterpret_cast<const char*>(header), 7);
        config0.append(9, '\0');
    }
    const std::string cases[] = {std::string(15, '\xff'), testsupport::ReadFile(mp3), config0, std::string()};
    for (const std::string& bytes : cases) {
        AacStreamDecoder d;
        EXPECT_FALSE(d.open(PieceReader(bytes))) << bytes.size();
        EXPECT_EQ(d.channels(), 0u);
    }
    AacStreamDecoder d;
    EXPECT_FALSE(d.open(nullptr));
}

} // namespace
