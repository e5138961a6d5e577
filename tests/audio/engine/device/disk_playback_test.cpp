// A playlist plays generated files on SDL's disk driver, exactly as the program drives it (the per-frame tick from
// its own loop); the device's output file holds the sound.

#include "audio/core/device.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "platform/build_paths.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using enginetest::ReadRaw;

TEST(DiskPlayback, PlaylistPlaysItsItemsOnTheDefaultDevice) {
    testsupport::TempDir dir("ulvo-disk-playback");
    const std::string first = enginetest::MakeDc(dir, "first.wav", 0.3, 0.5);
    const std::string second = enginetest::MakeDc(dir, "second.wav", 0.3, 0.25);
    const std::string out = (dir / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    {
        Player player;
        ASSERT_TRUE(player.isAudioReady());
        ASSERT_FALSE(player.outputDevices.empty());
        Playlist* pl = player.createPlaylist("Playlist 1", false);
        ASSERT_NE(pl, nullptr);
        ASSERT_TRUE(pl->engine.initialised());
        ASSERT_TRUE(pl->engine.hasDevice());
        EXPECT_EQ(pl->engine.channels(), 2u);
        pl->addFile(first);
        pl->addFile(second);
        pl->playTrack(0, false, true);
        ASSERT_TRUE(pl->playing);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool sawSecond = false;
        while (pl->playing && std::chrono::steady_clock::now() < deadline) {
            player.tick(1000.0);
            sawSecond = sawSecond || pl->current == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(pl->playing);
        EXPECT_TRUE(sawSecond);
        EXPECT_TRUE(pl->tracks[0].played);
        EXPECT_NEAR(pl->tracks[0].length, 0.3, 1e-6);
        player.removePlaylist(0);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    const std::vector<float> raw = ReadRaw(out);
    ASSERT_FALSE(raw.empty());
    // Each item appears as a plateau of its value, the first before the second, each nearly whole.
    size_t halves = 0, quarters = 0, firstQuarter = raw.size(), lastHalf = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        ASSERT_EQ(raw[i], raw[i + 1]);
        ASSERT_LE(std::fabs(raw[i]), 0.5f);
        if (raw[i] == 0.5f) {
            ++halves;
            lastHalf = i;
        }
        if (raw[i] == 0.25f) {
            ++quarters;
            firstQuarter = std::min(firstQuarter, i);
        }
    }
    EXPECT_GT(halves, 14400u - 960u - 2400u);
    EXPECT_LE(halves, 14400u);
    EXPECT_GT(quarters, 14400u - 960u - 2400u);
    EXPECT_LE(quarters, 14400u);
    EXPECT_LT(lastHalf, firstQuarter);
}

} // namespace

namespace {

// Shutting down an engine that plays on its own device fades out over about 25 ms instead of cutting the sound.
TEST(DiskPlayback, ShutdownFadesOutBeforeClosing) {
    testsupport::TempDir dir("ulvo-disk-shutdown");
    const std::string file = enginetest::MakeDc(dir, "long.wav", 5.0, 0.5);
    const std::string out = (dir / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY");
    audio::core::Context context;
    ASSERT_EQ(context.init(), audio::core::Result::Success);
    {
        AudioEngine engine;
        const audio::core::DeviceId id = audio::core::DeviceId::FromName(out);
        ASSERT_TRUE(engine.openDevice(&context, &id));
        ASSERT_TRUE(engine.load(file));
        ASSERT_TRUE(engine.waitUntilDecoded(5000));
        engine.startWithFadeIn(0.02, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine.position() < 0.3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto t0 = std::chrono::steady_clock::now();
        engine.shutdown();
        // The fade waits for the device, never long: closing a busy device takes a while of its own (on two cores
        // shared with four busy loops, about a second).
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
        EXPECT_FALSE(engine.initialised());
    }
    const std::vector<float> raw = ReadRaw(out);
    ASSERT_FALSE(raw.empty());
    // After the plateau the level falls in small steps to silence: no sample jumps by more than a ramp step's worth.
    // A block the starved mixing side could not deliver in time reaches the file as silence; the ramp then goes on
    // where it was, so only the sounding samples are followed (a cut fade would end early and fail the count).
    size_t lastFull = 0;
    for (size_t i = 0; i < raw.size(); i += 2)
        if (raw[i] == 0.5f) lastFull = i;
    ASSERT_GT(lastFull, 0u);
    size_t rampFrames = 0;
    float previous = 0.5f;
    for (size_t i = lastFull + 2; i < raw.size(); i += 2) {
        if (raw[i] == 0.0f) continue;
        ASSERT_GT(raw[i], 0.0f) << i;
        ASSERT_LE(raw[i], previous) << i;
        ASSERT_LT(previous - raw[i], 0.01f) << i;
        previous = raw[i];
        ++rampFrames;
    }
    EXPECT_GT(rampFrames, 1000u); // about 1200 frames of 25 ms, however slowly the device thread runs
    EXPECT_LT(previous, 0.01f);   // and it ends in silence
}

} // namespace

namespace {

// ulvo-play crossfades two files on the disk device: the first file's level, a blend, then the second's.
TEST(UlvoPlay, CrossfadesTwoFilesIntoTheDeviceFile) {
    testsupport::TempDir dir("ulvo-play-run");
    const std::string a = enginetest::MakeDc(dir, "a.wav", 0.8, 0.5);
    const std::string b = enginetest::MakeDc(dir, "b.wav", 0.8, 0.25);
    const std::string out = (dir / "out.raw").string();
    const std::string cmd = std::string("SDL_AUDIODRIVER=disk ") + ULVO_PLAY_PATH + " --device '" + out +
                            "' --crossfade 0.3 --curve 0 '" + a + "' '" + b + "' > '" + (dir / "log.txt").string() +
                            "' 2>&1";
    ASSERT_EQ(testsupport::RunCommand(cmd), 0) << testsupport::ReadFile(dir / "log.txt");
    const std::vector<float> raw = ReadRaw(out);
    size_t lastHalf = 0, firstQuarter = raw.size(), blend = 0;
    for (size_t i = 0; i < raw.size(); i += 2) {
        if (raw[i] == 0.5f) lastHalf = i;
        if (raw[i] == 0.25f && firstQuarter == raw.size()) firstQuarter = i;
        if (raw[i] > 0.26f && raw[i] < 0.49f) ++blend;
    }
    ASSERT_GT(lastHalf, 0u);
    ASSERT_LT(firstQuarter, raw.size());
    EXPECT_LT(lastHalf, firstQuarter);
    // A linear crossfade of two constant levels passes through the levels between them for most of its length
    // (the deck volumes change once per tick of the tool's loop).
    EXPECT_GT(blend, 4800u);
    const std::string log = testsupport::ReadFile(dir / "log.txt");
    EXPECT_NE(log.find("1: " + a), std::string::npos);
    EXPECT_NE(log.find("2: " + b), std::string::npos);
}

} // namespace

namespace {

uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// SIGINT and SIGTERM stop a playing ulvo-play: it fades out, closes the device and exits 0 within a short time.
TEST(UlvoPlay, EndsCleanlyOnInterruptAndTerminate) {
    testsupport::TempDir dir("ulvo-play-signal");
    const std::string longFile = enginetest::MakeDc(dir, "long.wav", 60.0, 0.5);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string out = (dir / ("out" + std::to_string(sig) + ".raw")).string();
        const std::string log = (dir / ("log" + std::to_string(sig) + ".txt")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string tool = ULVO_PLAY_PATH;
        char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("--device"), const_cast<char*>(out.c_str()),
                        const_cast<char*>(longFile.c_str()), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        bool ended = false;
        auto reap = [&] {
            if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
            return ended;
        };
        // Playing: the item is announced and sound reaches the device file.
        const bool playing = testsupport::WaitFor(
            [&] {
                return !reap() && testsupport::ReadFile(log).find("1: ") != std::string::npos &&
                       FileSize(out) > 48000 * 2 * sizeof(float) / 4;
            },
            10000);
        if (playing) {
            const auto sent = std::chrono::steady_clock::now();
            kill(pid, sig);
            EXPECT_TRUE(testsupport::WaitFor(reap, 3000));
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << (playing ? "still running after the signal" : "never started playing") << "\n"
                          << testsupport::ReadFile(log);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadFile(log);
        const std::vector<float> raw = ReadRaw(out);
        EXPECT_NE(std::find(raw.begin(), raw.end(), 0.5f), raw.end());
    }
}

} // namespace

namespace {

// An engine with nothing to play lets its device's thread sleep instead of taking a silent block every period, and
// whatever starts the sound again wakes it: the sound follows the blocks written before the sleep within a block or
// two, not after the time the device slept, and it starts as on an engine that never slept.
TEST(DiskPlayback, IdleDeviceSleepsAndTheFirstSoundWakesIt) {
    testsupport::TempDir dir("ulvo-disk-sleep");
    const std::string file = enginetest::MakeDc(dir, "dc.wav", 2.0, 0.5);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    audio::core::Context context;
    ASSERT_EQ(context.init(), audio::core::Result::Success);
    struct Case {
        const char* name;
        std::function<void(AudioEngine&)> start;
        float level;            // the level the sound settles at
        uint32_t framesToLevel; // at most this long after its first sample: the fade-in or the volume's ramp
    };
    const std::vector<Case> cases = {
        {"plain resume", [](AudioEngine& e) { e.resume(); }, 0.5f, 0},
        {"fade-in start", [](AudioEngine& e) { e.startWithFadeIn(0.02, 0); }, 0.5f, 48000 * 25 / 1000},
        {"volume changed, then resume",
         [](AudioEngine& e) {
             e.setVolume(0.5f);
             e.resume();
         },
         0.25f, audio::core::VolumeRampFrames},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const std::string out = (dir / ("out" + std::to_string(k) + ".raw")).string();
        AudioEngine engine;
        const audio::core::DeviceId id = audio::core::DeviceId::FromName(out);
        ASSERT_TRUE(engine.openDevice(&context, &id));
        ASSERT_TRUE(engine.load(file));
        ASSERT_TRUE(engine.waitUntilDecoded(5000));
        // A second of silence makes the engine idle; then the device sleeps and takes no more blocks.
        ASSERT_TRUE(testsupport::WaitFor([&] { return engine.deviceSleeps() > 0; }, 20000));
        audio::core::Device* device = engine.deviceTarget()->device();
        ASSERT_NE(device, nullptr);
        const uint64_t before = device->callbackCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // some 28 periods
        EXPECT_EQ(device->callbackCount(), before);
        const uint64_t sleeps = engine.deviceSleeps();
        const uint32_t period = device->periodSizeInFrames();

        cases[k].start(engine);
        ASSERT_TRUE(testsupport::WaitFor([&] { return device->callbackCount() > before + 40; }, 20000));
        EXPECT_EQ(engine.deviceSleeps(), sleeps); // playing never sleeps
        engine.shutdown();
        const std::vector<float> raw = ReadRaw(out);
        size_t first = 0;
        while (first < raw.size() && raw[first] == 0.0f)
            ++first;
        ASSERT_LT(first, raw.size());
        // Before the sound: the blocks of the callbacks before the sleep, the one filled while the call was being
        // made, and the few SDL writes itself between the device's opening and its start; not the time it slept.
        EXPECT_LE(first / 2, (before + 2 + 4) * period);
        size_t reached = first;
        while (reached < raw.size() && raw[reached] != cases[k].level)
            ++reached;
        ASSERT_LT(reached, raw.size());
        EXPECT_LE((reached - first) / 2, cases[k].framesToLevel);
    }
}

} // namespace
