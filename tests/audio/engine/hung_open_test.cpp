// A next item that never opens (a FIFO nobody writes, a source that blocks for 30 s) must not hold up the frame:
// the current item plays out intact, the hung item is given up after the limit, marked unavailable and skipped, and
// the item after it plays.

#include "engine_media.h"
#include "platform/hung_files.h"
#include "playlist_fixture.h"
#include "support/sanitizer.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using enginetest::LogCapture;
using enginetest::MakeDc;
using enginetest::PlaylistRig;

// Background opening and a short limit for one test; the process-wide settings come back afterwards.
struct BackgroundOpeningScope {
    explicit BackgroundOpeningScope(TrackOpenWorker::Opener opener = {}) {
        Playlist::SetBackgroundOpening(true);
        Playlist::SetOpenTimeLimit(2.0);
        Playlist::SetTrackOpener(std::move(opener));
    }
    ~BackgroundOpeningScope() {
        Playlist::SetBackgroundOpening(false);
        Playlist::SetOpenTimeLimit(10.0);
        Playlist::SetTrackOpener({});
    }
};

struct HungCase {
    const char* name;
    bool fifo; // the hung item is a FIFO; otherwise its source blocks for 30 s before reading
    // The test waits for the given-up opening to come back before its objects go; otherwise it comes back while they
    // go, and, as the test runs in a process of its own, while the process ends.
    bool waitsForTheReturn = true;
};

class HungNextItem : public ::testing::TestWithParam<HungCase> {};

TEST_P(HungNextItem, CurrentItemPlaysOutAndTheHungOneIsSkipped) {
    const HungCase c = GetParam();
    LogCapture log;
    testsupport::TempDir dir{"ulvo-hung"};
    const std::string first = MakeDc(dir, "first.wav", 1.5, 0.5);
    const std::string third = MakeDc(dir, "third.wav", 1.5, 0.25);
    std::string hung = (dir / "hung.wav").string();
    TrackOpenWorker::Opener opener;
    // The given-up opening is released when the test ends, so that it fails quietly instead of reading later.
    auto released = std::make_shared<std::atomic<bool>>(false);
    if (c.fifo) {
        ASSERT_EQ(mkfifo(hung.c_str(), 0600), 0);
    } else {
        MakeDc(dir, "hung.wav", 1.5, 0.75);
        opener = [hung, released](const std::string& path, uint32_t channels) {
            if (path == hung) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!released->load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return OpenedTrack();
            }
            return OpenTrackFile(path, channels);
        };
    }
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        std::string fifo;
        std::string path;
        bool waits;
        ~Release() {
            flag->store(true);
            // A reader blocked in opening the FIFO gets a writer that leaves at once: it reads an empty file.
            const int fd = fifo.empty() ? -1 : ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            // The given-up thread comes back before the test's objects (and, after the last test, the process) go.
            if (waits) testsupport::WaitFor([&] { return !platform::IsFileHung(path); }, 10000);
        }
    } release{released, c.fifo ? hung : std::string(), hung, c.waitsForTheReturn};
    BackgroundOpeningScope scope(opener);

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.addFile(first);
    rig.pl.addFile(hung);
    rig.pl.addFile(third);
    rig.pl.playTrack(0, false, true);

    // Real time: the audio side takes 10 ms blocks and the frame body runs after each, timed on its own.
    double longestTickMs = 0.0;
    std::vector<float> block(480 * 2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool thirdPlays = false;
    while (std::chrono::steady_clock::now() < until && !thirdPlays) {
        if (rig.pl.engine.deckLoaded()) rig.pl.engine.waitUntilDecoded(5000);
        rig.pl.engine.read(block.data(), 480);
        for (size_t f = 0; f < 480; ++f)
            rig.heard.push_back(block[f * 2]);
        const auto t0 = std::chrono::steady_clock::now();
        rig.pl.tick(1000.0);
        longestTickMs = std::max(
            longestTickMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        thirdPlays = rig.pl.current == 2 && rig.pl.engine.isPlaying() && std::fabs(rig.heard.back() - 0.25f) < 1e-3f;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(thirdPlays);
    std::cout << "longest frame body: " << longestTickMs << " ms\n";
    // A tick that waited for the hung opening would take its 2 s; the limit is far below that even where a
    // sanitizer slows every tick down, and leaves room for a tick that lost the processor on a busy machine (ticks
    // of 60 to 150 ms were seen at a load of four times the cores).
    EXPECT_LT(longestTickMs, testsupport::SanitizerScaled(500.0));
    EXPECT_EQ(rig.pl.tracks[1].availability, 2);
    EXPECT_GE(log.count("hung.wav\" se neotevrela do 2 s"), 1);

    // The first item was heard whole: from the end of its fade-in to the click guard before its end, every sample
    // is its own value (no gap, no other sound). It opens on a worker, so on a busy machine it may start a few
    // blocks late: the check starts where it is first heard.
    const auto start = std::find_if(rig.heard.begin(), rig.heard.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(start, rig.heard.end());
    const size_t s0 = static_cast<size_t>(start - rig.heard.begin());
    EXPECT_LT(s0, 48000u) << "the first item started more than a second late";
    // The third item may follow the first without a gap (it is opened ahead once the hung one is given up).
    ASSERT_GE(rig.heard.size(), s0 + 72000u);
    size_t wrong = 0;
    for (size_t f = s0 + 2400; f < s0 + 72000 - 2400 - 2; ++f) // s0 may be the fade-in's second sample
        if (std::fabs(rig.heard[f] - 0.5f) > 1e-4f) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, HungNextItem,
                         ::testing::Values(HungCase{"Fifo", true}, HungCase{"BlockingSource", false},
                                           // The given-up opening comes back while the process ends: the opener's
                                           // bookkeeping must still be there (see HungOpeningAtExit below).
                                           HungCase{"BlockingSourceBackAtExit", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An item that is still opening when it is asked to play (a slow share, a stream reopened for another audio track)
// counts as playing: closing the window then asks first, as it does while the item is heard. Paused before it opens,
// or stopped, it does not.
TEST(SlowOpening, CountsAsPlayingUntilPausedOrStopped) {
    testsupport::TempDir dir{"ulvo-slow-open"};
    const std::string slow = MakeDc(dir, "slow.wav", 1.5, 0.5);
    auto released = std::make_shared<std::atomic<bool>>(false);
    BackgroundOpeningScope scope([slow, released](const std::string& path, uint32_t channels) {
        while (path == slow && !released->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return OpenTrackFile(path, channels);
    });
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { flag->store(true); }
    } release{released};

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.addFile(slow);
    rig.pl.playTrack(0, false, true);
    rig.pl.tick(1000.0);
    EXPECT_FALSE(rig.pl.isPlaying());
    EXPECT_TRUE(rig.pl.isPlayingOrStarting()) << "an item opening to play does not count as playing";

    released->store(true);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pl.tick(1000.0);
            return rig.pl.isPlaying();
        },
        10000));
    EXPECT_TRUE(rig.pl.isPlayingOrStarting());
    rig.pl.stop();
    EXPECT_FALSE(rig.pl.isPlayingOrStarting());
}

// Given-up openings that come back while the process ends (a share that answers again as the program exits) report
// to the hung-file bookkeeping after every object with a static lifetime is gone: it must still be there, whole.
// The child process below lets its openings go from the destructor of an object made before every other one, so
// that it runs after all the others.
std::atomic<bool> gLetGo{false};
std::atomic<int> gOpeningsIn{0};
std::atomic<bool> gCheckAtExit{false};
constexpr int kOpeningsAtExit = 12;

struct LastAtExit {
    ~LastAtExit() {
        if (!gCheckAtExit.load()) return;
        gLetGo.store(true);
        // Plain waiting: nothing of the test's support may be used this late.
        for (int i = 0; i < 2000 && platform::HungFileAttempts() != 0; ++i)
            ::usleep(5000);
        const bool whole = platform::HungFileAttempts() == 0 && platform::HungFiles().empty();
        // The bookkeeping still takes new entries.
        platform::MarkFileHung("/po/konci.wav");
        const bool working = platform::IsFileHung("/po/konci.wav") && platform::HungFileAttempts() == 1;
        ::_exit(whole && working ? 0 : 3);
    }
};
__attribute__((init_priority(101))) LastAtExit gLastAtExit;

TEST(HungOpeningAtExit, GivenUpOpeningsComingBackAsTheProcessEndsFindTheirBookkeeping) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TrackOpenWorker::Opener blocking = [](const std::string&, uint32_t) {
                gOpeningsIn.fetch_add(1);
                while (!gLetGo.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return OpenedTrack();
            };
            {
                std::vector<std::unique_ptr<TrackOpenWorker>> workers;
                for (int i = 0; i < kOpeningsAtExit; ++i) {
                    workers.push_back(std::make_unique<TrackOpenWorker>(blocking));
                    workers.back()->start("/visi/" + std::to_string(i) + ".wav", 2);
                }
                if (!testsupport::WaitFor([] { return gOpeningsIn.load() == kOpeningsAtExit; }, 30000)) ::_exit(1);
                // The playlists go: their openings are given up and their files count as hung.
            }
            if (!testsupport::WaitFor(
                    [] { return platform::HungFileAttempts() == static_cast<size_t>(kOpeningsAtExit); }, 30000))
                ::_exit(2);
            gCheckAtExit.store(true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
