// Damaged tracks through the system decoder (libavcodec) and libmpg123: damage in the middle of a file plays on to
// the file's end, as far as the ffmpeg program plays the same damaged file, and the sound lost is counted truly; a
// file where nothing after the damage decodes ends as a failed source, not as a track that ended.

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/vfs.h"
#include "audio/decode/mpeg_stream_decoder.h"
#include "container_media.h"
#include "media/containers/decoder_backends.h"
#include "support/http_test_server.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

using containertest::Ffmpeg;

constexpr uint32_t kTrackRate = 48000;

// What the program's decoder made of a file: every frame (in the file's own channels and rate), how the reading
// ended, the sound it counted as lost and why it failed.
struct PlayedTrack {
    uint64_t frames = 0;
    uint32_t rate = 0;
    std::string decoder;
    audio::core::Result end = audio::core::Result::Error;
    uint64_t lost = 0;
    std::string failure;
};

// A path or an address (read through the byte sources).
PlayedTrack PlayTrackThrough(const std::string& path) {
    using namespace audio::core;
    PlayedTrack played;
    DecoderConfig config = DecoderConfigInit(SampleFormat::F32, 0, 0);
    audio::ConfigureDecoderBackends(config, path.c_str());
    Decoder decoder;
    if (audio::OpenDecoderForPath(decoder, path.c_str(), config) != Result::Success) return played;
    played.decoder = audio::DecoderServingName(decoder);
    SampleFormat format;
    uint32_t channels = 0;
    decoder.getDataFormat(&format, &channels, &played.rate);
    std::vector<float> chunk(4096 * channels);
    const uint64_t lostBefore = LostDamagedFrames();
    ClearReadFailure();
    for (;;) {
        uint64_t got = 0;
        played.end = decoder.readFrames(chunk.data(), 4096, &got);
        played.frames += got;
        if (played.end != Result::Success) break;
    }
    played.lost = LostDamagedFrames() - lostBefore;
    played.failure = LastReadFailure();
    return played;
}

// What a station's MPEG audio decoder makes of the file's bytes, sent as a stream without an end.
PlayedTrack PlayAsStation(const std::string& bytes) {
    PlayedTrack played;
    size_t at = 0;
    audio::MpegStreamDecoder decoder;
    const uint64_t lostBefore = audio::core::LostDamagedFrames();
    const bool opened = decoder.open([&](void* destination, uint64_t count) {
        const uint64_t n = std::min<uint64_t>(count, bytes.size() - at);
        std::memcpy(destination, bytes.data() + at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return n;
    });
    if (!opened) return played;
    played.decoder = "station";
    played.rate = decoder.sampleRate();
    std::vector<float> chunk(4096 * decoder.channels());
    while (const uint64_t got = decoder.readFrames(chunk.data(), 4096))
        played.frames += got;
    played.end = audio::core::Result::AtEnd;
    played.lost = audio::core::LostDamagedFrames() - lostBefore;
    return played;
}

// Frames ffmpeg decodes of a file, at 48000 Hz.
uint64_t FramesFfmpegPlays(const testsupport::TempDir& dir, const std::string& path) {
    const std::string raw = (dir / "reference.f32").string();
    Ffmpeg("-v quiet -i \"" + path + "\" -map 0:a:0 -ac 2 -ar 48000 -f f32le \"" + raw + "\"");
    return testsupport::ReadFile(raw).size() / 8;
}

// FramesFfmpegPlays of several files, by one ffmpeg run.
std::vector<uint64_t> FramesFfmpegPlaysAll(const testsupport::TempDir& dir, const std::vector<std::string>& paths) {
    std::vector<uint64_t> frames;
    for (const std::vector<float>& samples : containertest::DecodeAllWithFfmpeg(dir, paths, "-ac 2 -ar 48000", true))
        frames.push_back(samples.size() / 2);
    return frames;
}

// A damage made deterministically: changes the file's bytes and returns how many it touched (overwrote or inserted).
using ByteDamage = std::function<size_t(std::string&)>;

size_t DamagePlace(const std::string& b, double where) {
    return static_cast<size_t>(static_cast<double>(b.size()) * where);
}

ByteDamage ByteRun(double where, size_t length, char value) {
    return [=](std::string& b) {
        const size_t at = DamagePlace(b, where);
        const size_t end = std::min(b.size(), at + length);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end), value);
        return end - at;
    };
}

std::string Junk(size_t length, uint32_t seed) {
    std::string junk(length, '\0');
    uint32_t s = seed;
    for (char& c : junk) {
        s = s * 1103515245u + 12345u;
        c = static_cast<char>(s >> 16);
    }
    return junk;
}

ByteDamage InsertedJunkBytes(double where, size_t length, uint32_t seed) {
    return [=](std::string& b) {
        b.insert(DamagePlace(b, where), Junk(length, seed));
        return length;
    };
}

ByteDamage OverwrittenJunk(double where, size_t length, uint32_t seed) {
    return [=](std::string& b) {
        const size_t at = DamagePlace(b, where);
        const size_t end = std::min(b.size(), at + length);
        b.replace(at, end - at, Junk(end - at, seed));
        return end - at;
    };
}

// Three header bytes of the ADTS frames from a place on (the frame length and fullness fields): each such frame
// header points to the wrong place for the next one.
ByteDamage DamagedAdtsHeaders(double where, int frames) {
    return [=](std::string& b) {
        size_t touched = 0;
        size_t at = DamagePlace(b, where);
        for (int i = 0; i < frames; ++i) {
            while (at + 7 < b.size() && !(static_cast<uint8_t>(b[at]) == 0xFF && (b[at + 1] & 0xF6) == 0xF0))
                ++at;
            if (at + 7 >= b.size()) break;
            b[at + 3] = static_cast<char>(b[at + 3] ^ 0x03);
            b[at + 4] = static_cast<char>(~b[at + 4]);
            b[at + 5] = static_cast<char>(b[at + 5] ^ 0xE0);
            touched += 7;
            at += 7;
        }
        return touched;
    };
}

struct DamagedTrack {
    const char* name; // of the undamaged file, whose extension says the container
    const char* encode;
    const char* decoder;
    ByteDamage damage;
    // The sound counted as lost is the sound truly missing, within this many frames (one codec frame); 0 where only
    // the bounds of the damaged bytes hold. What is missing is the undamaged file's length less what decodes of the
    // damaged one: libmpg123's own output (it skips what was lost), and for libavcodec, which puts silence of the
    // lost length in its place, what the ffmpeg program decodes (the same demuxer and decoder, without the silence).
    uint64_t lostWithin = 0;
    // Also played from an address (HTTP on 127.0.0.1) and, for MPEG audio, as a station's stream: each way counts
    // the same sound lost as the file (within lostWithin) and plays on as far.
    bool otherWays = false;
};

// Three seconds of pink noise (a programme that no two frames repeat), encoded once per file name.
class TrackMaker {
public:
    explicit TrackMaker(const testsupport::TempDir& dir) : dir_(dir) {}
    // Codes every file of a table by one ffmpeg run (one start of ffmpeg instead of one per file); a file it did not
    // make is coded on its own when asked for.
    template <size_t N> void makeAll(const DamagedTrack (&tracks)[N]) {
        std::string outputs;
        std::set<std::string> names;
        for (const DamagedTrack& t : tracks)
            if (names.insert(t.name).second)
                outputs += "-map 0:a -ac 2 " + std::string(t.encode) + " \"" + path(t) + "\" ";
        if (!Ffmpeg(std::string(kNoise) + outputs)) return;
        for (const DamagedTrack& t : tracks)
            if (made_[t.name].empty()) made_[t.name] = testsupport::ReadFile(path(t));
    }
    // The undamaged file's bytes; empty when ffmpeg failed.
    const std::string& bytes(const DamagedTrack& t) {
        std::string& made = made_[t.name];
        if (made.empty()) {
            if (Ffmpeg(std::string(kNoise) + "-ac 2 " + std::string(t.encode) + " \"" + path(t) + "\""))
                made = testsupport::ReadFile(path(t));
        }
        return made;
    }
    std::string path(const DamagedTrack& t) const { return (dir_ / t.name).string(); }
    // Frames the program plays of the undamaged file, which counts nothing as lost.
    uint64_t frames(const DamagedTrack& t) {
        uint64_t& frames = frames_[t.name];
        if (frames == 0 && !bytes(t).empty()) {
            const PlayedTrack played = PlayTrackThrough(path(t));
            EXPECT_EQ(played.lost, 0u) << "undamaged " << t.name;
            frames = played.frames;
        }
        return frames;
    }

    // Frames the ffmpeg program decodes of the undamaged file.
    uint64_t ffmpegFrames(const DamagedTrack& t) {
        uint64_t& frames = ffmpegFrames_[t.name];
        if (frames == 0 && !bytes(t).empty()) frames = FramesFfmpegPlays(dir_, path(t));
        return frames;
    }

private:
    static constexpr const char* kNoise =
        "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=3:amplitude=0.2:seed=5 ";
    const testsupport::TempDir& dir_;
    std::map<std::string, std::string> made_;
    std::map<std::string, uint64_t> frames_;
    std::map<std::string, uint64_t> ffmpegFrames_;
};

// Each damaged file plays at least nine tenths of what ffmpeg plays of it, to its end, successfully, through the
// decoder that serves the undamaged file. The sound counted as lost is no less than what is missing against ffmpeg's
// length and the undamaged file's, and no more than the damaged bytes held (at the stream's bytes per second) and the
// packets around them.
TEST(DamagedTracks, PlayOnPastTheDamageToTheEnd) {
    testsupport::TempDir dir("damaged_tracks");
    TrackMaker maker(dir);
    const DamagedTrack cases[] = {
        {"s.aac", "-c:a aac -b:a 128k -f adts", "libavcodec", DamagedAdtsHeaders(0.4, 1)},
        {"s.aac", "-c:a aac -b:a 128k -f adts", "libavcodec", DamagedAdtsHeaders(0.3, 3)},
        {"s.aac", "-c:a aac -b:a 128k -f adts", "libavcodec", ByteRun(0.4, 1500, '\xFF')},
        {"s.wma", "-c:a wmav2 -b:a 128k", "libavcodec", ByteRun(0.4, 900, '\xFF'), 2048, true},
        {"s.wma", "-c:a wmav2 -b:a 128k", "libavcodec", ByteRun(0.6, 1500, '\0'), 2048, true},
        {"s.wma", "-c:a wmav2 -b:a 128k", "libavcodec", InsertedJunkBytes(0.5, 9000, 7), 2048, true},
        {"s.wma", "-c:a wmav2 -b:a 128k", "libavcodec", InsertedJunkBytes(0.5, 4096, 7), 2048, true},
        {"s.wma", "-c:a wmav2 -b:a 128k", "libavcodec", OverwrittenJunk(0.5, 9000, 7), 2048, true},
        {"frag.mp4", "-c:a aac -b:a 128k -movflags frag_keyframe+empty_moov -frag_duration 500000", "libavcodec",
         ByteRun(0.45, 1200, '\xFF')},
        {"s.m4a", "-c:a aac -b:a 128k", "libavcodec", ByteRun(0.4, 1000, '\xFF')},
        {"s.eac3", "-c:a eac3 -b:a 192k", "libavcodec", ByteRun(0.4, 3000, '\0')},
        {"s.mp2", "-c:a mp2 -b:a 192k", "libmpg123", ByteRun(0.4, 9000, '\0'), 1152, true},
        {"s.mp2", "-c:a mp2 -b:a 192k", "libmpg123", InsertedJunkBytes(0.5, 7000, 3), 1152, true},
        {"s.mp2", "-c:a mp2 -b:a 192k", "libmpg123", InsertedJunkBytes(0.5, 4096, 7), 1152, true},
        {"s.mp2", "-c:a mp2 -b:a 192k", "libmpg123", OverwrittenJunk(0.5, 4096, 7), 1152, true},
        {"s.mp3", "-c:a libmp3lame -b:a 128k", "libmpg123", ByteRun(0.4, 6000, '\0'), 1152, true},
        {"s.mp3", "-c:a libmp3lame -b:a 128k", "libmpg123", InsertedJunkBytes(0.45, 6000, 4), 1152, true},
        {"s.mp3", "-c:a libmp3lame -b:a 128k", "libmpg123", InsertedJunkBytes(0.5, 4096, 7), 1152, true},
        {"s.mp3", "-c:a libmp3lame -b:a 128k", "libmpg123", OverwrittenJunk(0.5, 4096, 7), 1152, true},
        // Junk as long as ten frames, put in between them: the frames after it lie on the grid as if it had taken
        // the place of ten.
        {"s.mp3", "-c:a libmp3lame -b:a 128k", "libmpg123", InsertedJunkBytes(0.5, 3840, 7), 1152, true},
        {"v.mp3", "-c:a libmp3lame -q:a 2", "libmpg123", InsertedJunkBytes(0.5, 4096, 7), 1152, true},
        {"v.mp3", "-c:a libmp3lame -q:a 2", "libmpg123", InsertedJunkBytes(0.45, 6000, 4), 1152, true},
        {"v.mp3", "-c:a libmp3lame -q:a 2", "libmpg123", OverwrittenJunk(0.5, 4096, 7), 1152, true},
        {"v.mp3", "-c:a libmp3lame -q:a 2", "libmpg123", ByteRun(0.4, 6000, '\0'), 1152, true},
    };
    maker.makeAll(cases);
    // Every row's damaged file (a file of its own), then ffmpeg's decoding of them all in one run.
    std::vector<std::string> damagedBytes, paths;
    std::vector<size_t> touchedBytes;
    std::vector<double> bytesPerSecondOf;
    for (const DamagedTrack& c : cases) {
        const size_t row = damagedBytes.size();
        SCOPED_TRACE(std::string(c.name) + ", row " + std::to_string(row));
        std::string bytes = maker.bytes(c);
        ASSERT_FALSE(bytes.empty());
        bytesPerSecondOf.push_back(static_cast<double>(bytes.size()) / 3.0);
        touchedBytes.push_back(c.damage(bytes));
        paths.push_back((dir / ("damaged_" + std::to_string(row) + "_" + c.name)).string());
        std::ofstream(paths.back(), std::ios::binary | std::ios::trunc) << bytes;
        damagedBytes.push_back(std::move(bytes));
    }
    const std::vector<uint64_t> references = FramesFfmpegPlaysAll(dir, paths);
    testsupport::HttpTestServer server;
    int row = 0;
    for (const DamagedTrack& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", row " + std::to_string(row));
        const std::string& bytes = damagedBytes[static_cast<size_t>(row)];
        const double bytesPerSecond = bytesPerSecondOf[static_cast<size_t>(row)];
        const size_t touched = touchedBytes[static_cast<size_t>(row)];
        ASSERT_GT(touched, 0u);
        const std::string& path = paths[static_cast<size_t>(row)];
        const uint64_t reference = references[static_cast<size_t>(row)];
        ++row;
        ASSERT_GT(reference, kTrackRate * 3 / 2) << "ffmpeg plays the damaged file on";
        const PlayedTrack played = PlayTrackThrough(path);
        EXPECT_EQ(played.decoder, c.decoder);
        ASSERT_EQ(played.rate, kTrackRate);
        EXPECT_EQ(played.end, audio::core::Result::AtEnd) << played.failure;
        EXPECT_GE(played.frames, reference * 9 / 10) << "ffmpeg plays " << reference;
        // Against ffmpeg's length, and against the undamaged file's (where the lost sound is skipped, not bridged).
        const uint64_t slack = kTrackRate / 5;
        const uint64_t whole = maker.frames(c);
        for (const uint64_t length : {reference, whole})
            EXPECT_GE(played.lost + slack, length > played.frames ? length - played.frames : 0)
                << "played " << played.frames << " of " << length;
        // A damaged byte costs the whole container packet around it (in ASF a third of a second).
        EXPECT_LE(played.lost,
                  static_cast<uint64_t>(static_cast<double>(touched) / bytesPerSecond * kTrackRate) + kTrackRate / 2)
            << touched << " bytes damaged";
        if (c.lostWithin > 0) {
            const bool bridged = played.decoder == "libavcodec";
            const uint64_t undamaged = bridged ? maker.ffmpegFrames(c) : whole;
            const uint64_t decoded = bridged ? reference : played.frames;
            EXPECT_NEAR(static_cast<double>(played.lost), static_cast<double>(undamaged) - static_cast<double>(decoded),
                        static_cast<double>(c.lostWithin))
                << decoded << " of " << undamaged << " frames decode";
        }
        if (!c.otherWays) continue;
        const std::string route = "/" + std::to_string(row) + "/damaged_" + c.name;
        testsupport::HttpScript script;
        script.body = bytes;
        script.honourRange = script.acceptRanges = true;
        server.route(route, script);
        const PlayedTrack fromAddress = PlayTrackThrough(server.url(route));
        EXPECT_EQ(fromAddress.decoder, c.decoder) << "from an address";
        EXPECT_EQ(fromAddress.end, audio::core::Result::AtEnd) << "from an address: " << fromAddress.failure;
        EXPECT_NEAR(static_cast<double>(fromAddress.frames), static_cast<double>(played.frames),
                    static_cast<double>(c.lostWithin))
            << "from an address";
        EXPECT_NEAR(static_cast<double>(fromAddress.lost), static_cast<double>(played.lost),
                    static_cast<double>(c.lostWithin))
            << "from an address";
        if (played.decoder != "libmpg123") continue;
        // A station's stream has no length to trim the encoder's delay by: only the lost sound is compared.
        const PlayedTrack station = PlayAsStation(bytes);
        ASSERT_EQ(station.rate, kTrackRate);
        EXPECT_GE(station.frames, reference * 9 / 10) << "as a station";
        EXPECT_NEAR(static_cast<double>(station.lost), static_cast<double>(played.lost),
                    static_cast<double>(c.lostWithin))
            << "as a station";
    }
}

// Damage that reaches the file's end: nothing after it decodes, so the track stops where the damage began, as ffmpeg
// stops, and ends with a failure that says so instead of passing for the track's end; the sound missing up to the
// file's stated length is counted as lost, once.
TEST(DamagedTracks, NothingDecodesAfterTheDamageEndsAsAFailure) {
    testsupport::TempDir dir("damaged_tails");
    TrackMaker maker(dir);
    const DamagedTrack cases[] = {
        {"s.aac", "-c:a aac -b:a 128k -f adts", "libavcodec", ByteRun(0.3, ~size_t{0} / 2, '\xFF')},
        {"s.wma", "-c:a wmav2 -b:a 128k", "libavcodec", ByteRun(0.3, ~size_t{0} / 2, '\0')},
        {"s.mp3", "-c:a libmp3lame -b:a 128k", "libmpg123", ByteRun(0.3, ~size_t{0} / 2, '\0')},
    };
    maker.makeAll(cases);
    for (const DamagedTrack& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = maker.bytes(c);
        ASSERT_FALSE(bytes.empty());
        const PlayedTrack whole = PlayTrackThrough(maker.path(c));
        ASSERT_EQ(whole.end, audio::core::Result::AtEnd);
        c.damage(bytes);
        const std::string path = (dir / (std::string("damaged_") + c.name)).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        const uint64_t reference = FramesFfmpegPlays(dir, path);
        const PlayedTrack played = PlayTrackThrough(path);
        EXPECT_EQ(played.decoder, c.decoder);
        EXPECT_GE(played.frames, reference * 9 / 10) << "ffmpeg plays " << reference;
        EXPECT_LT(played.frames, whole.frames / 2);
        EXPECT_EQ(played.end, audio::core::Result::IoError);
        EXPECT_NE(played.failure.find("poskozeny"), std::string::npos) << played.failure;
        const uint64_t missing = whole.frames - played.frames;
        EXPECT_NEAR(static_cast<double>(played.lost), static_cast<double>(missing), kTrackRate / 5.0);
    }
}

} // namespace
