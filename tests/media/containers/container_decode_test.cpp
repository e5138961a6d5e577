// Every container reader against ffmpeg's decoding of the same file, and
// seeking against continuous reading, over one table of generated files.

#include "container_media.h"
#include "platform/build_paths.h"
#include "media/containers/decoder_backends.h"

#include <gtest/gtest.h>

namespace {

using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;
using containertest::ToneInput;

struct Case {
    const char* name; // file name; its extension picks the container
    int channels;
    int rate;
    const char* encode; // ffmpeg output options
    double minSnr;      // against ffmpeg
    double minSeekSnr;  // seek-then-read against continuous reading
};

// Lossy codecs decoded by the program's own decoders: 60 dB; PCM: 90 dB.
// AAC goes through the system decoder (the same codec library as ffmpeg).
const Case kCases[] = {
    {"ac3.ac3", 2, 48000, "-c:a ac3 -b:a 192k", 60, 60},
    {"ac3_51.ac3", 6, 48000, "-c:a ac3 -b:a 448k", 60, 60},
    {"ac3.mp4", 2, 48000, "-c:a ac3 -b:a 192k", 60, 60},
    {"ac3_51.mov", 6, 48000, "-c:a ac3 -b:a 384k", 60, 60},
    {"mp3.mp4", 2, 44100, "-c:a libmp3lame -b:a 192k", 60, 60},
    {"mp3_mono.mov", 1, 48000, "-c:a libmp3lame -b:a 128k", 60, 60},
    {"mp3_vbr.mp4", 2, 44100, "-c:a libmp3lame -q:a 2", 60, 60},
    {"ac3.avi", 2, 48000, "-c:a ac3 -b:a 192k", 60, 60},
    {"ac3_51.avi", 6, 48000, "-c:a ac3 -b:a 448k", 60, 60},
    {"mp3.avi", 2, 44100, "-c:a libmp3lame -b:a 192k", 60, 60},
    {"mp3_vbr.avi", 2, 44100, "-c:a libmp3lame -q:a 2", 60, 60},
    {"mp2.avi", 2, 48000, "-c:a mp2 -b:a 192k", 60, 60},
    {"aac.flv", 2, 44100, "-c:a aac -b:a 128k", 60, 60},
    {"mp3.flv", 2, 44100, "-c:a libmp3lame -b:a 128k", 60, 60},
    {"mp3_vbr.flv", 2, 44100, "-c:a libmp3lame -q:a 2", 60, 60},
    {"s16be.caf", 2, 48000, "-c:a pcm_s16be", 90, 90},
    {"s16le.caf", 1, 44100, "-c:a pcm_s16le", 90, 90},
    {"s24le.caf", 2, 48000, "-c:a pcm_s24le", 90, 90},
    {"s32be.caf", 2, 96000, "-c:a pcm_s32be", 90, 90},
    {"s8.caf", 2, 22050, "-c:a pcm_s8", 90, 90},
    {"f32be.caf", 2, 48000, "-c:a pcm_f32be", 90, 90},
    {"f64le.caf", 2, 48000, "-c:a pcm_f64le", 90, 90},
};

// The file of the case, made by ffmpeg, against ffmpeg's decoding of it (reference).
void CheckCase(const std::string& path, const Case& c, const std::vector<float>& reference) {
    const auto ours = DecodeWithProgram(path);
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(ours.backend, "custom");
    ASSERT_EQ(ours.channels, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(ours.rate, static_cast<uint32_t>(c.rate));
    ASSERT_FALSE(reference.empty());
    const size_t refFrames = reference.size() / c.channels;
    // The same length give or take one codec frame of padding.
    EXPECT_NEAR(static_cast<double>(ours.frames()), static_cast<double>(refFrames), 1536.0);
    EXPECT_GT(SnrDb(reference, ours.samples, ours.channels), c.minSnr);

    for (uint64_t target :
         {uint64_t(0), uint64_t(1), static_cast<uint64_t>(c.rate * 0.77), static_cast<uint64_t>(c.rate * 1.5) + 13}) {
        const auto sought = DecodeWithProgram(path, target, 8192);
        ASSERT_TRUE(sought.ok) << target;
        std::vector<float> expected(ours.samples.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                               target * c.channels, ours.samples.size())),
                                    ours.samples.end());
        expected.resize(std::min(expected.size(), sought.samples.size()));
        ASSERT_GE(sought.frames(), std::min<size_t>(8192, expected.size() / c.channels) - 0) << target;
        EXPECT_GT(SnrDb(expected, sought.samples, ours.channels), c.minSeekSnr) << "seek to " << target;
    }
}

TEST(ContainerReaders, DecodeLikeFfmpegAndSeekLikeContinuousReading) {
    testsupport::TempDir dir("containers");
    // One run of ffmpeg makes every file (an output each, from the tone of its channels and rate) and one more decodes
    // them all for reference: a run of ffmpeg takes longer to start than these files take to encode or decode.
    std::vector<std::string> tones;
    std::string make, inputs, decode;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        const std::string tone = ToneInput(c.channels, c.rate);
        auto input = std::find(tones.begin(), tones.end(), tone);
        if (input == tones.end()) input = tones.insert(tones.end(), tone);
        const std::string path = (dir / c.name).string();
        make += "-map " + std::to_string(input - tones.begin()) + " " + c.encode + " " + path + " ";
        inputs += "-i " + path + " ";
        decode +=
            "-map " + std::to_string(i) + ":a:0 -f f32le " + (dir / (std::string(c.name) + ".f32")).string() + " ";
    }
    for (auto tone = tones.rbegin(); tone != tones.rend(); ++tone)
        make = *tone + make;
    ASSERT_TRUE(Ffmpeg(make));
    ASSERT_TRUE(Ffmpeg(inputs + decode));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = testsupport::ReadFile(dir / (std::string(c.name) + ".f32"));
        std::vector<float> reference(bytes.size() / 4);
        std::memcpy(reference.data(), bytes.data(), reference.size() * 4);
        CheckCase((dir / c.name).string(), c, reference);
    }
}

} // namespace

namespace {

#ifdef ULVO_DECODE_PATH
// ulvo-decode opens raw AC-3 and container files through the readers and says which decoder served each.
TEST(ContainerReaders, UlvoDecodeOpensFilesThroughTheReaders) {
    testsupport::TempDir dir("containertool");
    const std::pair<const char*, const char*> cases[] = {{"t.ac3", "decoder=own:raw\n"},
                                                         {"t.mp4", "decoder=own:mp4\n"},
                                                         {"t.avi", "decoder=own:avi\n"},
                                                         {"t.eac3", "decoder=libavcodec\n"}};
    for (const auto& [name, decoder] : cases) {
        const std::string in = (dir / name).string(), out = (dir / "out.wav").string(),
                          said = (dir / "said.txt").string();
        const bool eac3 = std::string(name) == "t.eac3";
        ASSERT_TRUE(Ffmpeg(ToneInput(2, 48000, 1.0) + (eac3 ? "-c:a eac3 " : "-c:a ac3 ") + in));
        ASSERT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " " + in + " " + out + " > " + said), 0);
        const std::string line = testsupport::ReadFile(said);
        EXPECT_NE(line.find("backend=custom format=f32 channels=2 rate=48000"), std::string::npos) << name << line;
        EXPECT_NE(line.find(decoder), std::string::npos) << name << line;
        const auto wav = DecodeWithProgram(out);
        EXPECT_NEAR(static_cast<double>(wav.frames()), 48000.0, 1536.0) << name;
    }
}
#endif

} // namespace

#include "audio/core/engine.h"
#include "audio/core/sound.h"

namespace {

// Small files the playlists hand to the engine's resource manager reach the
// readers too, once the program has registered them.
TEST(ContainerReaders, TheEnginesResourceManagerUsesTheRegisteredReaders) {
    audio::RegisterProgramDecoderBackends();
    testsupport::TempDir dir("containerengine");
    audio::core::EngineConfig config;
    config.noDevice = true;
    audio::core::Engine engine;
    ASSERT_EQ(engine.init(config), audio::core::Result::Success);
    for (const char* name : {"e.mp4", "e.avi", "e.ac3", "e.flv"}) {
        const std::string path = (dir / name).string();
        ASSERT_TRUE(Ffmpeg(ToneInput(2, 48000, 0.5) +
                           (std::string(name) == "e.flv" ? "-c:a libmp3lame " : "-c:a ac3 ") + path));
        audio::core::Sound sound;
        EXPECT_EQ(
            sound.initFromFile(&engine, path.c_str(), audio::core::SoundFlagDecode | audio::core::SoundFlagWaitInit),
            audio::core::Result::Success)
            << name;
    }
    engine.uninit();
}

} // namespace

namespace {

// AVI and raw AC-3/DTS paths go only to the program's readers: a file none of
// them plays fails cleanly instead of reaching the sound library's own
// decoders (whose MP3 trial would play AVI bytes as noise). Other files still
// fall back to them.
TEST(ContainerReaders, AviAndRawPathsNeverFallBackToTheLibrarysDecoders) {
    testsupport::TempDir dir("containerrouting");
    const std::string pcmAvi = (dir / "pcm.avi").string(), dts = (dir / "a.dts").string(),
                      wav = (dir / "a.wav").string();
    ASSERT_TRUE(Ffmpeg(ToneInput(2, 48000, 0.5) + "-c:a pcm_s16le " + pcmAvi));
    ASSERT_TRUE(Ffmpeg(ToneInput(2, 48000, 0.5) + "-c:a dca -strict -2 " + dts));
    ASSERT_TRUE(Ffmpeg(ToneInput(2, 48000, 0.5) + wav));
    // PCM in AVI is left by the AVI reader to the system decoder, one of the program's back-ends; the library's
    // own decoders never see it.
    const auto avi = DecodeWithProgram(pcmAvi);
    ASSERT_TRUE(avi.ok);
    EXPECT_EQ(avi.backend, "custom");
    EXPECT_NEAR(static_cast<double>(avi.frames()), 24000.0, 1.0);
    EXPECT_FALSE(DecodeWithProgram(dts).ok);
    const auto plain = DecodeWithProgram(wav);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.backend, "sndfile");
}

} // namespace
