// The clip audio's ffmpeg fallback: the user's ffmpeg decodes a film's sound, made at test time, into a clip audio from
// a start position on; a film without sound ends the feed with the clip's time running on; a stop reaches ffmpeg at
// once, whether the worker waits for ffmpeg or for room in the clip.

#include "audio/engine/clip_audio.h"
#include "audio/engine/clip_audio_ffmpeg_worker.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using audio::ClipAudio;
using audio::ClipAudioFfmpegWorker;

// A 3 s film of 64x48 pictures with a 440 Hz tone at 44100 Hz (or without sound).
std::string MakeClipFilm(const testsupport::TempDir& dir, const std::string& name, bool sound) {
    const std::string out = (dir / name).string();
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=3 ";
    if (sound) command += "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:a aac ";
    command += "-c:v mpeg4 -shortest \"" + out + "\"";
    return testsupport::RunCommand(command) == 0 ? out : std::string();
}

TEST(ClipAudioFfmpeg, FeedsTheFilmsSoundFromItsStartPosition) {
    testsupport::TempDir dir("ulvo-clipff");
    const std::string withSound = MakeClipFilm(dir, "film.mp4", true);
    const std::string silent = MakeClipFilm(dir, "silent.mp4", false);
    ASSERT_FALSE(withSound.empty());
    ASSERT_FALSE(silent.empty());
    struct Case {
        const char* name;
        const std::string& film;
        double start;
        double soundSeconds; // what the clip receives
    };
    const Case cases[] = {{"from the start", withSound, 0.0, 3.0},
                          {"from 2 s", withSound, 2.0, 1.0},
                          {"film without sound", silent, 1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipAudio clip;
        ASSERT_TRUE(clip.setup(48000.0, 48000, 0.0));
        clip.setPlaying(true);
        ClipAudioFfmpegWorker worker;
        ASSERT_TRUE(worker.start(&clip, c.film, -1, c.start));
        // Read what arrives, as the audio thread would, until the feed has ended and the ring is empty.
        std::vector<float> left;
        std::vector<float> block(2 * 1024);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                const bool ended = worker.finished();
                for (uint64_t n; (n = std::min<uint64_t>(clip.bufferedFrames(), 1024)) > 0;) {
                    clip.read(block.data(), n);
                    for (uint64_t i = 0; i < n; ++i)
                        left.push_back(block[2 * i]);
                }
                return ended;
            },
            60000));
        const double received = static_cast<double>(left.size()) / 48000.0;
        EXPECT_NEAR(received, c.soundSeconds, 0.05);
        EXPECT_EQ(worker.error().empty(), c.soundSeconds > 0.0) << worker.error();
        if (c.soundSeconds > 0.0) {
            // The tone: two zero crossings per period, counted away from the stream's edges, and a level well above
            // the noise floor.
            const size_t from = left.size() / 10, to = left.size() - left.size() / 10;
            int crossings = 0;
            float peak = 0.0f;
            for (size_t i = from + 1; i < to; ++i) {
                if ((left[i - 1] < 0.0f) != (left[i] < 0.0f)) ++crossings;
                peak = std::max(peak, std::fabs(left[i]));
            }
            EXPECT_NEAR(crossings / 2.0 / (static_cast<double>(to - from) / 48000.0), 440.0, 440.0 * 0.02);
            EXPECT_GT(peak, 0.05f);
        }
        // Nothing more comes: the clip's time, which began at the start position, runs on without sound instead of
        // counting it missing.
        clip.read(block.data(), 480);
        EXPECT_NEAR(clip.mediaTime(), c.start + received + 0.01, 1e-6);
        EXPECT_EQ(clip.missingFrames(), 0u);
    }
}

TEST(ClipAudioFfmpeg, StopReachesFfmpegWhereverTheWorkerWaits) {
    testsupport::TempDir dir("ulvo-clipff-stop");
    const std::string film = MakeClipFilm(dir, "film.mp4", true);
    ASSERT_FALSE(film.empty());
    const std::string fifo = (dir / "stalled.mp4").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        const std::string& path;
        uint64_t ring; // frames
    };
    // A FIFO nobody writes holds ffmpeg's probe (it would give up only after 15 s); a small ring that nobody reads
    // holds the worker in its wait for room while ffmpeg still decodes.
    const Case cases[] = {{"ffmpeg waits for its input", fifo, 48000}, {"the clip is full", film, 4800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipAudio clip;
        ASSERT_TRUE(clip.setup(48000.0, c.ring, 0.0));
        ClipAudioFfmpegWorker worker;
        ASSERT_TRUE(worker.start(&clip, c.path, -1, 0.0));
        int writer = -1;
        if (&c.path == &fifo) {
            // Once ffmpeg has the FIFO open for reading a writer can open it; ffmpeg then waits on the silent pipe.
            ASSERT_TRUE(
                testsupport::WaitFor([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20000));
        } else {
            ASSERT_TRUE(testsupport::WaitFor([&] { return clip.bufferedFrames() >= c.ring / 2; }, 20000));
        }
        EXPECT_FALSE(testsupport::ChildProcessesWith({"ffmpeg", c.path}).empty());
        const auto begin = std::chrono::steady_clock::now();
        worker.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        if (writer >= 0) close(writer);
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                return testsupport::ChildProcessesWith({"ffmpeg", c.path}).empty();
            },
            5000));
        // A stop is not the end of the film's sound.
        EXPECT_FALSE(worker.finished());
        EXPECT_TRUE(worker.error().empty()) << worker.error();
    }
}

} // namespace
