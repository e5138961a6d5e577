// The joins between items of a playlist that is left to play by itself: a picture, a film and a track each end the
// same way and the next item starts from its own start (or its cue-in), whatever came before it; an item that does
// not open is passed over without a hole, the crossfade going to the next item that plays. Both with files opened on
// workers (the program) and on the calling thread.

#include "audio/engine/engine_media.h"
#include "media/containers/decoder_backends.h"
#include "net/hls_registry.h"
#include "playlist_fixture.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::LogCapture;
using enginetest::MakeDc;
using enginetest::PlaylistRig;

constexpr double kJoinRate = PlaylistRig::kRate;

class ItemJoins : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        audio::RegisterProgramDecoderBackends();
        wasBackground_ = Playlist::BackgroundOpening();
        Playlist::SetBackgroundOpening(GetParam());
        ASSERT_TRUE(rig.open());
    }
    void TearDown() override {
        Playlist::SetBackgroundOpening(wasBackground_);
        audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
        audio::core::RegisterDecoderRouting(nullptr);
    }
    std::string picture(const std::string& name) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(
            enginetest::Run("ffmpeg -nostdin -y -f lavfi -i color=c=red:size=64x48 -frames:v 1 '" + path + "'"));
        return path;
    }
    // Frames in a row, from the first frame at index `from` or later that holds value, that hold it.
    size_t runOf(float value, size_t from = 0) const {
        const auto& h = rig.heard;
        size_t f = from;
        while (f < h.size() && h[f] != value)
            ++f;
        size_t n = 0;
        while (f + n < h.size() && h[f + n] == value)
            ++n;
        return n;
    }

    testsupport::TempDir dir_{"ulvo-item-joins"};
    PlaylistRig rig;
    Playlist& pl = rig.pl;
    bool wasBackground_ = true;
};

// A picture followed by a track, a film and a track with a cue-in, another picture in between: the show goes on by
// itself, each item starting at its own start; the picture's time never becomes the next item's position.
TEST_P(ItemJoins, AfterAPictureTheNextItemStartsFromItsOwnStart) {
    LogCapture log;
    const std::string film = (dir_ / "film.mp4").string();
    ASSERT_TRUE(enginetest::Run("ffmpeg -nostdin -y -f lavfi -i color=c=blue:size=64x48:rate=25:duration=1 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a "
                                "aac -ac 2 -shortest '" +
                                film + "'"));
    pl.addFile(picture("pic.png"));
    pl.addFile(MakeDc(dir_, "a.wav", 0.6, 0.5));
    pl.addFile(picture("pic2.png"));
    pl.addFile(film);
    pl.addFile(picture("pic3.png"));
    pl.addFile(MakeDc(dir_, "b.wav", 0.6, -0.25));
    pl.setStartOffset(5, 0.2);
    for (int i : {0, 2, 4})
        pl.setImageSeconds(i, 0.5);
    pl.playTrack(0, false, true);
    ASSERT_TRUE(pl.showingPicture);
    // Where each item was when it had just become current (and had something loaded), and whether it was playing.
    std::vector<double> startedAt(pl.count(), -1.0);
    std::vector<bool> startedPlaying(pl.count(), false);
    const bool ended = rig.pumpUntil(
        [&] {
            const int c = pl.current;
            if (pl.good(c) && !pl.isImageItem(c) && pl.engine.deckLoaded() && startedAt[c] < 0) {
                startedAt[c] = pl.position();
                startedPlaying[c] = pl.isPlaying();
            }
            return !pl.playing;
        },
        10.0, 512);
    ASSERT_TRUE(ended) << "the playlist stopped at item " << pl.current << " (" << pl.position() << " s)\n"
                       << log.text();
    for (int i : {1, 3, 5}) {
        EXPECT_TRUE(startedPlaying[i]) << "item " << i << " did not start by itself";
        EXPECT_GE(startedAt[i], 0.0) << "item " << i;
    }
    EXPECT_LT(startedAt[1], 0.05) << "the track after the picture did not start at its start";
    EXPECT_LT(startedAt[3], 0.05) << "the film after the picture did not start at its start";
    EXPECT_NEAR(startedAt[5], 0.2, 0.05) << "the track after the picture did not start at its cue-in";
    // Heard whole (less the fade-in and the short fade at the end): the first track from its start to its end, the
    // last one from its cue-in.
    EXPECT_GE(runOf(0.5f), static_cast<size_t>(0.5 * kJoinRate));
    EXPECT_GE(runOf(-0.25f), static_cast<size_t>(0.3 * kJoinRate));
    EXPECT_LE(runOf(-0.25f), static_cast<size_t>(0.41 * kJoinRate));
    EXPECT_EQ(pl.current, 5);
}

// Two tracks with a file between them that went missing, with a crossfade and without: the join goes to the track
// after the missing one as it would have gone to it, opened ahead as any next item is. Without a crossfade no silence
// is heard between them; with one, the first fades out into the second.
TEST_P(ItemJoins, AMissingFileIsPassedOverWithTheJoinThePlaylistHas) {
    // Found out when it is opened ahead, or known before (the file check of the list marked it).
    for (const bool known : {false, true})
        for (const bool crossfade : {false, true}) {
            SCOPED_TRACE(crossfade ? "crossfade" : "gapless");
            SCOPED_TRACE(known ? "known before" : "found out ahead");
            LogCapture log;
            PlaylistRig fresh;
            ASSERT_TRUE(fresh.open());
            PlaylistRig& r = fresh;
            Playlist& p = r.pl;
            p.addFile(MakeDc(dir_, "t04.wav", 2.0, 0.5));
            p.addFile((dir_ / "t05-moved-away.wav").string());
            p.addFile(MakeDc(dir_, "t06.wav", 2.0, -0.25));
            p.crossfade = crossfade;
            p.crossfadeSeconds = 1.0f;
            p.crossfadeCurve = 0;
            if (known) p.tracks[1].availability = 2;
            p.playTrack(0, false, true);
            ASSERT_TRUE(p.playing);
            r.pump(512);
            // The missing file is found out ahead of its turn and the one after it opened instead.
            ASSERT_TRUE(testsupport::WaitFor(
                [&] {
                    p.tick(r.playedAfter);
                    return !Playlist::BackgroundOpening() || (p.preparedIndex == 2 && p.preparedDone) ||
                           p.gaplessIndex == 2;
                },
                15000))
                << "the item after the missing one was not opened ahead\n"
                << log.text();
            ASSERT_TRUE(r.pumpUntil([&] { return !p.playing; }, 8.0, 512));
            const std::vector<float>& h = r.heard;
            const auto first = std::find_if(h.begin(), h.end(), [](float v) { return v != 0.0f; });
            const auto last = std::find_if(h.rbegin(), h.rend(), [](float v) { return v != 0.0f; }).base();
            size_t hole = 0, run = 0, between = 0;
            for (auto it = first; it < last; ++it) {
                run = *it == 0.0f ? run + 1 : 0;
                hole = std::max(hole, run);
                if (*it != 0.5f && *it != -0.25f && *it != 0.0f) ++between;
            }
            EXPECT_LE(hole, 8u) << "a hole of " << hole << " frames at the join";
            const auto t06 = std::find(h.begin(), h.end(), -0.25f);
            ASSERT_NE(t06, h.end()) << "the track after the missing one was not heard";
            if (crossfade) {
                // The first track's level goes down over the crossfade while the second comes up.
                EXPECT_GE(between, static_cast<size_t>(0.8 * kJoinRate)) << "no crossfade at the join";
            } else {
                // Only the fade-in at the start and the short fade at the end of the list.
                EXPECT_LE(between, static_cast<size_t>(0.1 * kJoinRate)) << "a fade at a gapless join";
            }
            EXPECT_EQ(p.tracks[1].availability, 2);
            EXPECT_EQ(p.current, 2);
            EXPECT_NE(log.text().find("t05-moved-away.wav"), std::string::npos)
                << "the log never names the file passed over\n"
                << log.text();
        }
}

INSTANTIATE_TEST_SUITE_P(Opening, ItemJoins, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "OnWorkers" : "OnTheCaller"); });

} // namespace

namespace {

// A truncated MP3 whose Xing header still promises the whole encode: once it played to its real end, its row, the
// playlist's total and the remaining time take the decoded length (and the bit rate read with the header is scaled
// to it); a header read again later does not bring the promise back.
TEST(DecodedLength, ATruncatedFileTakesItsDecodedLengthOncePlayed) {
    audio::RegisterProgramDecoderBackends();
    const bool wasBackground = Playlist::BackgroundOpening();
    Playlist::SetBackgroundOpening(true); // as the program opens files
    testsupport::TempDir dir("ulvo-decoded-length");
    const std::string whole = (dir / "whole.mp3").string();
    const std::string cut = (dir / "cut.mp3").string();
    ASSERT_TRUE(enginetest::Run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=40 -ac 2 "
                                "-c:a libmp3lame -q:a 2 '" +
                                whole + "'"));
    const std::string bytes = testsupport::ReadFile(whole);
    testsupport::WriteFile(cut, bytes.substr(0, bytes.size() / 2));
    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    Playlist& pl = rig.pl;
    pl.addFile(cut);
    pl.addFile(MakeDc(dir, "after.wav", 0.5, 0.5));
    // What the metadata loader reads from the header: the whole encode's length and its average bit rate.
    TrackMetadata header;
    header.path = cut;
    header.length = 40.0;
    header.bitrateKbps = 96;
    header.sampleRate = 48000;
    header.fingerprint = ReadFileFingerprint(cut);
    pl.applyMetadata(header);
    ASSERT_DOUBLE_EQ(pl.tracks[0].length, 40.0);
    pl.playTrack(0, false, true);
    double remainingNearTheEnd = -1.0;
    ASSERT_TRUE(rig.pumpUntil(
        [&] {
            if (pl.current == 0 && pl.position() > 19.0 && remainingNearTheEnd < 0.0)
                remainingNearTheEnd = pl.length() - pl.position();
            return pl.current == 1;
        },
        60.0, 4096));
    const double decoded = pl.tracks[0].length;
    EXPECT_NEAR(decoded, 20.0, 0.6);
    EXPECT_NEAR(pl.totalDuration(), decoded + 0.5, 0.01);
    EXPECT_GE(remainingNearTheEnd, 0.0);
    EXPECT_LT(remainingNearTheEnd, 1.6) << "the remaining time did not count down to the real end";
    EXPECT_NEAR(pl.tracks[0].bitrateKbps, 96.0 * 40.0 / decoded, 2.0);
    pl.applyMetadata(header);
    EXPECT_DOUBLE_EQ(pl.tracks[0].length, decoded) << "the header's length came back";
    EXPECT_NEAR(pl.tracks[0].bitrateKbps, 96.0 * 40.0 / decoded, 2.0);
    // Played again, it keeps the decoded length from the start.
    pl.playTrack(0, false, true);
    ASSERT_TRUE(rig.pumpUntil([&] { return pl.current == 0 && pl.engine.deckLoaded(); }, 5.0));
    rig.pump(4096);
    EXPECT_DOUBLE_EQ(pl.tracks[0].length, decoded);
    EXPECT_NEAR(pl.length(), decoded, 0.01);
    Playlist::SetBackgroundOpening(wasBackground);
    audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
    audio::core::RegisterDecoderRouting(nullptr);
}

} // namespace

namespace {

// A finished HLS stream of a tone (MP2 in MPEG-TS) of the given seconds in segments of the given seconds, made in
// dir and served as /vod/index.m3u8.
bool ServeHls(const testsupport::TempDir& dir, testsupport::HttpTestServer& server, int seconds, int segmentSeconds) {
    if (!enginetest::Run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                         std::to_string(seconds) + " -ac 2 -c:a mp2 -b:a 192k -f hls -hls_time " +
                         std::to_string(segmentSeconds) + " -hls_list_size 0 -hls_segment_filename '" +
                         (dir / "seg%d.ts").string() + "' '" + (dir / "index.m3u8").string() + "'"))
        return false;
    testsupport::HttpScript list;
    list.body = testsupport::ReadFile(dir / "index.m3u8");
    server.route("/vod/index.m3u8", list);
    for (int i = 0; std::filesystem::exists(dir / ("seg" + std::to_string(i) + ".ts")); ++i) {
        testsupport::HttpScript seg;
        seg.body = testsupport::ReadFile(dir / ("seg" + std::to_string(i) + ".ts"));
        server.route("/vod/seg" + std::to_string(i) + ".ts", seg);
    }
    return true;
}

// An HLS item (a finished list of segments) whose decoder is not told the length: the playlist's length is the
// item's, so that the remaining time counts down to its end as a file's does.
TEST(DecodedLength, AnHlsItemCountsDownToItsEnd) {
    audio::RegisterProgramDecoderBackends();
    const bool wasBackground = Playlist::BackgroundOpening();
    Playlist::SetBackgroundOpening(true);
    testsupport::TempDir dir("ulvo-hls-length");
    testsupport::HttpTestServer server;
    ASSERT_TRUE(ServeHls(dir, server, 8, 2));
    {
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        Playlist& pl = rig.pl;
        ASSERT_EQ(pl.addStream(server.url("/vod/index.m3u8"), "Zaznam", 8.0, false, "", ""), 0);
        pl.playTrack(0, false, true);
        double remaining = -1.0, length = 0.0;
        ASSERT_TRUE(rig.pumpUntil(
            [&] {
                if (pl.engine.deckLoaded() && pl.position() > 5.0) {
                    length = pl.length();
                    remaining = length - pl.position();
                    return true;
                }
                return !pl.playing;
            },
            20.0));
        EXPECT_NEAR(length, 8.0, 0.3);
        EXPECT_GT(remaining, 1.5) << "at " << pl.position() << " s of an 8 s item";
        EXPECT_LT(remaining, 3.2);
        pl.stop();
    }
    Playlist::SetBackgroundOpening(wasBackground);
    audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
    audio::core::RegisterDecoderRouting(nullptr);
}

} // namespace

namespace {

// The item after the current one cannot be known in time: the missing file's opening hangs past the moment the
// crossfade is due. The current track fades out all the same, and the track after the missing one, opened once the
// missing one failed, comes in over what is left of the fade: no hole, no jump back to full level.
TEST(ItemJoinsLate, TheFadeOutDoesNotWaitForTheNextItem) {
    audio::RegisterProgramDecoderBackends();
    const bool wasBackground = Playlist::BackgroundOpening();
    Playlist::SetBackgroundOpening(true);
    Playlist::SetOpenTimeLimit(60.0);
    TrackOpenWorker::SetNoAnswerLimit(0); // the held opening gives no answer on purpose
    testsupport::TempDir dir("ulvo-late-join");
    const std::string missing = (dir / "t05.wav").string();
    auto release = std::make_shared<std::atomic<bool>>(false);
    Playlist::SetTrackOpener([missing, release](const std::string& path, uint32_t channels) {
        if (path == missing) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!release->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return OpenTrackFile(path, channels);
    });
    {
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        Playlist& pl = rig.pl;
        pl.addFile(MakeDc(dir, "t04.wav", 3.0, 0.5));
        pl.addFile(missing);
        pl.addFile(MakeDc(dir, "t06.wav", 3.0, -0.25));
        pl.crossfade = true;
        pl.crossfadeSeconds = 1.0f;
        pl.crossfadeCurve = 0;
        pl.playTrack(0, false, true);
        // Into the crossfade's second: the next item is still being opened, and the fade-out runs.
        ASSERT_TRUE(rig.pumpUntil([&] { return pl.current == 0 && pl.position() > 2.4; }, 5.0, 512));
        EXPECT_TRUE(pl.engine.fadingOutForCrossfade());
        EXPECT_LT(rig.heard.back(), 0.4f) << "the track did not fade out while the next item was unknown";
        EXPECT_GT(rig.heard.back(), 0.1f);
        release->store(true);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                pl.tick(rig.playedAfter);
                return pl.current == 2; // crossfaded into as soon as it was opened
            },
            15000));
        ASSERT_TRUE(rig.pumpUntil([&] { return !pl.playing; }, 8.0, 512));
        EXPECT_EQ(pl.current, 2);
        const std::vector<float>& h = rig.heard;
        const auto first = std::find(h.begin(), h.end(), 0.5f);
        const auto second = std::find(h.begin(), h.end(), -0.25f);
        ASSERT_NE(second, h.end()) << "the track after the missing one was not heard";
        size_t hole = 0, run = 0, rises = 0;
        for (auto it = first; it < second; ++it) {
            run = *it == 0.0f ? run + 1 : 0;
            hole = std::max(hole, run);
            if (it != first && *it > *(it - 1) + 1e-4f) ++rises;
        }
        EXPECT_LE(hole, 8u) << "a hole of " << hole << " frames at the join";
        EXPECT_EQ(rises, 0u) << "the level went back up during the join";
    }
    release->store(true);
    Playlist::SetTrackOpener({});
    TrackOpenWorker::SetNoAnswerLimit(TrackOpenWorker::kNoAnswerMs);
    Playlist::SetOpenTimeLimit(10.0);
    Playlist::SetBackgroundOpening(wasBackground);
    audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
    audio::core::RegisterDecoderRouting(nullptr);
}

} // namespace

namespace {

// A finished HLS stream added without a length (as the address dialog adds one) between two files, left to play by
// itself without a crossfade: the stream is opened ahead as a file is, takes its length from its playlist as soon as
// it is open, and both joins, into the stream and out of it, are heard without a hole.
TEST(StreamJoins, AFileJoinsAnHlsStreamAndTheStreamTheNextFileWithoutAHole) {
    audio::RegisterProgramDecoderBackends();
    const bool wasBackground = Playlist::BackgroundOpening();
    Playlist::SetBackgroundOpening(true);
    Playlist::SetHlsSessionQueries({{}, {}, {}, {}, net::HlsTitleSeconds});
    testsupport::TempDir dir("ulvo-stream-joins");
    testsupport::HttpTestServer server;
    ASSERT_TRUE(ServeHls(dir, server, 4, 1));
    {
        LogCapture log;
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        Playlist& pl = rig.pl;
        pl.addFile(MakeDc(dir, "a.wav", 1.0, 0.5));
        ASSERT_EQ(pl.addStream(server.url("/vod/index.m3u8"), "Zaznam", 0.0, false, "URL", ""), 1);
        pl.addFile(MakeDc(dir, "b.wav", 0.5, -0.25));
        pl.playTrack(0, false, true);
        ASSERT_TRUE(pl.playing);
        // What a device would hear: the blocks the decks fed (the rig pulls faster than a streamed deck's job thread
        // decodes, which a device never does).
        std::vector<float> heard;
        const auto pump = [&] {
            const size_t before = rig.heard.size();
            if (rig.pump(512))
                heard.insert(heard.end(), rig.heard.begin() + static_cast<std::ptrdiff_t>(before), rig.heard.end());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        // Each next item is opened ahead before the one playing ends (the rig outruns any opening otherwise).
        const auto openedAhead = [&](int item) {
            return testsupport::WaitFor(
                [&] {
                    pl.tick(rig.playedAfter);
                    return (pl.preparedIndex == item && pl.preparedDone) || pl.gaplessIndex == item;
                },
                15000);
        };
        pump();
        ASSERT_TRUE(openedAhead(1)) << "the stream was not opened ahead\n" << log.text();
        EXPECT_NEAR(pl.tracks[1].length, 4.0, 0.1) << "the stream opened ahead has no length";
        EXPECT_NEAR(pl.totalDuration(), pl.tracks[0].length + 4.0, 0.1) << "the stream is left out of the total";
        const auto wallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pl.current != 1 && pl.playing && std::chrono::steady_clock::now() < wallEnd)
            pump();
        ASSERT_EQ(pl.current, 1) << log.text();
        ASSERT_TRUE(openedAhead(2)) << "the file after the stream was not opened ahead\n" << log.text();
        while (pl.playing && std::chrono::steady_clock::now() < wallEnd)
            pump();
        ASSERT_FALSE(pl.playing);
        EXPECT_EQ(pl.current, 2);
        EXPECT_NEAR(pl.tracks[1].length, 4.0, 0.1);
        const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; });
        const auto last = std::find_if(heard.rbegin(), heard.rend(), [](float v) { return v != 0.0f; }).base();
        size_t hole = 0, run = 0;
        for (auto it = first; it < last; ++it) {
            run = std::fabs(*it) < 1e-4f ? run + 1 : 0;
            hole = std::max(hole, run);
        }
        EXPECT_LE(hole, 512u) << "a hole of " << hole << " frames at a join\n" << log.text();
        const auto tone = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f && v != 0.5f; });
        EXPECT_NE(tone, heard.end()) << "the stream was not heard";
        EXPECT_NE(std::find(heard.begin(), heard.end(), -0.25f), heard.end()) << "the file after it was not heard";
        pl.stop();
    }
    Playlist::SetHlsSessionQueries({});
    Playlist::SetBackgroundOpening(wasBackground);
    audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
    audio::core::RegisterDecoderRouting(nullptr);
}

} // namespace
