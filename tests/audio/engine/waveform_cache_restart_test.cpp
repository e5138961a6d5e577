// The waveform cache across restarts: what its file holds is loaded instead of computed again (also after it fell
// out of memory), memory stays within the budget as counted and as the process's resident size shows, and the file
// stays within its limit.

#include "audio/engine/engine_media.h"
#include "audio/engine/waveform_cache.h"
#include "audio/engine/waveform_cache_file.h"
#include "support/sanitizer.h"
#include "support/wait.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

audio::WaveformEnvelope StandIn(size_t points, float mark) {
    audio::WaveformEnvelope e;
    e.peak.assign(points, 0.5f);
    e.low.assign(points, 0.1f);
    e.mid.assign(points, 0.1f);
    e.high.assign(points, 0.1f);
    e.peak[0] = mark;
    e.pointCount = points;
    return e;
}

// Small files that stand for media files: their fingerprints are what the cache checks; they are not audio, so a
// computation of one gives no result.
std::vector<std::string> MakeFiles(const testsupport::TempDir& dir, int count) {
    std::filesystem::create_directories(dir / "media");
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string path = (dir / ("media/track-" + std::to_string(i) + ".wav")).string();
        std::ofstream(path) << "not audio " << i;
        paths.push_back(path);
    }
    return paths;
}

// Stores each file's stand-in result in the cache file as the worker stores a computed one.
void StoreStandIns(const std::string& file, const std::vector<std::string>& paths, size_t points) {
    for (size_t i = 0; i < paths.size(); ++i)
        AppendWaveformRecord(file, paths[i], ReadFileFingerprint(paths[i]),
                             StandIn(points, static_cast<float>(i) / paths.size()));
}

// The process's resident bytes now and at their peak since the last ResetPeakResident.
int64_t ResidentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
    return -1;
}
void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t FileBytes(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

TEST(WaveformCacheRestart, FiveThousandFilesOverThreeStartsAreLoadedNotComputedWithinTheMemoryLimit) {
    testsupport::TempDir dir("ulvo-wave-restart");
    const std::string file = (dir / "waveform_cache.bin").string();
    const std::vector<std::string> paths = MakeFiles(dir, 5000);
    // The first start's results: full-size envelopes for every file (~160 MB held).
    StoreStandIns(file, paths, audio::kWaveformPoints);
    const uint64_t once = FileBytes(file);
    const int64_t budgetKb = WaveformCache::kMemoryLimit / 1024 + 64 * 1024;

    const auto start = [&](const char* which) {
        SCOPED_TRACE(which);
        ResetPeakResident();
        WaveformCache cache;
        cache.setCacheFilePath(file);
        cache.start();
        // As playlists queue their files when they are loaded.
        for (const std::string& path : paths)
            cache.request(path);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return cache.idle() && cache.queuedCount() == 0 && cache.resultCount() == paths.size(); }, 120000));
        EXPECT_EQ(cache.computationsForTesting(), 0u);
        for (size_t i = 0; i < paths.size(); i += 499) {
            const auto env = cache.get(paths[i]);
            ASSERT_TRUE(env);
            EXPECT_EQ(env->peak[0], static_cast<float>(i) / paths.size());
            EXPECT_EQ(env->pointCount, static_cast<uint64_t>(audio::kWaveformPoints));
        }
        EXPECT_LE(cache.memoryUsed(), WaveformCache::kMemoryLimit);
        // A sanitizer's shadow memory (and AddressSanitizer's quarantine of freed blocks) counts in the resident
        // size: there it judges the sanitizer, not the cache (the end of the test says so).
        if (!testsupport::UnderSanitizer()) {
            EXPECT_LT(ResidentKb("VmRSS:"), budgetKb);
            EXPECT_LT(ResidentKb("VmHWM:"), budgetKb); // loading and compacting included
        }
        cache.stop();
        EXPECT_EQ(FileBytes(file), once);
    };
    start("second start");
    // Every result written twice: the start's compaction keeps the last of each.
    StoreStandIns(file, paths, audio::kWaveformPoints);
    ASSERT_GT(FileBytes(file), once);
    start("third start");
    EXPECT_EQ(ScanWaveformCacheFile(file).size(), paths.size());
    if (testsupport::UnderSanitizer())
        GTEST_SKIP() << "the resident size was not judged: under " << testsupport::kSanitizer
                     << " its shadow memory counts in it (everything else was checked)";
}

TEST(WaveformCacheRestart, AResultThatFellOutOfMemoryIsReadBackFromTheFile) {
    testsupport::TempDir dir("ulvo-wave-restart");
    const std::string file = (dir / "waveform_cache.bin").string();
    const std::vector<std::string> paths = MakeFiles(dir, 3);
    StoreStandIns(file, paths, 100);
    WaveformCache cache;
    cache.setCacheFilePath(file);
    // Room for two: loading drops the first one written.
    cache.setMemoryLimitForTesting(2 * (static_cast<int64_t>(paths[0].size()) + 16 * 100));
    cache.start();
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.idle() && cache.resultCount() == 2; }, 20000));
    EXPECT_FALSE(cache.get(paths[0]));
    cache.requestNow(paths[0]);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(paths[0]) != nullptr; }, 20000));
    EXPECT_EQ(cache.get(paths[0])->peak.size(), 100u);
    EXPECT_EQ(cache.computationsForTesting(), 0u);
    // A file changed since it was stored is computed again (and, not being audio, gives nothing).
    std::ofstream(paths[1], std::ios::app) << " changed";
    cache.invalidate(paths[1]);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.computationsForTesting() == 1 && cache.idle(); }, 20000));
    EXPECT_FALSE(cache.get(paths[1]));
    // After clearing, the deleted file's index is not used.
    cache.clear();
    cache.requestNow(paths[2]);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.computationsForTesting() == 2 && cache.idle(); }, 20000));
    EXPECT_FALSE(cache.get(paths[2]));
    cache.stop();
}

TEST(WaveformCacheRestart, AnInvalidatedResultIsComputedAgainNotReadBackAndTheNewOneIsWhatTheNextStartLoads) {
    testsupport::TempDir dir("ulvo-wave-restart");
    const std::string file = (dir / "waveform_cache.bin").string();
    // An audio file whose stored result is no longer what it gives (as after another of its audio tracks was
    // chosen): the file itself did not change, so its record is still current by its fingerprint.
    const std::string media = enginetest::MakeDc(dir, "film.wav", 0.2, 0.25);
    StoreStandIns(file, {media}, audio::kWaveformPoints);
    const size_t middle = audio::kWaveformPoints / 2;
    {
        WaveformCache cache;
        cache.setCacheFilePath(file);
        cache.start();
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(media) != nullptr; }, 20000));
        EXPECT_EQ(cache.get(media)->peak[middle], 0.5f);
        cache.invalidate(media);
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(media) != nullptr && cache.idle(); }, 20000));
        EXPECT_EQ(cache.computationsForTesting(), 1u);
        EXPECT_NEAR(cache.get(media)->peak[middle], 0.25f, 1e-6f);
        // Read back once it fell out of memory: the new result, not the old record.
        cache.setMemoryLimitForTesting(1);
        cache.storeForTesting("other", StandIn(4, 0.0f));
        ASSERT_FALSE(cache.get(media));
        cache.requestNow(media);
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(media) != nullptr && cache.idle(); }, 20000));
        EXPECT_EQ(cache.computationsForTesting(), 1u);
        EXPECT_NEAR(cache.get(media)->peak[middle], 0.25f, 1e-6f);
        cache.stop();
    }
    {
        // Invalidated before the worker read the file: its record there is passed over.
        WaveformCache cache;
        cache.setCacheFilePath(file);
        cache.invalidate(media);
        cache.start();
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(media) != nullptr && cache.idle(); }, 20000));
        EXPECT_EQ(cache.computationsForTesting(), 1u);
        EXPECT_NEAR(cache.get(media)->peak[middle], 0.25f, 1e-6f);
        cache.stop();
    }
    {
        WaveformCache cache;
        cache.setCacheFilePath(file);
        cache.start();
        ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(media) != nullptr; }, 20000));
        EXPECT_EQ(cache.computationsForTesting(), 0u);
        EXPECT_NEAR(cache.get(media)->peak[middle], 0.25f, 1e-6f);
        cache.stop();
    }
}

} // namespace
