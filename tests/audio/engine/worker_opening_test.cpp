// What a playlist opens while it plays (a reopen after a changed audio track, the file's second opening for a seek
// crossfade, the item a crossfaded switch goes to, shuffle's next item) is opened on a worker: the interface's call
// returns while the opening is held, the show goes on meanwhile, and the operation completes once the opening is let
// through. Silence scans never read the file on the interface thread.

#include "audio/engine/track_analysis.h"
#include "engine_media.h"
#include "held_opening.h"
#include "playlist_fixture.h"
#include "support/wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

using enginetest::GatedOpening;
using enginetest::MakeDc;
using enginetest::PlaylistRig;

struct HeldCase {
    const char* name;
    // Settings before the first item plays.
    std::function<void(Playlist&)> setUp;
    // Run once the first item plays and the gate is shut: the interface's call under test.
    // `mark` keeps what the case needs to remember between its steps.
    std::function<void(PlaylistRig&, double& mark)> act;
    // Holds while the opening is held: the call changed nothing that needs the file yet.
    std::function<bool(PlaylistRig&, double mark)> waiting;
    // Holds once the opening was let through and the operation completed.
    std::function<bool(PlaylistRig&, double mark)> done;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

// Plays item i and waits (in real time, the opening runs on a worker) until it sounds.
::testing::AssertionResult StartPlaying(PlaylistRig& rig, int i) {
    rig.pl.playTrack(i, false, true);
    if (!testsupport::WaitFor(
            [&] {
                rig.pl.tick(rig.playedAfter);
                return rig.pl.engine.isPlaying();
            },
            10000))
        return ::testing::AssertionFailure() << "item " << i << " did not start";
    return ::testing::AssertionSuccess();
}

class HeldOpening : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldOpening, TheCallReturnsWhileTheOpeningIsHeldAndCompletesWhenItPasses) {
    const HeldCase& c = GetParam();
    testsupport::TempDir dir{"ulvo-held"};
    GatedOpening opening;
    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.addFile(MakeDc(dir, "first.wav", 6.0, 0.5));
    rig.pl.addFile(MakeDc(dir, "second.wav", 6.0, 0.25));
    rig.pl.addFile(MakeDc(dir, "third.wav", 6.0, 0.125));
    if (c.setUp) c.setUp(rig.pl);
    ASSERT_TRUE(StartPlaying(rig, 0));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pl.engine.isPlaying() && rig.pl.position() > 1.0; }, 3.0));
    // Openings asked by the play (the next item and a second opening of this one among them) are through before the
    // gate shuts.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pl.tick(1000.0);
            return (rig.pl.twinPath.empty() || rig.pl.twinDone) && rig.pl.asyncIndex < 0 &&
                   (rig.pl.preparedIndex < 0 || rig.pl.preparedDone);
        },
        10000));

    opening.gate->set(true);
    double mark = 0.0;
    c.act(rig, mark);
    // The call has returned although the opening it asked for cannot have finished: the gate is still shut.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pl.tick(1000.0);
            return opening.gate->holding() > 0;
        },
        10000))
        << "the call did not ask a worker to open the file";
    for (int frame = 0; frame < 5; ++frame)
        rig.pump(480);
    EXPECT_TRUE(c.waiting(rig, mark));
    EXPECT_GT(opening.gate->holding(), 0);

    // The opening now ends on its worker in real time, whatever the audio side has pulled meanwhile.
    opening.gate->set(false);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump(480);
            return c.done(rig, mark);
        },
        10000));
    EXPECT_EQ(opening.gate->interfaceOpenings(), 0);
}

bool Hears(PlaylistRig& rig, float value) {
    return !rig.heard.empty() && std::fabs(rig.heard.back() - value) < 1e-3f;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, HeldOpening,
    ::testing::Values(
        // A changed audio track reopens the item: silent meanwhile, then on from where it was.
        HeldCase{"ReopenAfterAnAudioTrackChange", nullptr,
                 [](PlaylistRig& rig, double& mark) {
                     mark = rig.pl.position();
                     rig.pl.setTrackAudioTrack(0, 0);
                 },
                 [](PlaylistRig& rig, double) {
                     return !rig.pl.engine.deckLoaded() && rig.pl.current == 0 && rig.pl.playing;
                 },
                 [](PlaylistRig& rig, double mark) {
                     return rig.pl.engine.isPlaying() && rig.pl.current == 0 && rig.pl.position() >= mark - 0.05 &&
                            rig.pl.position() < mark + 1.0 && Hears(rig, 0.5f);
                 }},
        // A seek crossfade needs the file a second time: the seek taking the ready opening asks for another; a seek
        // while that one is held is a plain one; once it is there, seeks crossfade again.
        HeldCase{"SeekCrossfadeWhileTheSecondOpeningIsHeld", [](Playlist& pl) { pl.seekCrossfade = true; },
                 [](PlaylistRig& rig, double&) {
                     rig.pl.seek(0.5);
                     EXPECT_TRUE(rig.pl.engine.crossfading());
                     rig.pl.engine.finishCrossfade();
                     rig.pl.tick(1000.0); // asks for the next second opening
                     rig.pl.seek(0.2);
                     EXPECT_FALSE(rig.pl.engine.crossfading());
                     EXPECT_NEAR(rig.pl.position(), 0.2, 0.05);
                 },
                 [](PlaylistRig& rig, double) { return !rig.pl.twinDone && !rig.pl.engine.crossfading(); },
                 [](PlaylistRig& rig, double) {
                     if (!rig.pl.twinDone) return false;
                     rig.pl.seek(1.0);
                     return rig.pl.engine.crossfading() && rig.pl.lastCrossfadeWasSeek;
                 }},
        // A switch with a crossfade: the playing item goes on until the next one is open, then they crossfade.
        HeldCase{"CrossfadedSwitch",
                 [](Playlist& pl) {
                     pl.crossfade = true;
                     pl.crossfadeOnManualSwitch = true;
                     pl.crossfadeSeconds = 0.2f;
                 },
                 // Not the item opened ahead (the second): that one would need no opening.
                 [](PlaylistRig& rig, double&) { rig.pl.playTrack(2, false, true); },
                 [](PlaylistRig& rig, double) {
                     return rig.pl.current == 0 && rig.pl.engine.isPlaying() && Hears(rig, 0.5f) &&
                            rig.pl.asyncIndex == 2;
                 },
                 [](PlaylistRig& rig, double) { return rig.pl.current == 2 && Hears(rig, 0.125f); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Shuffle's next item is picked and opened ahead like any next item: the hand-over to it has no gap, and the item
// heard next is the one that was opened.
TEST(ShuffleAhead, TheNextItemIsPickedOnceOpenedAheadAndFollowsWithoutAGap) {
    testsupport::TempDir dir{"ulvo-shuffle"};
    GatedOpening opening;
    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    const float values[] = {0.5f, 0.25f, 0.125f};
    for (int i = 0; i < 3; ++i)
        rig.pl.addFile(MakeDc(dir, "item" + std::to_string(i) + ".wav", 1.5, values[i]));
    rig.pl.shuffle = true;
    ASSERT_TRUE(StartPlaying(rig, 0));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pl.preparedIndex >= 0; }, 1.0, 480));
    const int picked = rig.pl.preparedIndex;
    // The test pulls the audio faster than real time: the opening is let finish first (the hand-over takes it).
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pl.tick(1000.0);
            return rig.pl.preparedDone || rig.pl.gaplessIndex >= 0;
        },
        10000));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pl.current != 0; }, 3.0, 480));
    EXPECT_EQ(rig.pl.current, picked);
    rig.pumpSeconds(0.2, 480);
    // The first item's last sample (it played whole) is followed at once by the picked one's own value.
    size_t last = 0;
    for (size_t f = 0; f < rig.heard.size(); ++f)
        if (std::fabs(rig.heard[f] - 0.5f) < 1e-4f) last = f;
    EXPECT_EQ(last + 1, 72000u);
    ASSERT_LT(last + 1, rig.heard.size());
    EXPECT_NEAR(rig.heard[last + 1], values[picked], 1e-4f);
}

// The silences of an item are measured by the analyzer, never on the interface thread: asking for a FIFO nobody
// writes returns at once; and a leading silence measured later is still skipped while it plays.
TEST(SilenceScans, AreAskedForAndAppliedWithoutReadingOnTheInterfaceThread) {
    testsupport::TempDir dir{"ulvo-silence"};
    GatedOpening opening;
    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.skipLeadingSilence = true;
    rig.pl.skipTrailingSilence = true;
    const std::string fifo = (dir / "fifo.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    rig.pl.addFile(fifo);
    // Once the call is judged, every reader blocked in opening the FIFO (the analyzer's, a metadata reader's, the
    // call's own in a regression) gets a writer that leaves at once: it reads an empty file. Declared first, the
    // releaser ends last.
    std::atomic<bool> stopReleasing{false};
    std::thread releaser;
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop.store(true);
            if (thread.joinable()) thread.join();
        }
    } join{stopReleasing, releaser};
    // The call runs on a thread of its own only so that a regression fails instead of hanging the test.
    auto asked = std::async(std::launch::async, [&] {
        return std::make_pair(rig.pl.effectiveStart(0), rig.pl.trailingSilenceSeconds(0));
    });
    const bool returned = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    releaser = std::thread([&] {
        while (!stopReleasing.load()) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(returned);
    EXPECT_EQ(asked.get(), std::make_pair(0.0, 0.0));

    const std::string silent = MakeDc(dir, "silent.wav", 2.0, 0.0);
    const std::string tone = MakeDc(dir, "tone.wav", 1.0, 0.5);
    rig.pl.addFile(enginetest::Concat(dir, "late.wav", {silent, tone}));
    rig.pl.playTrack(1, false, true);
    // The audio side is not pulled until the scan is applied: the position moves only by the skip.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pl.tick(1000.0);
            for (const TrackAnalysisResult& r : TrackAnalyzer::instance().takeResults()) {
                TrackAnalysis a;
                a.path = r.path;
                a.threshold = r.threshold;
                a.window = r.windowSeconds;
                a.leadingSilenceEnd = r.leadingSilenceSeconds;
                a.trailingSilence = r.trailingSilenceSeconds;
                rig.pl.applyAnalysis(a);
            }
            return rig.pl.tracks[1].leadingSilenceEnd >= 0.0 && rig.pl.engine.deckLoaded();
        },
        20000));
    EXPECT_NEAR(rig.pl.tracks[1].leadingSilenceEnd, 2.0, 0.02);
    EXPECT_NEAR(rig.pl.position(), 2.0, 0.02);
    EXPECT_TRUE(rig.pumpUntil([&] { return Hears(rig, 0.5f); }, 0.2, 480));
}

} // namespace
