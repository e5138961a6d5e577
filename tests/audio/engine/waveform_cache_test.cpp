// The waveform cache: its queue rules, the worker computing files and storing them for the next run, the memory
// limit evicting the least recently used result, and the clearing operations.

#include "audio/engine/audio_busy.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/waveform_cache.h"
#include "audio/engine/waveform_cache_file.h"
#include "support/wait.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

audio::WaveformEnvelope Envelope(size_t points) {
    audio::WaveformEnvelope e;
    e.peak.assign(points, 0.5f);
    e.low.assign(points, 0.1f);
    e.mid.assign(points, 0.1f);
    e.high.assign(points, 0.1f);
    e.pointCount = points;
    return e;
}

// Bytes a result of this many points under this key counts.
int64_t Held(const std::string& key, size_t points) {
    return static_cast<int64_t>(key.size() + 16 * points);
}

TEST(WaveformCache, MemoryLimitEvictsTheLeastRecentlyUsedAndKeepsTheLast) {
    WaveformCache cache;
    cache.storeForTesting("a", Envelope(100));
    cache.storeForTesting("b", Envelope(100));
    cache.storeForTesting("c", Envelope(100));
    EXPECT_EQ(cache.memoryUsed(), 3 * Held("a", 100));
    // A lookup counts as a use: a is now newer than b.
    const auto held = cache.get("a");
    ASSERT_TRUE(held);
    cache.setMemoryLimitForTesting(2 * Held("a", 100));
    EXPECT_FALSE(cache.get("b"));
    EXPECT_TRUE(cache.get("a"));
    EXPECT_TRUE(cache.get("c"));
    // Under a limit smaller than any result the newest stays.
    cache.setMemoryLimitForTesting(1);
    EXPECT_EQ(cache.resultCount(), 1u);
    EXPECT_TRUE(cache.get("c"));
    // An evicted envelope lives on for its holders.
    EXPECT_EQ(held->peak.size(), 100u);
}

TEST(WaveformCache, QueueRules) {
    WaveformCache cache; // no worker: the queue only fills
    cache.storeForTesting("done", Envelope(2));
    cache.request("done");
    cache.requestSoon("done");
    cache.requestNow("done");
    EXPECT_EQ(cache.queuedCount(), 0u);
    cache.request("x");
    cache.request("x");
    cache.requestSoon("y");
    cache.requestNow("x");
    EXPECT_EQ(cache.queuedCount(), 2u);
    cache.retainOnly({"y"});
    EXPECT_EQ(cache.queuedCount(), 1u);
    cache.request("x"); // dropped paths may be queued again
    EXPECT_EQ(cache.queuedCount(), 2u);
    cache.invalidate("done");
    EXPECT_FALSE(cache.get("done"));
    EXPECT_EQ(cache.queuedCount(), 3u);
    // The same split changes nothing; a NaN always clears.
    cache.setBandSplit(250.0f, 4000.0f);
    EXPECT_EQ(cache.queuedCount(), 3u);
    cache.storeForTesting("kept", Envelope(2));
    cache.setBandSplit(std::nanf(""), 4000.0f);
    EXPECT_EQ(cache.queuedCount(), 0u);
    EXPECT_EQ(cache.resultCount(), 0u);
    EXPECT_EQ(cache.memoryUsed(), 0);
}

TEST(WaveformCache, WorkerComputesStoresAndReloadsAfterARestart) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string file = (dir / "waveform_cache.bin").string();
    const std::string a = enginetest::MakeDc(dir, "a.wav", 0.5, 0.5);
    const std::string b = enginetest::MakeDc(dir, "b.wav", 0.5, 0.25);
    const std::string bad = enginetest::MakeCorrupt(dir, "bad.wav");
    {
        WaveformCache cache;
        cache.setCacheFilePath(file);
        cache.start();
        cache.request(a);
        cache.request(bad);
        cache.requestNow(b);
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(a) && cache.get(b); }, 20000));
        EXPECT_EQ(cache.get(a)->pointCount, 2000u);
        EXPECT_NEAR(cache.get(b)->peak[1000], 0.25f, 1e-6f);
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.idle(); }, 20000));
        // An unreadable file is neither done nor failed: it may be requested again.
        EXPECT_FALSE(cache.get(bad));
        EXPECT_FALSE(cache.hasFailed(bad));
        cache.stop();
    }
    EXPECT_EQ(ReadWaveformCacheFile(file).size(), 2u);
    {
        WaveformCache cache;
        cache.setCacheFilePath(file);
        cache.start();
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(a) && cache.get(b); }, 20000));
        cache.clear();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(cache.get(a));
        cache.stop();
    }
}

TEST(WaveformCache, StopCancelsALongComputationPromptly) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string longFile = enginetest::MakeDc(dir, "long.wav", 600.0, 0.5, 48000, 1);
    WaveformCache cache;
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    cache.start();
    cache.request(longFile);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.queuedCount() == 0; }, 10000));
    const auto before = std::chrono::steady_clock::now();
    cache.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(cache.get(longFile));
    // A stopped cache starts again.
    const std::string shortFile = enginetest::MakeDc(dir, "short.wav", 0.2, 0.5);
    cache.start();
    cache.request(shortFile);
    EXPECT_TRUE(testsupport::WaitFor([&] { return cache.get(shortFile) != nullptr; }, 20000));
    cache.stop();
}

TEST(WaveformCache, RequestNowInterruptsAnotherFileWhichIsComputedAfterwards) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string longFile = enginetest::MakeDc(dir, "long.wav", 600.0, 0.5, 48000, 1);
    const std::string needed = enginetest::MakeDc(dir, "needed.wav", 0.5, 0.25);
    WaveformCache cache;
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    cache.start();
    cache.request(longFile);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.queuedCount() == 0 && !cache.idle(); }, 10000));
    cache.requestNow(needed);
    // The needed file comes first; the interrupted one went back into the queue and is finished later.
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(needed) != nullptr; }, 20000));
    EXPECT_FALSE(cache.get(longFile));
    EXPECT_TRUE(testsupport::WaitFor([&] { return cache.get(longFile) != nullptr; }, 60000));
    cache.stop();
}

TEST(WaveformCache, NetworkFilesWaitWhileAudioIsBusy) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string local = enginetest::MakeDc(dir, "local.wav", 0.2, 0.5);
    const std::string remote = "//server/share/remote.wav";
    WaveformCache cache;
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    audio::SetAudioBusy(true);
    cache.start();
    cache.request(remote);
    cache.request(local);
    // The local file behind it is served; the network file keeps its place for the whole busy time.
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(local) != nullptr; }, 20000));
    EXPECT_FALSE(testsupport::WaitFor([&] { return cache.queuedCount() == 0; }, 1500));
    audio::SetAudioBusy(false);
    EXPECT_TRUE(testsupport::WaitFor([&] { return cache.queuedCount() == 0; }, 5000));
    cache.stop();
}

} // namespace
