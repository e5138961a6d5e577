// Stream items open on the playlist's worker and are taken by the tick; cues are matched to their item by path.

#include "playlist_fixture.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using enginetest::LogCapture;
using enginetest::PlaylistRig;

std::string ToneWav(const testsupport::TempDir& dir) {
    const std::string out = (dir / "tone.wav").string();
    if (testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "\"sine=frequency=440:sample_rate=48000:duration=3\" -ac 2 \"" +
                                out + "\"") != 0)
        return {};
    return testsupport::ReadFile(out);
}

TEST(BackgroundOpen, AStreamItemOpensOnTheWorkerAndStartsWhenItArrives) {
    LogCapture log;
    testsupport::TempDir dir{"ulvo-bgopen"};
    testsupport::HttpTestServer server;
    testsupport::HttpScript file;
    file.headers.emplace_back("Content-Type", "audio/wav");
    file.body = ToneWav(dir);
    file.honourRange = true;
    file.acceptRanges = true;
    file.headerDelayMs = 200; // a slow server: the interface must not wait for it
    ASSERT_FALSE(file.body.empty());
    server.route("/tone.wav", file);

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(rig.pl.addStream(server.url("/tone.wav"), "Tone", 0.0, false, "URL", ""), 0);
    ASSERT_EQ(rig.pl.addStream(server.url("/missing.wav"), "Missing", 0.0, false, "URL", ""), 1);
    const auto begin = std::chrono::steady_clock::now();
    rig.pl.playTrack(0, false, false);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150));
    EXPECT_EQ(rig.pl.asyncIndex, 0);
    EXPECT_TRUE(rig.pl.startWhenOpened);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.asyncIndex == -1;
        },
        10000));
    EXPECT_TRUE(rig.pl.engine.deckLoaded());
    EXPECT_TRUE(rig.pl.engine.isPlaying());
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return !rig.heard.empty() && std::fabs(rig.heard.back()) > 0.01f;
        },
        5000));

    // An address that fails: the log line, and the playlist does not stay playing.
    rig.pl.stop();
    rig.pl.playTrack(1, false, false);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.asyncIndex == -1;
        },
        10000));
    EXPECT_FALSE(rig.pl.playing);
    EXPECT_EQ(log.count("stream: 'Missing' se nepodarilo otevrit (server neodpovedel nebo tok neumime)"), 1);
}

TEST(BackgroundOpen, ACueWhoseItemChangedMeanwhileIsDropped) {
    testsupport::TempDir dir{"ulvo-bgcue"};
    const std::string wav = (dir / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                      "\"sine=frequency=440:sample_rate=48000:duration=2\" \"" +
                                      wav + "\""),
              0);
    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.addFile(wav);
    rig.pl.addFile(wav);
    ASSERT_TRUE(rig.pl.loadTrackAsync(1));
    EXPECT_EQ(rig.pl.cueIndex, 1);
    rig.pl.tracks[1].path = wav + ".changed"; // the item's path changed while the job ran
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.cueIndex == -1;
        },
        5000));
    EXPECT_FALSE(rig.pl.engine.deckLoaded());

    ASSERT_TRUE(rig.pl.loadTrackAsync(0));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.engine.deckLoaded();
        },
        5000));
    EXPECT_EQ(rig.pl.current, 0);
    EXPECT_FALSE(rig.pl.engine.isPlaying()); // cued, not started
}

} // namespace
