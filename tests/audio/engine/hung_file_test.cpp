// A file that does not answer (a FIFO nobody writes, standing in for a share that went away) holds one thread of
// the program: the metadata, waveform, silence and opening attempts on it give it up after a bounded time or at once,
// and every other file's length, waveform and playback go on. The program's threads waiting in the FIFO are counted
// by the kernel's own account (/proc/self/task/*/wchan).

#include "audio/engine/meta_loader.h"
#include "audio/engine/player.h"
#include "audio/engine/track_analysis.h"
#include "audio/engine/track_open_worker.h"
#include "audio/engine/waveform_cache.h"
#include "engine_media.h"
#include "platform/hung_files.h"
#include "playlist_fixture.h"
#include "support/wait.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using enginetest::LogCapture;
using enginetest::MakeDc;

// Threads of this process blocked in opening a FIFO that has no writer; -1 when the kernel does not say.
int ThreadsWaitingInFifoOpen() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int waiting = 0;
    bool told = false;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string wchan = testsupport::ReadFile(std::string("/proc/self/task/") + task->d_name + "/wchan");
        if (wchan.empty() || wchan == "0") continue;
        told = true;
        if (wchan == "wait_for_partner") ++waiting;
    }
    closedir(tasks);
    return told ? waiting : -1;
}

// At the end of the test the FIFO gets a writer that leaves at once and its name goes: a reader blocked in it reads
// an empty file, and no later opening finds it.
struct FifoRelease {
    std::string path;
    ~FifoRelease() {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ::unlink(path.c_str());
        if (fd >= 0) ::close(fd);
    }
};

struct BackgroundOpeningOn {
    BackgroundOpeningOn() { Playlist::SetBackgroundOpening(true); }
    ~BackgroundOpeningOn() { Playlist::SetBackgroundOpening(false); }
};

TEST(HungFile, HoldsOneThreadWhileTheOtherFilesGoOn) {
    LogCapture log;
    testsupport::TempDir dir("ulvo-hung-file");
    const std::string fifo = (dir / "visi.mp3").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoRelease release{fifo};
    const std::string good = MakeDc(dir, "dobry.wav", 2.0, 0.5);
    BackgroundOpeningOn background;

    WaveformCache waves;
    waves.setCacheFilePath((dir / "waveform_cache.bin").string());
    waves.start();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    player.playlists.push_back(std::make_unique<Playlist>("Sal"));
    Playlist& pl = *player.playlists.back();
    ASSERT_TRUE(pl.engine.openWithoutDevice(48000, 2));
    std::vector<float> block(1024 * 2);
    auto frame = [&] {
        pl.engine.read(block.data(), 1024);
        player.tick(1000.0);
    };

    // The FIFO comes first everywhere: in the playlist (metadata), the waveform queue and the silence scans.
    const Clock::time_point added = Clock::now();
    pl.addFile(fifo);
    pl.addFile(good);
    waves.request(fifo);
    waves.request(good);
    // The scans use the playlist's own settings: the player's tick takes the finished scans and hands them to the
    // playlist, so a scan the tick takes before this test does still shows on the row.
    const float threshold = std::pow(10.0f, pl.skipSilenceDb / 20.0f);
    TrackAnalyzer::instance().request(fifo, threshold, pl.tailSilenceWindowSec);
    TrackAnalyzer::instance().request(good, threshold, pl.tailSilenceWindowSec);
    // Space three times on the playlist whose first item is the FIFO.
    for (int press = 0; press < 3; ++press) {
        pl.togglePlayPause();
        frame();
    }

    // The good file's length, waveform and silences arrive within a few seconds, in spite of the FIFO before it, and
    // the FIFO is given up: whichever attempt reached it first is let go and the path counts as hung.
    bool silencesOfTheGoodFile = false;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            for (const TrackAnalysisResult& r : TrackAnalyzer::instance().takeResults())
                if (r.path == good) silencesOfTheGoodFile = true;
            frame();
            if (pl.tracks[1].trailingWindowSec == pl.tailSilenceWindowSec) silencesOfTheGoodFile = true;
            return pl.tracks[1].length > 0.0 && waves.get(good) != nullptr && silencesOfTheGoodFile &&
                   platform::IsFileHung(fifo);
        },
        15000))
        << "length " << pl.tracks[1].length << ", waveform " << (waves.get(good) != nullptr) << ", silences "
        << silencesOfTheGoodFile << ", hung " << platform::IsFileHung(fifo);
    const double seconds = std::chrono::duration<double>(Clock::now() - added).count();
    EXPECT_LT(seconds, 12.0);
    EXPECT_NEAR(pl.tracks[1].length, 2.0, 1e-3);
    EXPECT_EQ(pl.tracks[0].availability, 2) << "the FIFO is not shown as unreadable";

    // Every attempt on the FIFO (metadata, waveform, silences, three openings) left one thread waiting in it.
    const int waiting = ThreadsWaitingInFifoOpen();
    if (waiting >= 0) {
        EXPECT_EQ(waiting, 1);
    }
    EXPECT_EQ(platform::HungFileAttempts(), 1u);

    // An opening of the FIFO now fails at once: on its own, started by a double click on its row (which tries no
    // other item: the playlist stops), and with Play, which goes on with the next item.
    TrackOpenWorker opener;
    const Clock::time_point asked = Clock::now();
    const uint64_t job = opener.start(fifo, 2);
    OpenedTrack opened;
    OpenResultSlot slot;
    slot.track = &opened;
    ASSERT_TRUE(testsupport::WaitFor([&] { return opener.takeResult(slot); }, 5000));
    EXPECT_EQ(slot.job, job);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.failure, TrackOpenWorker::kFileNotAnswering);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 1.0);
    pl.playTrack(0, false, false);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            frame();
            return !pl.playing;
        },
        3000))
        << "the double-clicked item did not fail at once";
    EXPECT_FALSE(pl.engine.isPlaying());
    pl.tracks[0].availability = 0; // tried again, not passed over as known unavailable
    pl.playTrack(0, false, true);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            frame();
            return pl.current == 1 && pl.isPlaying();
        },
        3000))
        << "the next item did not start at once";
    if (waiting >= 0) {
        EXPECT_EQ(ThreadsWaitingInFifoOpen(), 1);
    }

    // Once the file answers again, the thread comes back and the path is no longer hung.
    { FifoRelease early{fifo}; }
    EXPECT_TRUE(testsupport::WaitFor([&] { return !platform::IsFileHung(fifo); }, 10000));
    if (waiting >= 0) {
        EXPECT_EQ(ThreadsWaitingInFifoOpen(), 0);
    }
    EXPECT_GE(log.count("neodpovida do 4000 ms"), 1);
    waves.stop();
    unsetenv("SDL_AUDIODRIVER");
}

TEST(HungFile, WorkersKeepTheirThreadsOverManyFiles) {
    // Forty files, each scanned for its waveform (two jobs each) and read for its metadata: the pools keep one
    // thread each instead of starting one per file.
    LogCapture log;
    testsupport::TempDir dir("ulvo-pool-files");
    const std::string one = MakeDc(dir, "jeden.wav", 0.2, 0.5);
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        const std::string name = (dir / ("f" + std::to_string(i) + ".wav")).string();
        ASSERT_EQ(::link(one.c_str(), name.c_str()), 0);
        files.push_back(name);
    }
    WaveformCache waves;
    waves.setCacheFilePath((dir / "waveform_cache.bin").string());
    waves.start();
    library::MetaLoader meta;
    for (const std::string& f : files) {
        waves.request(f);
        meta.request(f);
    }
    size_t results = 0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            results += meta.takeResults().size();
            return results == files.size() && waves.resultCount() == files.size();
        },
        30000));
    EXPECT_EQ(waves.computationsForTesting(), files.size());
    EXPECT_LE(waves.threadsStartedForTesting(), 2u);
    EXPECT_LE(meta.threadsStartedForTesting(), 2u);
    waves.stop();
    meta.stop();
}

} // namespace
