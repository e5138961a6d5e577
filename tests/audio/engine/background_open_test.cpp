// Stream items open on the playlist's worker and are taken by the tick; cues are matched to their item by path.

#include "platform/network_path.h"
#include "playlist_fixture.h"
#include "support/http_test_server.h"
#include "support/sanitizer.h"
#include "support/wait.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

std::mutex gMountMutex;
std::vector<std::thread::id> gMountReaders;

std::string ShareMounted() {
    std::lock_guard<std::mutex> lock(gMountMutex);
    gMountReaders.push_back(std::this_thread::get_id());
    return "/dev/vda / ext4 rw 0 0\nserver:/export /mnt/share nfs4 rw 0 0\n";
}

std::string gTempShare;

std::string TempShareMounted() {
    std::lock_guard<std::mutex> lock(gMountMutex);
    return "/dev/vda / ext4 rw 0 0\nserver:/export " + gTempShare + " nfs4 rw 0 0\n";
}

// Which path an opening gets (a network file's local copy when there is one) is decided without reading the mount
// table on the asking thread: every opening of the playlist is asked from the interface thread.
TEST(BackgroundOpen, ThePlayPathIsResolvedWithoutReadingTheMountTable) {
    platform::SetMountTableReader(ShareMounted);
    platform::StartMountWatch();
    platform::RefreshMountTable();
    ASSERT_TRUE(testsupport::WaitFor([] { return platform::IsNetworkPathKnown("/mnt/share/a.wav"); }, 10000));
    Playlist::SetNetworkCopyService({[](const std::string& path) {
                                         return path == "/mnt/share/a.wav" ? std::string("/cache/a.wav")
                                                                           : std::string();
                                     },
                                     {}});
    {
        std::lock_guard<std::mutex> lock(gMountMutex);
        gMountReaders.clear();
    }
    Playlist pl("N");
    pl.addFile("/mnt/share/a.wav");
    pl.addFile("/mnt/share/b.wav");
    pl.addFile("/home/u/c.wav");
    EXPECT_EQ(pl.resolvePlayPath(pl.tracks[0]), "/cache/a.wav");
    EXPECT_EQ(pl.resolvePlayPath(pl.tracks[1]), "/mnt/share/b.wav"); // no copy yet
    EXPECT_EQ(pl.resolvePlayPath(pl.tracks[2]), "/home/u/c.wav");
    Playlist::SetNetworkCopyService({});
    platform::SetMountTableReader(nullptr);
    platform::RefreshMountTable();
    std::lock_guard<std::mutex> lock(gMountMutex);
    for (const std::thread::id& id : gMountReaders)
        EXPECT_NE(id, std::this_thread::get_id());
}

// While an item plays, the file after it on a network share is copied to the local cache in the background, so that
// it plays from the copy when its turn comes. A file already asked for, a local one or one known to be missing is not
// asked for.
TEST(BackgroundOpen, TheNextNetworkFileIsCopiedAheadWhileAnItemPlays) {
    platform::SetMountTableReader(ShareMounted);
    platform::StartMountWatch();
    platform::RefreshMountTable();
    ASSERT_TRUE(testsupport::WaitFor([] { return platform::IsNetworkPathKnown("/mnt/share/b.wav"); }, 10000));
    std::mutex askedMutex;
    std::vector<std::string> asked;
    // Also on a failed assertion: nothing may call into this test's variables afterwards.
    struct Restore {
        ~Restore() {
            Playlist::SetNetworkCopyService({});
            platform::SetMountTableReader(nullptr);
            platform::RefreshMountTable();
        }
    } restore;
    Playlist::SetNetworkCopyService({{}, [&](const std::string& path) {
                                         std::lock_guard<std::mutex> lock(askedMutex);
                                         asked.push_back(path);
                                     }});
    auto askedNow = [&] {
        std::lock_guard<std::mutex> lock(askedMutex);
        return asked;
    };
    testsupport::TempDir dir{"ulvo-copyahead"};
    ASSERT_FALSE(ToneWav(dir).empty());
    const std::string tone = (dir / "tone.wav").string();
    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.addFile(tone);               // 0
    rig.pl.addFile("/mnt/share/b.wav"); // 1: copied while 0 plays
    rig.pl.addFile(tone);               // 2: next is missing
    rig.pl.addFile("/mnt/share/c.wav"); // 3
    rig.pl.addFile(tone);               // 4: next is local
    rig.pl.addFile(tone);               // 5
    rig.pl.tracks[3].availability = 2;
    const std::vector<std::string> afterFirst{"/mnt/share/b.wav"};
    struct Step {
        int item;
        std::vector<std::string> asked;
    };
    const Step steps[] = {{0, afterFirst}, {0, afterFirst}, {2, afterFirst}, {4, afterFirst}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.item);
        rig.pl.current = -1;
        ASSERT_TRUE(rig.pl.loadTrack(step.item));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.pl.current == step.item && rig.pl.engine.deckLoaded(); }));
        EXPECT_EQ(askedNow(), step.asked);
    }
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
    // A slow server: the interface must not wait for it. Under a sanitizer the delay and the limit below grow
    // alike, so the limit still lies below the delay.
    file.headerDelayMs = static_cast<int>(testsupport::SanitizerScaled(200.0));
    ASSERT_FALSE(file.body.empty());
    server.route("/tone.wav", file);

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(rig.pl.addStream(server.url("/tone.wav"), "Tone", 0.0, false, "URL", ""), 0);
    ASSERT_EQ(rig.pl.addStream(server.url("/missing.wav"), "Missing", 0.0, false, "URL", ""), 1);
    const auto begin = std::chrono::steady_clock::now();
    rig.pl.playTrack(0, false, false);
    EXPECT_LT(std::chrono::steady_clock::now() - begin,
              std::chrono::milliseconds(static_cast<int64_t>(testsupport::SanitizerScaled(150.0))));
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

// Files opened on the worker, as the program opens them, for one test.
struct FilesOnTheWorker {
    const bool was = Playlist::BackgroundOpening();
    FilesOnTheWorker() { Playlist::SetBackgroundOpening(true); }
    ~FilesOnTheWorker() { Playlist::SetBackgroundOpening(was); }
};

// The rig's playlist holds the two files and plays the first: true once it sounds.
bool PlayFirstOf(PlaylistRig& rig, const std::string& first, const std::string& second) {
    if (!rig.open()) return false;
    rig.pl.addFile(first);
    rig.pl.addFile(second);
    rig.pl.playTrack(0, false, true);
    return rig.pumpUntil([&] { return rig.pl.engine.isPlaying(); });
}

// A network file whose local copy does not open (deleted or damaged after it was made) plays from its own path.
TEST(BackgroundOpen, ANetworkFileWhoseCopyFailsPlaysFromItsOwnPath) {
    testsupport::TempDir dir{"ulvo-copyfails"};
    ASSERT_FALSE(ToneWav(dir).empty());
    const std::string share = dir.path().string();
    {
        std::lock_guard<std::mutex> lock(gMountMutex);
        gTempShare = share;
    }
    platform::SetMountTableReader(TempShareMounted);
    struct Restore {
        ~Restore() {
            Playlist::SetNetworkCopyService({});
            platform::SetMountTableReader(nullptr);
            platform::RefreshMountTable();
        }
    } restore;
    platform::StartMountWatch();
    platform::RefreshMountTable();
    const std::string tone = (dir / "tone.wav").string();
    ASSERT_TRUE(testsupport::WaitFor([&] { return platform::IsNetworkPathKnown(tone); }, 10000));
    const std::string copy = (dir / "copy-gone.wav").string();
    Playlist::SetNetworkCopyService({[copy](const std::string&) { return copy; }, [](const std::string&) {}});
    const FilesOnTheWorker opening;
    LogCapture log;
    PlaylistRig rig;
    ASSERT_TRUE(PlayFirstOf(rig, tone, tone));
    EXPECT_EQ(rig.pl.current, 0);
    EXPECT_NE(rig.pl.tracks[0].availability, 2);
    EXPECT_EQ(log.count("nejde otevrit"), 0);
}

// A change of decoder whose reopen does not open stops the playlist with its line; nothing else is started.
TEST(BackgroundOpen, AFailedReopenAfterADecoderChangeStopsWithItsLine) {
    testsupport::TempDir dir{"ulvo-reopenfails"};
    ASSERT_FALSE(ToneWav(dir).empty());
    const std::string tone = (dir / "tone.wav").string();
    const std::string moved = (dir / "moved.wav").string();
    const FilesOnTheWorker opening;
    LogCapture log;
    PlaylistRig rig;
    ASSERT_TRUE(PlayFirstOf(rig, tone, moved));
    ASSERT_EQ(std::rename(tone.c_str(), moved.c_str()), 0); // the second item's file is there now, the first's not
    rig.pl.setTrackForceExternalDecoder(0, true);
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.pl.playing; }));
    rig.pumpSeconds(0.2);
    EXPECT_EQ(log.count("zvukova stopa: \"" + tone + "\" po prepnuti nejde otevrit"), 1);
    EXPECT_FALSE(rig.pl.playing);
    EXPECT_EQ(rig.pl.current, 0);
    EXPECT_FALSE(rig.pl.engine.isPlaying());
    EXPECT_EQ(log.count("zkousim dalsi skladbu"), 0);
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

namespace {

// HLS session items (transcodes) are sought through the session layer's answers, injected here.
class HlsSessionSeek : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.open());
        rig.pl.addStream(server.url("/videos/1/master.m3u8?PlaySessionId=abc"), "Film", 600.0, false, "EMBY", "1");
        rig.pl.current = 0;
    }
    void TearDown() override { Playlist::SetHlsSessionQueries({}); }

    testsupport::HttpTestServer server;
    PlaylistRig rig;
};

TEST_F(HlsSessionSeek, ReopensAtTheTargetAtMostEveryFourHundredMillisecondsKeepingTheLatestTarget) {
    LogCapture log;
    rig.pl.seek(20.0);
    EXPECT_NE(rig.pl.tracks[0].path.find("StartTimeTicks=200000000"), std::string::npos) << rig.pl.tracks[0].path;
    EXPECT_DOUBLE_EQ(rig.pl.tracks[0].sessionOffset, 20.0);
    rig.pl.seek(30.0);
    rig.pl.seek(40.0);
    EXPECT_DOUBLE_EQ(rig.pl.deferredStreamSeek, 40.0);
    EXPECT_NE(rig.pl.tracks[0].path.find("StartTimeTicks=200000000"), std::string::npos);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pl.tick(1000.0);
            return rig.pl.deferredStreamSeek < 0.0;
        },
        2000));
    EXPECT_NE(rig.pl.tracks[0].path.find("StartTimeTicks=400000000"), std::string::npos) << rig.pl.tracks[0].path;
    EXPECT_EQ(rig.pl.tracks[0].path.find("StartTimeTicks=200000000"), std::string::npos);
    // An ordinary load starts the session from its beginning again.
    rig.pl.loadTrack(0);
    EXPECT_EQ(rig.pl.tracks[0].path.find("StartTimeTicks"), std::string::npos);
    EXPECT_DOUBLE_EQ(rig.pl.tracks[0].sessionOffset, 0.0);
}

TEST_F(HlsSessionSeek, AnEmbyAddressWhoseSessionEndedAsksForAFreshOneTwice) {
    LogCapture log;
    Playlist::SetHlsSessionQueries({{}, {}, {}, [](const std::string&) { return true; }});
    for (int attempt = 1; attempt <= 3; ++attempt) {
        rig.pl.tracks[0].needsFreshUrl = false; // the media-server client delivered a fresh address
        rig.pl.playTrack(0, false, false);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                rig.pump();
                return rig.pl.tracks[0].needsFreshUrl || rig.pl.asyncIndex == -1;
            },
            10000));
        if (attempt <= 2) {
            EXPECT_TRUE(rig.pl.tracks[0].needsFreshUrl) << attempt;
            EXPECT_EQ(rig.pl.asyncIndex, 0) << attempt; // the load stays pending for the fresh address
        }
    }
    EXPECT_EQ(log.count("adresa je nejspis mrtva, zada se o cerstvou"), 2);
    EXPECT_EQ(log.count("stream: 'Film' se nepodarilo otevrit (server neodpovedel nebo tok neumime)"), 1);
    EXPECT_FALSE(rig.pl.playing);
}

} // namespace
