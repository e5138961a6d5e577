// The waveform cache: its queue rules, the worker computing files and storing them for the next run, the memory
// limit evicting the least recently used result, and the clearing operations.

#include "audio/engine/audio_busy.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/waveform_cache.h"
#include "audio/engine/waveform_cache_file.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// Hard links of one file under distinct names: a long show's paths at the cost of one file.
std::vector<std::string> LinkedRows(const testsupport::TempDir& dir, const std::string& source, const std::string& stem,
                                    int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back((dir / (stem + std::to_string(i) + ".wav")).string());
        std::filesystem::create_hard_link(source, paths.back());
    }
    return paths;
}

TEST(WaveformCache, AShowIsWorkedThroughWithShortPausesWhileAudioIsIdleAndLongerOnesWhileItPlays) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string one = enginetest::MakeDc(dir, "one.wav", 0.05, 0.5);
    const std::vector<std::string> show = LinkedRows(dir, one, "row", 40);
    WaveformCache cache;
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    audio::SetAudioBusy(false);
    cache.start();
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& path : show)
        cache.request(path);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return cache.idle() && cache.queuedCount() == 0 && cache.resultCount() == show.size(); }, 60000));
    // Each file computed is followed by a pause of 15 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, show.size() * std::chrono::milliseconds(15));
    EXPECT_EQ(cache.computationsForTesting(), show.size());
    for (const std::string& path : {show.front(), show.back()}) {
        const auto env = cache.get(path);
        ASSERT_TRUE(env) << path;
        EXPECT_NEAR(env->peak[audio::kWaveformPoints / 2], 0.5f, 1e-6f);
    }
    // While something plays, every file is followed by a pause: the fourth file comes after three of them.
    const std::vector<std::string> during = LinkedRows(dir, one, "playing", 4);
    audio::SetAudioBusy(true);
    const auto busyStarted = std::chrono::steady_clock::now();
    for (const std::string& path : during)
        cache.request(path);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            for (const std::string& path : during)
                if (!cache.get(path)) return false;
            return true;
        },
        20000));
    EXPECT_GE(std::chrono::steady_clock::now() - busyStarted, std::chrono::milliseconds(600));
    audio::SetAudioBusy(false);
    cache.stop();
}

// A show larger than the memory limit: files queued ahead are computed only while their results fit; then the worker
// rests with them queued, while a path asked for sooner (a row in view, the track) is still computed at once and
// pushes out the least recently used result. Memory stays within the limit throughout.
// A file that is there but gives no waveform is decoded once: rows coming into view again, neighbours and the track
// asked for now while it is unchanged cost nothing; changed, it is decoded again when asked for now. A missing file is
// looked for again, so one that appears later gets its waveform as its row comes into view.
TEST(WaveformCache, AFileWithoutAWaveformIsNotDecodedAgainForItsViewersUntilItChanges) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string bad = enginetest::MakeCorrupt(dir, "bad.wav");
    const std::string later = (dir / "later.wav").string();
    WaveformCache cache;
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    cache.start();
    auto settle = [&] { return testsupport::WaitFor([&] { return cache.idle() && cache.queuedCount() == 0; }, 20000); };
    cache.requestSoon(bad);
    ASSERT_TRUE(settle());
    ASSERT_EQ(cache.computationsForTesting(), 1u);
    // Its viewers ask for it every frame: not decoded again.
    for (int i = 0; i < 3; ++i) {
        cache.requestNow(bad);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(cache.computationsForTesting(), 1u);
    EXPECT_FALSE(cache.get(bad));
    // Requested again (inserted again, its row came into view again): decoded again.
    cache.request(bad);
    ASSERT_TRUE(settle());
    cache.requestSoon(bad);
    ASSERT_TRUE(settle());
    EXPECT_EQ(cache.computationsForTesting(), 3u);
    EXPECT_FALSE(cache.get(bad));

    // Replaced by a good file (another size): asked for now, it is decoded.
    std::filesystem::copy_file(enginetest::MakeDc(dir, "good.wav", 0.5, 0.5), bad,
                               std::filesystem::copy_options::overwrite_existing);
    cache.requestNow(bad);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(bad) != nullptr; }, 20000));
    EXPECT_EQ(cache.computationsForTesting(), 4u);

    cache.requestSoon(later);
    ASSERT_TRUE(settle());
    std::filesystem::copy_file(enginetest::MakeDc(dir, "l.wav", 0.5, 0.5), later);
    cache.requestSoon(later);
    EXPECT_TRUE(testsupport::WaitFor([&] { return cache.get(later) != nullptr; }, 20000));
    cache.stop();
}

TEST(WaveformCache, AFullCacheComputesNothingAheadButWhatIsAskedForSooner) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string one = enginetest::MakeDc(dir, "one.wav", 0.05, 0.5);
    const std::vector<std::string> show = LinkedRows(dir, one, "row", 12);
    const int64_t each = Held(show[0], audio::kWaveformPoints);
    const int64_t limit = 3 * each + each / 2; // room for three results
    WaveformCache cache;
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    cache.setMemoryLimitForTesting(limit);
    cache.start();
    for (size_t i = 0; i < 10; ++i)
        cache.request(show[i]);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.idle() && cache.computationsForTesting() == 3; }, 20000));
    EXPECT_EQ(cache.resultCount(), 3u);
    EXPECT_EQ(cache.queuedCount(), 7u);
    EXPECT_LE(cache.memoryUsed(), limit);
    // More rows queued ahead change nothing.
    cache.request(show[10]);
    EXPECT_TRUE(testsupport::WaitFor([&] { return cache.idle(); }, 20000));
    EXPECT_EQ(cache.computationsForTesting(), 3u);
    EXPECT_EQ(cache.queuedCount(), 8u);

    struct Case {
        const char* how;
        std::string path;
        std::function<void(const std::string&)> ask;
    };
    const std::vector<Case> sooner = {
        {"a row queued ahead, now in view", show[8], [&](const std::string& p) { cache.requestSoon(p); }},
        {"a row queued ahead, now played", show[9], [&](const std::string& p) { cache.requestNow(p); }},
        {"a row never queued, in view", show[11], [&](const std::string& p) { cache.requestSoon(p); }},
    };
    uint64_t computed = 3;
    for (const Case& c : sooner) {
        SCOPED_TRACE(c.how);
        c.ask(c.path);
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(c.path) != nullptr && cache.idle(); }, 20000));
        EXPECT_EQ(cache.computationsForTesting(), ++computed);
        EXPECT_EQ(cache.resultCount(), 3u);
        EXPECT_LE(cache.memoryUsed(), limit);
    }
    EXPECT_EQ(cache.queuedCount(), 6u);
    // Room again: the rest is computed ahead until the cache is full once more.
    cache.setMemoryLimitForTesting(20 * each);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.idle() && cache.queuedCount() == 0; }, 20000));
    EXPECT_EQ(cache.computationsForTesting(), 12u);
    cache.stop();
}

TEST(WaveformCache, StoringAndTrimmingVisitsEntriesInProportionToTheWorkNotTheSize) {
    WaveformCache cache;
    const auto key = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "k%05d", i);
        return std::string(name);
    };
    const int64_t each = Held(key(0), 4);
    cache.setMemoryLimitForTesting(5000 * each);
    for (int i = 0; i < 5000; ++i)
        cache.storeForTesting(key(i), Envelope(4));
    ASSERT_EQ(cache.resultCount(), 5000u);
    // The oldest entry, once looked up, outlives the ones stored after it.
    ASSERT_TRUE(cache.get(key(0)));
    const uint64_t before = cache.indexStepsForTesting();
    // Each further store evicts the least recently used entry.
    for (int i = 5000; i < 6000; ++i)
        cache.storeForTesting(key(i), Envelope(4));
    const uint64_t steps = cache.indexStepsForTesting() - before;
    EXPECT_LE(steps, 4u * 2000u) << "store and trim must not scan the whole index";
    EXPECT_EQ(cache.resultCount(), 5000u);
    EXPECT_EQ(cache.memoryUsed(), 5000 * each);
    EXPECT_TRUE(cache.get(key(0)));
    EXPECT_FALSE(cache.get(key(1)));
    EXPECT_FALSE(cache.get(key(1000)));
    EXPECT_TRUE(cache.get(key(1001)));
    EXPECT_TRUE(cache.get(key(5999)));
    // Storing a key again replaces its result without counting it twice.
    cache.storeForTesting(key(5999), Envelope(8));
    // The larger result pushes the total over the limit once more: the least recently used goes (k01001 and k00000
    // were just looked up, so k01002).
    EXPECT_EQ(cache.resultCount(), 4999u);
    EXPECT_EQ(cache.memoryUsed(), 4998 * each + Held(key(5999), 8));
    EXPECT_FALSE(cache.get(key(1002)));
    EXPECT_TRUE(cache.get(key(1001)));
    EXPECT_EQ(cache.get(key(5999))->pointCount, 8u);
}

TEST(WaveformCache, InterfaceCallsDoNotWaitWhileTheWorkerReadsTheMountTable) {
    testsupport::TempDir dir("ulvo-wave-cache");
    const std::string local = enginetest::MakeDc(dir, "local.wav", 0.2, 0.5);
    const std::string remote = "/srv/nas/remote.wav";
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> reading{false};
    WaveformCache cache;
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    // A mount table that stays unreadable until released, as on a stalled system; it puts /srv/nas on a share.
    cache.setMountReaderForTesting([&, released] {
        reading = true;
        released.wait_for(std::chrono::seconds(30));
        return std::string("srv:/export /srv/nas nfs4 rw 0 0\n/dev/sda1 / ext4 rw 0 0\n");
    });
    audio::SetAudioBusy(true);
    cache.storeForTesting("shown", Envelope(4));
    cache.start();
    cache.request(remote);
    cache.request(local);
    const bool entered = testsupport::WaitFor([&] { return reading.load(); }, 20000);
    bool answered = false;
    if (entered) {
        // What the interface does each frame, from another thread so a wait shows as a timeout instead of a hang.
        auto lookups = std::async(std::launch::async, [&] {
            const bool shown = cache.get("shown") != nullptr;
            cache.hasFailed(local);
            cache.requestSoon(local);
            cache.queuedCount();
            return shown;
        });
        answered = lookups.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        release.set_value();
        EXPECT_TRUE(lookups.get());
    } else {
        release.set_value();
    }
    EXPECT_TRUE(entered);
    EXPECT_TRUE(answered) << "a lookup waited for the worker reading the mount table";
    // The table read is used: the local file is served, the share's file waits while audio is busy.
    EXPECT_TRUE(testsupport::WaitFor([&] { return cache.get(local) != nullptr; }, 20000));
    EXPECT_FALSE(cache.get(remote));
    EXPECT_EQ(cache.queuedCount(), 1u);
    audio::SetAudioBusy(false);
    cache.stop();
}

} // namespace
