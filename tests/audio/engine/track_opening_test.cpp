// Opening a track for a deck: one opening decides between streaming and decoding whole by the decoded size, the
// engine's own decoding uses the program's back-ends like the check does, and failures are logged with addresses
// made fit for the log.

#include "audio/core/decoder.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/opened_track.h"
#include "audio/engine/track_probe.h"
#include "engine_media.h"
#include "media/containers/decoder_backends.h"
#include "playlist_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using audio::core::DataSource;
using audio::core::Result;
using audio::core::SampleFormat;

// A format of the test's own that only a registered back-end reads: the text "ULVOTONE <value> <frames>", played as
// stereo 48 kHz frames holding the value.
struct ToneSource {
    DataSource base;
    float value = 0.0f;
    uint64_t frames = 0;
    uint64_t cursor = 0;
};

Result ToneRead(DataSource* ds, void* out, uint64_t count, uint64_t* read) {
    auto* t = reinterpret_cast<ToneSource*>(ds);
    const uint64_t n = std::min(count, t->frames - t->cursor);
    if (out != nullptr) std::fill_n(static_cast<float*>(out), n * 2, t->value);
    t->cursor += n;
    *read = n;
    return n > 0 ? Result::Success : Result::AtEnd;
}
Result ToneSeek(DataSource* ds, uint64_t frame) {
    auto* t = reinterpret_cast<ToneSource*>(ds);
    t->cursor = std::min(frame, t->frames);
    return Result::Success;
}
Result ToneFormat(DataSource*, SampleFormat* format, uint32_t* channels, uint32_t* rate, audio::core::Channel*,
                  size_t) {
    *format = SampleFormat::F32;
    *channels = 2;
    *rate = 48000;
    return Result::Success;
}
Result ToneCursor(DataSource* ds, uint64_t* cursor) {
    *cursor = reinterpret_cast<ToneSource*>(ds)->cursor;
    return Result::Success;
}
Result ToneLength(DataSource* ds, uint64_t* length) {
    *length = reinterpret_cast<ToneSource*>(ds)->frames;
    return Result::Success;
}
const audio::core::DataSourceVtable kToneVtable = {ToneRead, ToneSeek, ToneFormat, ToneCursor, ToneLength, nullptr, 0};

Result ToneInitFile(void*, const char* path, const audio::core::DecodingBackendConfig*, DataSource** source) {
    const std::string text = testsupport::ReadFile(path);
    float value = 0.0f;
    unsigned long long frames = 0;
    if (text.rfind("ULVOTONE ", 0) != 0 || std::sscanf(text.c_str() + 9, "%f %llu", &value, &frames) != 2)
        return Result::InvalidFile;
    auto* t = new ToneSource();
    t->value = value;
    t->frames = frames;
    audio::core::DataSourceInit(&t->base, &kToneVtable);
    *source = &t->base;
    return Result::Success;
}
void ToneUninit(void*, DataSource* ds) {
    if (ds == nullptr) return;
    audio::core::DataSourceUninit(ds);
    delete reinterpret_cast<ToneSource*>(ds);
}
const audio::core::DecodingBackend kToneBackend = {nullptr, ToneInitFile, nullptr, ToneUninit};
const audio::core::DecodingBackend* const kToneList[] = {&kToneBackend};

class TrackOpening : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-opening");
        short_ = enginetest::MakeDc(*dir_, "short.wav", 0.5, 0.5);
        // 400 s of mono silence at 48 kHz: tiny on disk, 19.2 million frames, 73 MiB as mono floats and 146 MiB as
        // stereo floats.
        longFlac_ = (*dir_ / "long.flac").string();
        enginetest::Run("sox -n -r 48000 -c 1 " + enginetest::Quote(longFlac_) + " trim 0 400");
        // Half a second of sound in a file of 129 MiB: what follows the sound is a sparse tail the decoder passes
        // over, so the file is large while its decoded sound is small.
        largeFile_ = enginetest::MakeDc(*dir_, "large.wav", 0.5, 0.5);
        std::filesystem::resize_file(largeFile_, 129u << 20);
        // Short AAC in MP4: the system decoder's format.
        shortM4a_ = (*dir_ / "short.m4a").string();
        enginetest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=0.5 -c:a aac " +
                        enginetest::Quote(shortM4a_));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static testsupport::TempDir* dir_;
    static std::string short_, longFlac_, largeFile_, shortM4a_;
};

testsupport::TempDir* TrackOpening::dir_ = nullptr;
std::string TrackOpening::short_, TrackOpening::longFlac_, TrackOpening::largeFile_, TrackOpening::shortM4a_;

// A track is streamed when its decoded size (frames x channels x 4 bytes) or its file is above 128 MiB, or when the
// system decoder reads it (the resource manager would open it a second time).
TEST_F(TrackOpening, StreamedOrDecodedWholeBySize) {
    ASSERT_LT(std::filesystem::file_size(longFlac_), 1u << 20);
    struct Case {
        const char* name;
        const std::string* path;
        uint32_t channels;
        bool streamed;
    };
    const Case cases[] = {
        {"short file", &short_, 2, false},
        {"long file decoded to mono: 73 MiB", &longFlac_, 1, false},
        {"long file decoded to stereo: 146 MiB", &longFlac_, 2, true},
        {"no channel count means stereo", &longFlac_, 0, true},
        {"long file decoded to 5.1", &longFlac_, 6, true},
        {"large file with short sound", &largeFile_, 2, true},
        {"short file of the system decoder", &shortM4a_, 2, true},
    };
    // The program's own back-ends, the system decoder among them.
    audio::RegisterProgramDecoderBackends();
    struct Unregister {
        ~Unregister() {
            audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
            audio::core::RegisterDecoderRouting(nullptr);
        }
    } unregister;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedTrack track = OpenTrackFile(*c.path, c.channels);
        ASSERT_TRUE(track.ok) << track.failure;
        EXPECT_EQ(track.verdict, audio::ProbePlayable);
        // Either way the file was opened here: attaching it to a deck touches no file.
        EXPECT_NE(track.decoder, nullptr);
        EXPECT_EQ(track.viaResourceManager, !c.streamed);
    }
    // The deck takes the stream as it is.
    AudioEngine engine;
    ASSERT_TRUE(engine.openWithoutDevice(48000, 2));
    ASSERT_TRUE(engine.load(longFlac_));
    EXPECT_TRUE(engine.deckStreamed(engine.currentDeck()));
    EXPECT_NEAR(engine.length(), 400.0, 1e-6);
    ASSERT_TRUE(engine.load(short_));
    EXPECT_FALSE(engine.deckStreamed(engine.currentDeck()));
}

// A file that only one of the program's back-ends reads passes the check and plays in the deck: the engine decodes
// with the same back-ends as the check.
TEST_F(TrackOpening, EngineDecodesWithTheProgramsBackEnds) {
    const std::string tone = (*dir_ / "tone.ulvotone").string();
    testsupport::WriteFile(tone, "ULVOTONE 0.375 24000");
    audio::core::RegisterDecodingBackends(kToneList, 1, nullptr);
    EXPECT_EQ(audio::ProbeAudioVerdict(tone), audio::ProbePlayable);
    AudioEngine engine;
    ASSERT_TRUE(engine.openWithoutDevice(48000, 2));
    const bool loaded = engine.load(tone);
    EXPECT_TRUE(loaded);
    if (loaded) {
        ASSERT_TRUE(engine.waitUntilDecoded(5000));
        EXPECT_NEAR(engine.length(), 0.5, 1e-9);
        engine.startWithFadeIn(0.02, 0);
        std::vector<float> out(2048 * 2);
        engine.read(out.data(), 64);
        engine.read(out.data(), 2048);
        EXPECT_EQ(out[2 * 2047], 0.375f);
    }
    engine.shutdown();
    audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
}

// What cannot be played is logged with its verdict; an address in the log carries no secrets.
TEST_F(TrackOpening, FailuresAreLoggedWithoutSecrets) {
    enginetest::LogCapture log;
    const std::string page = (*dir_ / "page.mp3").string();
    testsupport::WriteFile(page, "<!DOCTYPE html><html><head><title>x</title></head><body>nic</body></html>");
    struct Case {
        std::string path;
        int verdict;
        std::string logged;
    };
    // A film without sound (it plays as silence), and a film whose only audio track is DTS (no decoder while the FFmpeg
    // fallback is off: the log and the row's cause give the verdict).
    const std::string kNoDecoder = "zvuk v souboru je, ale nemame na nej dekoder";
    const std::string silentFilm = (*dir_ / "silent.mkv").string();
    const std::string dtsFilm = (*dir_ / "dts.mkv").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=d=0.5:s=64x48 "
                                      "-c:v mpeg4 \"" +
                                      silentFilm + "\""),
              0);
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.5:r=48000 -ac 2 "
                                      "-c:a dca -strict -2 \"" +
                                      dtsFilm + "\""),
              0);
    // Bare DTS and E-AC-3 streams (no decoder here either), and bytes under an AC-3 name that hold no frames.
    const std::string rawDts = (*dir_ / "raw.dts").string();
    const std::string rawEac3 = (*dir_ / "raw.eac3").string();
    const std::string noise = (*dir_ / "noise.ac3").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.5:r=48000 -ac 2 "
                                      "-c:a dca -strict -2 \"" +
                                      rawDts + "\""),
              0);
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.5:r=48000 -ac 2 "
                                      "-c:a eac3 \"" +
                                      rawEac3 + "\""),
              0);
    std::string noiseBytes;
    for (uint32_t i = 0, x = 12345; i < 20000; ++i, x = x * 1103515245u + 12345u)
        noiseBytes += static_cast<char>(x >> 24);
    testsupport::WriteFile(noise, noiseBytes);
    // A Matroska file cut before its first cluster: its FLAC track has a decoder, yet nothing opens it.
    const std::string cutFlac = (*dir_ / "cut.mkv").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.5:r=48000 -ac 2 "
                                      "-c:a flac \"" +
                                      cutFlac + "\""),
              0);
    const std::string whole = testsupport::ReadFile(cutFlac);
    const size_t cluster = whole.find("\x1F\x43\xB6\x75");
    ASSERT_NE(cluster, std::string::npos);
    testsupport::WriteFile(cutFlac, whole.substr(0, cluster));
    // A film whose FLAC track has its stream info zeroed: the track is there and has a decoder, but it does not open.
    // The film is refused, not played as a film without sound.
    const std::string brokenSoundFilm = (*dir_ / "broken-sound.mkv").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=d=1:s=64x48 -f lavfi "
                                      "-i sine=d=1:r=48000 -c:v mpeg4 -c:a flac \"" +
                                      brokenSoundFilm + "\""),
              0);
    std::string filmBytes = testsupport::ReadFile(brokenSoundFilm);
    const size_t streamInfo = filmBytes.find("fLaC");
    ASSERT_NE(streamInfo, std::string::npos);
    std::fill(filmBytes.begin() + static_cast<std::ptrdiff_t>(streamInfo + 8),
              filmBytes.begin() + static_cast<std::ptrdiff_t>(streamInfo + 8 + 34), '\0');
    testsupport::WriteFile(brokenSoundFilm, filmBytes);
    const Case cases[] = {
        {page, audio::ProbeWebPage, "neprehravam: " + page + " - je to webova stranka (HTML), ne film"},
        {(*dir_ / "missing.wav").string(), audio::ProbeUnreadable,
         "neprehravam: " + (*dir_ / "missing.wav").string() + " - soubor chybi (smazany, presunuty nebo prejmenovany)"},
        {(*dir_ / "no-folder" / "missing.wav").string(), audio::ProbeUnreadable,
         "neprehravam: " + (*dir_ / "no-folder" / "missing.wav").string() +
             " - soubor chybi (smazany, presunuty nebo prejmenovany)"},
        {"", audio::ProbeUnreadable, "neprehravam:  - soubor se nepodarilo rozebrat (cizi format nebo torzo)"},
        {dtsFilm, audio::ProbeNoDecoder, "neprehravam: " + dtsFilm + " - " + kNoDecoder},
        {rawDts, audio::ProbeNoDecoder, "neprehravam: " + rawDts + " - " + kNoDecoder},
        {cutFlac, audio::ProbeUnreadable,
         "neprehravam: " + cutFlac + " - soubor se nepodarilo rozebrat (cizi format nebo torzo)"},
        {brokenSoundFilm, audio::ProbeUnreadable,
         "neprehravam: " + brokenSoundFilm + " - soubor se nepodarilo rozebrat (cizi format nebo torzo)"},
        {rawEac3, audio::ProbeNoDecoder, "neprehravam: " + rawEac3 + " - " + kNoDecoder},
        {noise, audio::ProbeUnreadable,
         "neprehravam: " + noise + " - soubor se nepodarilo rozebrat (cizi format nebo torzo)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const OpenedTrack track = OpenTrackFile(c.path, 2);
        EXPECT_FALSE(track.ok);
        EXPECT_EQ(track.verdict, c.verdict);
        EXPECT_EQ(log.count(c.logged), 1);
        // The text the playlist row shows as the cause.
        EXPECT_EQ(c.logged, "neprehravam: " + c.path + " - " + track.failure);
    }
    // The film without sound has no audio track, yet opens: as silence of its picture's length.
    EXPECT_EQ(audio::ProbeAudioVerdict(silentFilm), audio::ProbeNoAudioTrack);
    const OpenedTrack film = OpenTrackFile(silentFilm, 2);
    EXPECT_TRUE(film.ok);
    EXPECT_EQ(log.count("neprehravam: " + silentFilm), 0);
    const OpenedTrack remote = OpenTrackFile("http://user:hunter2@127.0.0.1:9/a.mp3?token=abc123", 2);
    EXPECT_FALSE(remote.ok);
    const std::string text = log.text();
    EXPECT_NE(text.find("127.0.0.1:9/a.mp3"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("abc123"), std::string::npos);
}

} // namespace
