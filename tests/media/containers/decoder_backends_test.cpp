#include "audio/core/decoder.h"
#include "audio/decode/decoder_settings.h"
#include "container_media.h"
#include "media/containers/decoder_backends.h"
#include "platform/build_paths.h"
#include "support/temp_dir.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace {

using audio::core::Result;

TEST(DecodingBackends, ContainersOpenThroughTheListWithTheChosenTrack) {
    testsupport::TempDir dir;
    const std::string mkv = (dir / "two.mkv").string();
    const std::string ts = (dir / "one.ts").string();
    const std::string wav = (dir / "plain.wav").string();
    const std::string avi = (dir / "two.avi").string();
    // Track 1 is mono at 44.1 kHz, track 2 stereo at 48 kHz.
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("mono", 1, 44100, 1.0) +
                                  testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-map 0:a -map 1:a -c:a flac \"" +
                                  mkv + "\""));
    // The AVI's second track is PCM, which only the system decoder plays.
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("mono", 1, 44100, 1.0) +
                                  testmedia::ToneInput("stereo", 2, 48000, 1.0) +
                                  "-map 0:a -map 1:a -c:a:0 libmp3lame -c:a:1 pcm_s16le \"" + avi + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-c:a mp2 \"" + ts + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("mono", 1, 8000, 0.5) + "\"" + wav + "\""));
    // AAC in a layout of no standard configuration (its channels described by a program config element): the FLV
    // reader refuses it, and the next back-end, the system decoder, plays it.
    const std::string flv = (dir / "quad.flv").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("quad", 4, 48000, 1.0) + "-c:a aac \"" + flv + "\""));
    // Under another media name: an M4A saved as ".mp3" and the AVI saved as ".wav" go to the system decoder by their
    // content.
    const std::string m4aAsMp3 = (dir / "m4a.mp3").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-c:a aac -f mp4 \"" + m4aAsMp3 +
                                  "\""));
    const std::string aviAsWav = (dir / "avi.wav").string();
    std::filesystem::copy_file(avi, aviAsWav);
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
        const char* serving = nullptr; // checked in place of the index where given
    } cases[] = {
        {mkv, -1, indexOf(&audio::kMatroskaBackend), 1, 44100},
        {mkv, 1, indexOf(&audio::kMatroskaBackend), 2, 48000},
        {ts, -1, indexOf(&audio::kMpegTsBackend), 2, 48000},
        {wav, -1, -1, 1, 8000},
        {avi, -1, 0, 1, 44100, "own:avi"},
        // The chosen PCM track plays, not the MP3 track the program's own reader could decode.
        {avi, 1, 0, 2, 48000, "libavcodec"},
        {flv, -1, 0, 4, 48000, "libavcodec"},
        {m4aAsMp3, -1, 0, 2, 48000, "libavcodec"},
        {aviAsWav, -1, 0, 1, 44100, "libavcodec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.choice));
        audio::SetAudioTrackChoice(c.path, c.choice);
        audio::core::Decoder decoder;
        ASSERT_EQ(decoder.initFile(c.path.c_str(), &config), Result::Success);
        if (c.serving != nullptr)
            EXPECT_STREQ(audio::DecoderServingName(decoder), c.serving);
        else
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

// Files nothing should play as sound (and damaged WAVs) must be refused or decoded within full scale: before the
// routing and the stricter MPEG check, the MP3 decoder "found" frames in them and played noise at up to +23 dBFS.
TEST(DecodingBackends, FilesNothingCanDecodeAreRefusedNotPlayedAsNoise) {
    testsupport::TempDir dir;
    auto path = [&](const char* name) { return (dir / name).string(); };
    const std::string tone = testmedia::ToneInput("stereo", 2, 48000, 1.0);
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a dca -strict -2 \"" + path("a.dts") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-metadata title=Zkouska -c:a pcm_s16le \"" + path("tagged.wav") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a libmp3lame -b:a 128k \"" + path("good.mp3") + "\""));
    const std::string dts = testsupport::ReadFile(path("a.dts"));
    const std::string wav = testsupport::ReadFile(path("tagged.wav"));
    ASSERT_NE(wav.find("LIST"), std::string::npos);
    auto patched = [&](const char* fourcc, uint32_t size) {
        std::string b = wav;
        const size_t at = b.find(fourcc) + 4;
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(size >> (8 * i));
        return b;
    };
    std::string random(200000, '\0');
    std::mt19937 rng(18);
    for (char& c : random)
        c = static_cast<char>(rng());
    testsupport::WriteFile(path("dts-named.mp3"), dts);
    testsupport::WriteFile(path("dts-named.wav"), dts);
    testsupport::WriteFile(path("broken-fmt.wav"), patched("fmt ", 0x7FFFFF00));
    testsupport::WriteFile(path("broken-list.wav"), patched("LIST", 0x7FFFFF00));
    testsupport::WriteFile(path("random.mp3"), random);
    testsupport::WriteFile(path("random.mkv"), random);
    testsupport::WriteFile(path("random.ts"), random);

    audio::RegisterProgramDecoderBackends();
    struct Case {
        const char* name;
        bool mustDecode;
    } cases[] = {
        {"a.dts", false},          {"dts-named.mp3", false},   {"dts-named.wav", false},
        {"broken-fmt.wav", false}, {"broken-list.wav", false}, {"random.mp3", false},
        {"random.mkv", false},     {"random.ts", false},       {"good.mp3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const audio::core::DecoderConfig config =
            audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 2, 0);
        audio::core::Decoder decoder;
        const Result opened = decoder.initFile(path(c.name).c_str(), &config);
        if (c.mustDecode) {
            ASSERT_EQ(opened, Result::Success);
        }
        if (opened != Result::Success) {
            EXPECT_EQ(opened, Result::NoBackend);
            continue;
        }
        std::vector<float> out(4096 * 2);
        float peak = 0;
        uint64_t frames = 0;
        for (;;) {
            uint64_t got = 0;
            const Result r = decoder.readFrames(out.data(), 4096, &got);
            for (uint64_t i = 0; i < got * 2; ++i)
                peak = std::max(peak, std::fabs(out[i]));
            frames += got;
            if (r != Result::Success || got == 0 || frames > 48000 * 4) break;
        }
        EXPECT_LE(peak, 1.0f) << decoder.backendName();
        if (c.mustDecode) {
            EXPECT_GT(peak, 0.2f);
        }
    }
}

// Who takes a file: the FFmpeg back-end only when switched on or forced (and then before the built-in decoders), a
// forced file goes to it alone, and mislabelled containers find their reader by content.
TEST(DecodingBackends, TrialOrderFallbackAndForcedDecoder) {
    testsupport::TempDir dir;
    auto path = [&](const char* name) { return (dir / name).string(); };
    const std::string tone = testmedia::ToneInput("stereo", 2, 48000, 1.0);
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "\"" + path("plain.wav") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "\"" + path("forced.wav") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a flac \"" + path("real.mkv") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a ac3 -f mp4 \"" + path("mp4-named.mkv") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a flac -f matroska \"" + path("MKV.MKV") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a pcm_s16le -f wav \"" + path("wav-named.txt") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a flac -f matroska \"" + path("mkv-named.mp4") + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a mp2 -f mpegts \"" + path("ts-named.mkv") + "\""));
    audio::RegisterProgramDecoderBackends();
    uint32_t count = 0;
    const audio::core::DecodingBackend* const* list = audio::DecoderBackendList(&count);
    auto indexOf = [&](const audio::core::DecodingBackend* backend) {
        for (uint32_t i = 0; i < count; ++i)
            if (list[i] == backend) return static_cast<int>(i);
        return -2;
    };
    const int ffmpeg = indexOf(audio::FfmpegDecoderBackend());
    ASSERT_EQ(ffmpeg, static_cast<int>(count) - 1); // the last resort
    audio::SetExternalDecoderForced(path("forced.wav"), true);
    struct Case {
        const char* name;
        bool fallback;
        int backend; // custom index, -1 built-in
        const char* builtin;
    } cases[] = {
        {"plain.wav", false, -1, "sndfile"},
        {"plain.wav", true, ffmpeg, "custom"},
        {"forced.wav", false, 0, "custom"}, // the one-entry forced list
        {"real.mkv", true, indexOf(&audio::kMatroskaBackend), "custom"},
        {"MKV.MKV", false, indexOf(&audio::kMatroskaBackend), "custom"},
        {"mp4-named.mkv", false, -2, "custom"}, // MP4 content behind an .mkv name: the MP4 reader, by content
        {"mkv-named.mp4", false, indexOf(&audio::kMatroskaBackend), "custom"}, // by content, not the system decoder
        {"ts-named.mkv", false, indexOf(&audio::kMpegTsBackend), "custom"},
        {"wav-named.txt", true, -1, "sndfile"}, // never offered to FFmpeg
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fallback ? " with fallback" : ""));
        audio::SetFfmpegFallbackEnabled(c.fallback);
        const audio::core::DecoderConfig config =
            audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 0, 0);
        audio::core::Decoder decoder;
        ASSERT_EQ(decoder.initFile(path(c.name).c_str(), &config), Result::Success);
        EXPECT_STREQ(decoder.backendName(), c.builtin);
        if (c.backend != -2)
            EXPECT_EQ(decoder.customBackendIndex(), c.backend);
        else
            EXPECT_GT(decoder.customBackendIndex(), indexOf(&audio::kMatroskaBackend));
        std::vector<float> out(1000 * 2);
        uint64_t got = 0;
        EXPECT_EQ(decoder.readFrames(out.data(), 1000, &got), Result::Success);
        EXPECT_EQ(got, 1000u);
    }
    audio::SetFfmpegFallbackEnabled(false);
    audio::SetExternalDecoderForced(path("forced.wav"), false);
}

// DTS that only the external FFmpeg decodes (Matroska, MPEG-TS, a bare stream): with the fallback off the file is
// refused with a reason that names it, in the developer tool too; with the fallback on it plays.
TEST(DecodingBackends, DtsLeftToFfmpegIsRefusedWithItsReasonAndPlaysWithTheFallback) {
    testsupport::TempDir dir;
    const std::string tone = testmedia::ToneInput("stereo", 2, 48000, 1.0);
    const std::string reason =
        "zvuk je DTS a ten prehraje jen externi FFmpeg, ktery je vypnuty (Nastaveni -> Prehravani)";
    audio::RegisterProgramDecoderBackends();
    for (const char* name : {"film.mkv", "film.ts", "sound.dts"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        ASSERT_TRUE(testmedia::Ffmpeg(tone + "-c:a dca -strict -2 \"" + path + "\""));
        audio::SetFfmpegFallbackEnabled(false);
        const audio::core::DecoderConfig config =
            audio::core::DecoderConfigWithRegisteredBackends(audio::core::SampleFormat::F32, 2, 0);
        {
            audio::core::Decoder decoder;
            EXPECT_EQ(audio::OpenDecoderForPath(decoder, path.c_str(), config), Result::NoBackend);
        }
        EXPECT_EQ(audio::FfmpegOnlyRefusal(path), reason);
#ifdef ULVO_DECODE_PATH
        const std::string said = (dir / "said.txt").string();
        EXPECT_NE(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + path + "\" \"" +
                                          (dir / "out.wav").string() + "\" 2> \"" + said + "\""),
                  0);
        EXPECT_EQ(testsupport::ReadFile(said), "ulvo-decode: " + path + ": " + reason + "\n");
#endif
        audio::SetFfmpegFallbackEnabled(true);
        EXPECT_EQ(audio::FfmpegOnlyRefusal(path), "");
        audio::core::Decoder decoder;
        ASSERT_EQ(audio::OpenDecoderForPath(decoder, path.c_str(), config), Result::Success);
        EXPECT_STREQ(audio::DecoderServingName(decoder), "ffmpeg");
        const std::vector<float> all = testmedia::ReadAllFrames(decoder.dataSource(), 2);
        float peak = 0;
        for (float v : all)
            peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000.0, 4800.0);
        EXPECT_GT(peak, 0.2f);
        audio::SetFfmpegFallbackEnabled(false);
    }
    // Other files that nothing decodes keep the plain answer.
    const std::string garbage = (dir / "random.mkv").string();
    testsupport::WriteFile(garbage, std::string(5000, '\x11'));
    EXPECT_EQ(audio::FfmpegOnlyRefusal(garbage), "");
}

} // namespace
