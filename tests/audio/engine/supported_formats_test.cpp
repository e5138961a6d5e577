// Every extension the program offers as playable, made by ffmpeg at test time: the back-end that takes the file,
// its decoded sound against ffmpeg's own decoding, and the verdict with its text. Files only the external decoder
// reads are refused with a verdict while its fallback is off. Plus the cases the user must see
// explained rather than played: a WAV forced to the external decoder, an HTML page named .mp3.

#include "audio/core/decoder.h"
#include "audio/decode/decoder_settings.h"
#include "audio/engine/track_probe.h"
#include "media/containers/container_media.h"
#include "media/containers/decoder_backends.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using audio::core::Result;

// The program's back-end list in trial order.
constexpr const char* kBackendNames[] = {"Opus", "Vorbis", "CAF", "Matroska", "AVI",   "MPEG-TS/PS",
                                         "FLV",  "raw",    "MP4", "system",   "FFmpeg"};

std::string BackendName(const audio::core::Decoder& decoder, bool forced = false) {
    const int index = decoder.customBackendIndex();
    if (forced) return index == 0 ? "FFmpeg" : "?"; // the one-entry list of a forced file
    if (index < 0) return decoder.backendName();    // the sound library's own decoders
    if (index < static_cast<int>(std::size(kBackendNames))) return kBackendNames[index];
    return "?";
}

struct FormatCase {
    const char* name;    // file name; its extension is what is tested
    const char* encode;  // ffmpeg output options
    int channels;        // of the made file
    const char* layout;  // ffmpeg channel layout
    const char* backend; // the back-end that must take it
    double tolerance;    // largest relative RMS error against ffmpeg's decoding
    // Frames our length may fall short of ffmpeg's: the AAC padding at the end of an MP4 track, which the track's
    // edit list cuts and ffmpeg keeps (less than one 1024-frame AAC frame).
    long lengthSlack = 0;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// Lossless and PCM formats must match exactly; lossy ones decode through the same codec library as ffmpeg's.
const FormatCase kCases[] = {
    {"a.wav", "-c:a pcm_s16le", 2, "stereo", "sndfile", 1e-3},
    {"a.flac", "-c:a flac", 2, "stereo", "sndfile", 1e-3},
    {"a.mp3", "-c:a libmp3lame -b:a 192k", 2, "stereo", "mpg123", 0.02},
    {"a.aiff", "-c:a pcm_s16be", 2, "stereo", "sndfile", 1e-3},
    {"a.aif", "-c:a pcm_s16be -f aiff", 1, "mono", "sndfile", 1e-3},
    {"a.aifc", "-c:a pcm_s16be -f aiff", 2, "stereo", "sndfile", 1e-3},
    {"a.opus", "-c:a libopus -b:a 256k", 6, "5.1", "Opus", 0.02},
    {"a.ogg", "-c:a libvorbis", 2, "stereo", "Vorbis", 0.02},
    {"a.oga", "-c:a libvorbis -f ogg", 1, "mono", "Vorbis", 0.02},
    {"a.caf", "-c:a pcm_s16le", 2, "stereo", "CAF", 1e-3},
    {"a.m4a", "-c:a aac -b:a 192k", 2, "stereo", "system", 0.02, 1024},
    {"a.m4b", "-c:a aac -b:a 192k -f ipod", 2, "stereo", "system", 0.02, 1024},
    {"a.aac", "-c:a aac -b:a 192k -f adts", 2, "stereo", "system", 0.02},
    {"a.adts", "-c:a aac -b:a 192k -f adts", 2, "stereo", "system", 0.02},
    {"a.wma", "-c:a wmav2 -b:a 192k", 2, "stereo", "system", 0.02},
    {"a.asf", "-c:a wmav2 -b:a 192k -f asf", 2, "stereo", "system", 0.02},
    {"a.mp4", "-c:a aac -b:a 192k", 2, "stereo", "system", 0.02, 1024},
    {"a.m4v", "-c:a aac -b:a 192k -f mp4", 2, "stereo", "system", 0.02, 1024},
    {"a.mov", "-c:a aac -b:a 192k", 2, "stereo", "system", 0.02, 1024},
    {"a.avi", "-c:a pcm_s16le", 2, "stereo", "system", 1e-3},
    {"a.wmv", "-c:a wmav2 -b:a 192k -f asf", 2, "stereo", "system", 0.02},
    {"a.3gp", "-c:a aac -b:a 128k", 2, "stereo", "system", 0.02, 1024},
    {"a.3g2", "-c:a aac -b:a 128k", 2, "stereo", "system", 0.02, 1024},
    {"a.mkv", "-c:a flac", 2, "stereo", "Matroska", 1e-3},
    {"a.webm", "-c:a libopus -b:a 256k", 2, "stereo", "Matroska", 0.02},
    {"a.mka", "-c:a ac3 -b:a 448k", 6, "5.1", "Matroska", 0.02},
    {"a.ts", "-c:a mp2 -b:a 256k", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.m2ts", "-c:a ac3 -b:a 448k -f mpegts -mpegts_m2ts_mode 1", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.mts", "-c:a ac3 -b:a 448k -f mpegts", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.m2t", "-c:a mp2 -b:a 256k -f mpegts", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.vob", "-c:a ac3 -b:a 448k -f vob", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.m2p", "-c:a mp2 -b:a 256k -f vob", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.mpg", "-c:a mp2 -b:a 256k -f mpeg", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.mpeg", "-c:a mp2 -b:a 256k -f mpeg", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.mpe", "-c:a mp2 -b:a 256k -f mpeg", 2, "stereo", "MPEG-TS/PS", 0.02},
    {"a.flv", "-c:a libmp3lame -b:a 192k -ar 44100", 2, "stereo", "FLV", 0.02},
    {"a.f4v", "-c:a aac -b:a 192k -f mp4", 2, "stereo", "system", 0.02, 1024},
    {"flash.f4v", "-c:a libmp3lame -b:a 192k -ar 44100 -f flv", 2, "stereo", "FLV", 0.02},
    {"a.ac3", "-c:a ac3 -b:a 448k", 6, "5.1", "raw", 0.02},
    {"a.eac3", "-c:a eac3 -b:a 448k", 6, "5.1", "system", 0.02},
    {"a.ec3", "-c:a eac3 -b:a 448k -f eac3", 2, "stereo", "system", 0.02},
    {"a.dts", "-c:a dca -strict -2 -b:a 768k", 2, "stereo", "FFmpeg", 0.02},
};

class SupportedFormats : public ::testing::Test {
protected:
    void SetUp() override { audio::RegisterProgramDecoderBackends(); }
    void TearDown() override {
        audio::SetFfmpegFallbackEnabled(false);
        audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
        audio::core::RegisterDecoderRouting(nullptr); // later tests register back-ends of their own
    }

    // Opens the file through the verdict check; on a playable verdict checks the back-end and the decoded sound.
    // reference: ffmpeg's decoding of the file when already made.
    void checkDecodes(const std::string& path, int channels, const char* backend, double tolerance, bool forced = false,
                      long lengthSlack = 0, std::vector<float> reference = {}) {
        audio::core::Decoder decoder;
        const int verdict = audio::ProbeAndOpen(path, 0, decoder);
        ASSERT_EQ(verdict, audio::ProbePlayable);
        EXPECT_STREQ(audio::ProbeVerdictText(verdict), "zvuk umime prehrat");
        EXPECT_EQ(BackendName(decoder, forced), backend);
        audio::core::SampleFormat format;
        uint32_t ourChannels = 0, rate = 0;
        decoder.getDataFormat(&format, &ourChannels, &rate);
        ASSERT_EQ(ourChannels, static_cast<uint32_t>(channels));
        std::vector<float> ours, chunk(4096 * ourChannels);
        for (;;) {
            uint64_t got = 0;
            const Result r = decoder.readFrames(chunk.data(), 4096, &got);
            ours.insert(ours.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * ourChannels));
            if (r != Result::Success || got == 0) break;
        }
        if (reference.empty()) reference = testmedia::FfmpegDecode(path, (dir_ / "reference.f32").string());
        ASSERT_GT(reference.size(), 20000u * ourChannels);
        const testmedia::Comparison c = testmedia::CompareSignals(ours, reference, channels, 3000, lengthSlack);
        EXPECT_LT(c.relativeRms, tolerance) << "lag " << c.lag << ", length off by " << c.lengthDifference;
        EXPECT_LE(c.lengthDifference, 0);
        // Nothing may come out louder than full scale, and the length must be the file's.
        float peak = 0.0f;
        for (float v : ours)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 1.0f);
        const double ourFrames = static_cast<double>(ours.size() / ourChannels);
        const double referenceFrames = static_cast<double>(reference.size() / ourChannels);
        EXPECT_NEAR(ourFrames, referenceFrames, 0.05 * referenceFrames);
    }

    testsupport::TempDir dir_{"formats"};
};

TEST_F(SupportedFormats, TheTableCoversEveryPlayableExtension) {
    // The table below covers the whole list of playable extensions, no more and no less.
    std::set<std::string> listed(platform::MediaExtensions().begin(), platform::MediaExtensions().end()), tested;
    for (const FormatCase& c : kCases)
        tested.insert("." + platform::LowerExtension(c.name));
    EXPECT_EQ(tested, listed);
}

// Every case's file and ffmpeg's decoding of it, made once for the process.
const testmedia::TableMedia& Media() {
    static const testmedia::TableMedia media("formats", [] {
        std::vector<testmedia::TableFile> files;
        for (const FormatCase& c : kCases)
            files.push_back({c.name, c.layout, c.channels, 48000, 1.5, c.encode});
        return files;
    }());
    return media;
}

// One case per extension, so that cases run side by side.
class EveryPlayableExtension : public SupportedFormats, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryPlayableExtension, OpensThroughItsBackEndAndSoundsLikeFfmpeg) {
    const FormatCase& c = GetParam();
    const bool needsFfmpeg = std::string(c.backend) == "FFmpeg";
    ASSERT_TRUE(Media().ok()) << "ffmpeg could not make or decode the table's files";
    const std::string path = Media().path(c.name);
    if (needsFfmpeg) {
        // Without the fallback nothing else may take it: refused with a verdict, never played as noise.
        audio::SetFfmpegFallbackEnabled(false);
        audio::core::Decoder refused;
        const int verdict = audio::ProbeAndOpen(path, 0, refused);
        EXPECT_NE(verdict, audio::ProbePlayable);
        EXPECT_STRNE(audio::ProbeVerdictText(verdict), audio::ProbeVerdictText(audio::ProbePlayable));
    }
    audio::SetFfmpegFallbackEnabled(needsFfmpeg);
    checkDecodes(path, c.channels, c.backend, c.tolerance, false, c.lengthSlack, Media().reference(c.name));
}

INSTANTIATE_TEST_SUITE_P(Extensions, EveryPlayableExtension, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

TEST_F(SupportedFormats, ChainedVorbisAndForcedWavAndAPageNamedMp3) {
    // Two Vorbis links of the same layout one after the other: both play, in order.
    const std::string first = (dir_ / "first.ogg").string(), second = (dir_ / "second.ogg").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.0) + "-c:a libvorbis \"" + first + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i \"aevalsrc='0.2*sin(2*PI*700*t)|0.2*sin(2*PI*900*t)':s=48000:d=1\" "
                                  "-c:a libvorbis -serial_offset 77 \"" +
                                  second + "\""));
    const std::string chained = (dir_ / "chained.ogg").string();
    testsupport::WriteFile(chained, testsupport::ReadFile(first) + testsupport::ReadFile(second));
    {
        audio::core::Decoder decoder;
        ASSERT_EQ(audio::ProbeAndOpen(chained, 0, decoder), audio::ProbePlayable);
        EXPECT_EQ(BackendName(decoder), "Vorbis");
        std::vector<float> all, chunk(4096 * 2);
        for (;;) {
            uint64_t got = 0;
            const Result r = decoder.readFrames(chunk.data(), 4096, &got);
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * 2));
            if (r != Result::Success || got == 0) break;
        }
        std::vector<float> reference = testmedia::FfmpegDecode(first, (dir_ / "r1.f32").string());
        const std::vector<float> secondReference = testmedia::FfmpegDecode(second, (dir_ / "r2.f32").string());
        reference.insert(reference.end(), secondReference.begin(), secondReference.end());
        EXPECT_NEAR(static_cast<double>(all.size()), static_cast<double>(reference.size()), 0.02 * reference.size());
        // The second link, on its own, against ffmpeg's decoding of it.
        const size_t firstSamples = reference.size() - secondReference.size();
        ASSERT_GT(all.size(), firstSamples);
        const std::vector<float> tail(all.begin() + static_cast<std::ptrdiff_t>(firstSamples), all.end());
        // The join moves by up to one short Vorbis block (ffmpeg and the Ogg library trim a later link's first
        // block differently), so its length may differ by that much.
        const testmedia::Comparison second = testmedia::CompareSignals(tail, secondReference, 2, 3000, 256);
        EXPECT_LT(second.relativeRms, 0.02) << "lag " << second.lag << ", length off by " << second.lengthDifference;
    }

    // A WAV forced to the external decoder plays through it, and sounds the same.
    const std::string forced = (dir_ / "forced.wav").string();
    ASSERT_TRUE(testmedia::Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 1.5) + "\"" + forced + "\""));
    audio::SetExternalDecoderForced(forced, true);
    {
        SCOPED_TRACE("forced.wav");
        checkDecodes(forced, 2, "FFmpeg", 1e-3, true);
    }
    audio::SetExternalDecoderForced(forced, false);

    // A web page saved under an audio name is explained, never opened.
    const std::string page = (dir_ / "page.mp3").string();
    testsupport::WriteFile(page, "<!DOCTYPE html>\n<html><head><title>Stazeno</title></head><body>x</body></html>\n");
    audio::core::Decoder decoder;
    const int verdict = audio::ProbeAndOpen(page, 0, decoder);
    EXPECT_EQ(verdict, audio::ProbeWebPage);
    EXPECT_STREQ(audio::ProbeVerdictText(verdict), "je to webova stranka (HTML), ne film");
    EXPECT_STREQ(decoder.backendName(), "");
}

} // namespace
