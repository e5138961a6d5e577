#include "audio/core/decoder.h"
#include "audio/decode/decoder_settings.h"
#include "container_media.h"
#include "media/containers/decoder_backends.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using audio::core::Result;

TEST(DecodingBackends, ContainersOpenThroughTheListWithTheChosenTrack) {
    testsupport::TempDir dir;
    const std::string mkv = (dir / "two.mkv").string();
    const std::string ts = (dir / "one.ts").string();
    const std::string wav = (dir / "plain.wav").string();
    // Track 1 is mono at 44.1 kHz, track 2 stereo at 48 kHz.
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("mono", 1, 44100, 1.0) +
                                  testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-map 0:a -map 1:a -c:a flac \"" +
                                  mkv + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-c:a mp2 \"" + ts + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("mono", 1, 8000, 0.5) + "\"" + wav + "\""));
    audio::RegisterProgramDecoderBackends();
    const audio::core::DecoderConfig config =
        audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
    uint32_t count = 0;
    const audio::core::DecodingBackend* const* list = audio::DecoderBackendList(&count);
    auto indexOf = [&](const audio::core::DecodingBackend* backend) {
        for (uint32_t i = 0; i < count; ++i)
            if (list[i] == backend) return static_cast<int>(i);
        return -1;
    };
    ASSERT_LT(indexOf(&audio::kMatroskaBackend), indexOf(&audio::kMpegTsBackend)); // trial order

    struct Case {
        std::string path;
        int choice; // -1 = none
        int backend;
        uint32_t channels;
        uint32_t rate;
    } cases[] = {
        {mkv, -1, indexOf(&audio::kMatroskaBackend), 1, 44100},
        {mkv, 1, indexOf(&audio::kMatroskaBackend), 2, 48000},
        {ts, -1, indexOf(&audio::kMpegTsBackend), 2, 48000},
        {wav, -1, -1, 1, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.choice));
        audio::SetAudioTrackChoice(c.path, c.choice);
        audio::core::Decoder decoder;
        ASSERT_EQ(decoder.initFile(c.path.c_str(), &config), Result::Success);
        EXPECT_EQ(decoder.customBackendIndex(), c.backend);
        audio::core::SampleFormat format;
        uint32_t channels = 0, rate = 0;
        decoder.getDataFormat(&format, &channels, &rate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, c.rate);
        std::vector<float> out(1000 * channels);
        uint64_t got = 0;
        EXPECT_EQ(decoder.readFrames(out.data(), 1000, &got), Result::Success);
        EXPECT_EQ(got, 1000u);
        audio::SetAudioTrackChoice(c.path, -1);
    }
}

} // namespace
