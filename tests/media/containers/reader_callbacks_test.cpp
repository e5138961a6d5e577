/*
 * Runs the shared reader callbacks over a one-second stereo AC-3 tone that ffmpeg encodes, once
 * bare and once with silence in front. Opening indexes the frames, decodes one packet to learn the
 * format and registers the callback table; from then on seeks arrive at repositionTo and reads
 * draw on decodeNextPacket, both meeting in the shared audio state. As opening uses up the first
 * packet, the tests seek to 0 before the continuous read that serves as reference for later seeks.
 */
#include "audio/core/data_source.h"
#include "media/containers/reader_frame.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

using audio::core::Result;

// A minimal reader over a raw AC-3 stream held in memory, built on the shared
// frame: it shows that reads, seeks, skip counts and the silence before a
// start offset behave the same for every reader.
struct ToyAc3Reader {
    audio::core::DataSource base;
    std::string bytes;
    // Byte offset of each AC-3 frame; entry i starts at sample i * 1536 of the sound, silence not
    // counted.
    std::vector<size_t> frameStarts;
    size_t nextFrame = 0;
    // Must be set before openBytes, which adds it to the length.
    uint64_t silenceFrames = 0;
    audio::ReaderAudio audio;
    audio::Ac3FamilyDecoders decoders;
    bool open = false;
    std::mutex lock;

    // Makes a length of 0 come back as NotImplemented, as the closed reader in the first test
    // expects.
    static constexpr bool kLengthUnknownWhenZero = true;

    bool isOpen() const { return open; }
    uint64_t startOffset() const { return silenceFrames; }
    // Replaces the sample buffer with the next frame that yields sound; frames for which the
    // decoder returns 0 are passed over, and false means the index is used up.
    bool decodeNextPacket() {
        while (nextFrame < frameStarts.size()) {
            const size_t at = frameStarts[nextFrame++];
            int n = decoders.ac3.decodeFrame(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at);
            if (n == 0) continue;
            const float* from = decoders.ac3.output();
            audio.samples.assign(from, from + n * decoders.ac3.outputChannels());
            audio.readIndex = 0;
            return true;
        }
        return false;
    }
    // One frame of pre-roll so the overlap is rebuilt before the target.
    Result repositionTo(uint64_t frame) {
        const uint64_t local = frame < silenceFrames ? 0 : frame - silenceFrames;
        const size_t index = static_cast<size_t>(local / 1536);
        // A target equal to the full length is refused too, as it lies one past the last frame.
        if (index >= frameStarts.size()) return Result::OutOfRange;
        const size_t from = index > 0 ? index - 1 : 0;
        nextFrame = from;
        decoders.resetActive();
        // Counted from the start of the pre-roll frame: for target 5000 without silence, index is
        // 3 and from is 2, so 5000 - 3072 = 1928 samples are dropped, the whole pre-roll frame and
        // 392 more. A target within the silence drops nothing.
        audio.skip = frame < silenceFrames ? 0 : local - from * 1536;
        return Result::Success;
    }

    // Walks from header to header by frame size and stops at the first one that does not parse or
    // when fewer than 8 bytes remain.
    bool openBytes(std::string data) {
        bytes = std::move(data);
        for (size_t pos = 0; pos + 8 <= bytes.size();) {
            io::BitReader r(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos);
            audio::Ac3FrameHeader h;
            if (!audio::ParseAc3Header(r, h)) break;
            frameStarts.push_back(pos);
            pos += static_cast<size_t>(h.frameSize);
        }
        decoders.ac3Active = true;
        // Has to come before the format is read, since the channel count and rate are taken from
        // the decoder's output; data without a frame fails here.
        if (!decodeNextPacket()) return false;
        audio.channels = static_cast<uint32_t>(decoders.ac3.outputChannels());
        audio.sampleRate = static_cast<uint32_t>(decoders.ac3.sampleRate());
        audio.length = silenceFrames + frameStarts.size() * 1536;
        open = true;
        return audio::core::DataSourceInit(&base, &audio::ReaderCallbacks<ToyAc3Reader>::kTable) == Result::Success;
    }
};

// A failing ffmpeg is only recorded here, because ASSERT macros cannot be used in a function that
// returns a value.
std::string MakeAc3(const testsupport::TempDir& dir) {
    const auto path = dir / "t.ac3";
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|"
                                      "0.5*sin(2*PI*550*t)':s=48000:d=1\" -c:a ac3 -b:a 192k " +
                                      path.string()),
              0);
    return testsupport::ReadFile(path);
}

// Assumes stereo. Samples are appended before the result is checked, so a short last read that
// also reports the end is kept.
std::vector<float> ReadAll(audio::core::DataSource* source, uint64_t chunk) {
    std::vector<float> all, buffer(chunk * 2);
    for (;;) {
        uint64_t got = 0;
        Result r = audio::core::DataSourceRead(source, buffer.data(), chunk, &got);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * 2));
        if (r != Result::Success) break;
    }
    return all;
}

double MaxDifference(const float* reference, const float* test, size_t n) {
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(double(reference[i]) - test[i]));
    return worst;
}

TEST(ReaderCallbacks, ReadSeekFormatAndLength) {
    testsupport::TempDir dir("reader");
    const std::string ac3 = MakeAc3(dir);

    ToyAc3Reader closed;
    // Starts at nonzero so that the check for 0 proves the refused read wrote it.
    uint64_t got = 5;
    float buffer[2048 * 2];
    EXPECT_EQ(audio::ReaderCallbacks<ToyAc3Reader>::OnRead(&closed.base, buffer, 10, &got), Result::InvalidOperation);
    EXPECT_EQ(got, 0u);
    uint64_t length = 1;
    EXPECT_EQ(audio::ReaderCallbacks<ToyAc3Reader>::OnGetLength(&closed.base, &length), Result::NotImplemented);

    ToyAc3Reader reader;
    ASSERT_TRUE(reader.openBytes(ac3));
    audio::core::SampleFormat format;
    uint32_t channels = 0, rate = 0;
    audio::core::Channel map[2];
    ASSERT_EQ(audio::core::DataSourceGetDataFormat(&reader.base, &format, &channels, &rate, map, 2), Result::Success);
    EXPECT_EQ(format, audio::core::SampleFormat::F32);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(map[0], audio::core::Channel::FrontLeft);
    ASSERT_EQ(audio::core::DataSourceGetLength(&reader.base, &length), Result::Success);
    EXPECT_EQ(length % 1536, 0u);

    // The open decoded the first packet already; start over for a clean read.
    ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, 0), Result::Success);
    // 1000 does not divide 1536, so the reads do not line up with the packets.
    const std::vector<float> whole = ReadAll(&reader.base, 1000);
    ASSERT_EQ(whole.size(), length * 2);
    uint64_t cursor = 0;
    audio::core::DataSourceGetCursor(&reader.base, &cursor);
    EXPECT_EQ(cursor, length);

    // Seek-then-read equals continuous reading.
    for (uint64_t target : {uint64_t{0}, uint64_t{1536 * 3}, uint64_t{5000}, length - 10}) {
        // 0 has no pre-roll, 4608 is the first sample of frame 3, 5000 lies inside that frame, and
        // the last target leaves ten samples per channel.
        SCOPED_TRACE(target);
        ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, target), Result::Success);
        audio::core::DataSourceGetCursor(&reader.base, &cursor);
        EXPECT_EQ(cursor, target);
        const std::vector<float> tail = ReadAll(&reader.base, 777);
        ASSERT_EQ(tail.size(), (length - target) * 2);
        // Equal but for the decoder's dither noise, which restarts with the reset.
        EXPECT_LT(MaxDifference(whole.data() + target * 2, tail.data(), tail.size()), 1e-3);
    }
    EXPECT_EQ(audio::core::DataSourceRead(&reader.base, buffer, 10, &got), Result::AtEnd);
}

TEST(ReaderCallbacks, SilenceBeforeTheStartOffset) {
    testsupport::TempDir dir("reader");
    ToyAc3Reader reader;
    reader.silenceFrames = 1000;
    ASSERT_TRUE(reader.openBytes(MakeAc3(dir)));
    ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, 0), Result::Success);
    const std::vector<float> all = ReadAll(&reader.base, 300);
    ASSERT_EQ(all.size(), reader.audio.length * 2);
    // 1000 silent frames of two channels are 2000 floats.
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_EQ(all[i], 0.0f) << i;
    // Halfway into the silence: 500 frames, or 1000 floats, are gone from the front.
    ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, 500), Result::Success);
    const std::vector<float> tail = ReadAll(&reader.base, 4096);
    ASSERT_EQ(tail.size(), all.size() - 1000);
    EXPECT_LT(MaxDifference(all.data() + 1000, tail.data(), tail.size()), 1e-3);
}

} // namespace
