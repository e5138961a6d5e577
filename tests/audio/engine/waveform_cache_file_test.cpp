// waveform_cache.bin: records survive a round trip, a cut-off or garbage tail loses only itself (and is cut away so
// later appends are readable again), a wrong version loads nothing and is started afresh, compaction keeps the last
// valid record of each key, and readers may run side by side.

#include "audio/engine/waveform_cache_file.h"
#include "platform/files.h"
#include "playlist_fixture.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

audio::WaveformEnvelope Envelope(size_t points, float base) {
    audio::WaveformEnvelope e;
    for (size_t i = 0; i < points; ++i) {
        const float p = base + static_cast<float>(i) * 0.001f;
        e.peak.push_back(p);
        e.low.push_back(p * 0.5f);
        e.mid.push_back(p * 0.25f);
        e.high.push_back(p * 0.125f);
    }
    e.pointCount = points;
    return e;
}

// A media file whose fingerprint the records carry.
std::string Media(const testsupport::TempDir& dir, const std::string& name, const std::string& bytes = "abc") {
    const std::string path = (dir / name).string();
    testsupport::WriteFile(path, bytes);
    return path;
}

uint64_t SizeOf(const std::string& path) {
    return std::filesystem::file_size(path);
}

TEST(WaveformCacheFile, RoundTripKeepsEveryField) {
    testsupport::TempDir dir("ulvo-wfc");
    const std::string cache = (dir / "waveform_cache.bin").string();
    const std::string a = Media(dir, "a.wav"), b = Media(dir, "b.wav", "longer");
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2000, 0.1f));
    AppendWaveformRecord(cache, b, ReadFileFingerprint(b), Envelope(3, 0.5f));
    EXPECT_EQ(SizeOf(cache), 8 + (24 + a.size() + 16 * 2000) + (24 + b.size() + 16 * 3));
    const auto records = ReadWaveformCacheFile(cache);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].key, a);
    EXPECT_EQ(records[0].size, 3u);
    EXPECT_EQ(records[0].lastWriteTime, FingerprintFileTime(ReadFileFingerprint(a)));
    EXPECT_GT(records[0].lastWriteTime, 116444736000000000ull);
    const auto expected = Envelope(2000, 0.1f);
    EXPECT_EQ(records[0].envelope.peak, expected.peak);
    EXPECT_EQ(records[0].envelope.low, expected.low);
    EXPECT_EQ(records[0].envelope.mid, expected.mid);
    EXPECT_EQ(records[0].envelope.high, expected.high);
    EXPECT_EQ(records[1].envelope.pointCount, 3u);
    EXPECT_EQ(LoadValidWaveformRecords(cache).size(), 2u);
    // An envelope without points is not stored.
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), audio::WaveformEnvelope{});
    EXPECT_EQ(ReadWaveformCacheFile(cache).size(), 2u);
}

TEST(WaveformCacheFile, CutAtEveryByteOfTheLastRecordLosesOnlyThatRecordAndRecovers) {
    testsupport::TempDir dir("ulvo-wfc");
    const std::string cache = (dir / "waveform_cache.bin").string();
    const std::string a = Media(dir, "a.wav"), b = Media(dir, "b.wav"), c = Media(dir, "c.wav");
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(4, 0.1f));
    const uint64_t firstEnd = SizeOf(cache);
    AppendWaveformRecord(cache, b, ReadFileFingerprint(b), Envelope(4, 0.2f));
    const std::string whole = testsupport::ReadFile(cache);
    for (uint64_t cut = firstEnd; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        testsupport::WriteFile(cache, whole.substr(0, cut));
        WaveformCacheScan scan;
        const auto records = ReadWaveformCacheFile(cache, &scan);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].key, a);
        EXPECT_EQ(scan.wholeBytes, firstEnd);
        EXPECT_EQ(scan.cutTail(), cut > firstEnd);
        // The worker compacts at its start: the tail goes, and what is appended afterwards loads again.
        CompactWaveformCacheFile(cache);
        EXPECT_EQ(SizeOf(cache), firstEnd);
        AppendWaveformRecord(cache, c, ReadFileFingerprint(c), Envelope(4, 0.3f));
        const auto after = ReadWaveformCacheFile(cache);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[1].key, c);
    }
}

TEST(WaveformCacheFile, GarbageTailAndLimits) {
    testsupport::TempDir dir("ulvo-wfc");
    const std::string cache = (dir / "waveform_cache.bin").string();
    const std::string a = Media(dir, "a.wav");
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2, 0.1f));
    const std::string good = testsupport::ReadFile(cache);
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    struct Case {
        const char* what;
        std::string tail;
        size_t records;
    } cases[] = {
        {"key length 0", u32(0) + std::string(40, 'x'), 1},
        {"key length 32769", u32(32769) + std::string(32769 + 20, 'k'), 1},
        {"key length 32768", u32(32768) + std::string(32768, 'k') + std::string(16, '\0') + u32(0), 2},
        {"points 1000001", u32(1) + "k" + std::string(16, '\0') + u32(1000001), 1},
        {"points 0", u32(1) + "k" + std::string(16, '\0') + u32(0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(cache, good + c.tail);
        EXPECT_EQ(ReadWaveformCacheFile(cache).size(), c.records);
    }
}

TEST(WaveformCacheFile, WrongHeaderLoadsNothingAndTheNextAppendStartsAfresh) {
    testsupport::TempDir dir("ulvo-wfc");
    const std::string cache = (dir / "waveform_cache.bin").string();
    const std::string a = Media(dir, "a.wav");
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2, 0.1f));
    std::string bytes = testsupport::ReadFile(cache);
    bytes[4] = 4; // version 4
    testsupport::WriteFile(cache, bytes);
    EXPECT_TRUE(ReadWaveformCacheFile(cache).empty());
    CompactWaveformCacheFile(cache);
    EXPECT_EQ(testsupport::ReadFile(cache), bytes); // left alone
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2, 0.7f));
    const auto records = ReadWaveformCacheFile(cache);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FLOAT_EQ(records[0].envelope.peak[0], 0.7f);
    // A header alone is not rewritten.
    testsupport::WriteFile(cache, bytes.substr(0, 8).replace(4, 1, 1, '\x05'));
    const auto before = std::filesystem::last_write_time(cache);
    CompactWaveformCacheFile(cache);
    EXPECT_EQ(std::filesystem::last_write_time(cache), before);
    EXPECT_EQ(SizeOf(cache), 8u);
}

TEST(WaveformCacheFile, CompactionKeepsTheLastValidRecordOfEachKey) {
    testsupport::TempDir dir("ulvo-wfc");
    const std::string cache = (dir / "waveform_cache.bin").string();
    const std::string a = Media(dir, "a.wav"), b = Media(dir, "b.wav"), gone = Media(dir, "gone.wav");
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2, 0.1f));
    AppendWaveformRecord(cache, b, ReadFileFingerprint(b), Envelope(2, 0.2f));
    AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2, 0.3f));
    AppendWaveformRecord(cache, gone, ReadFileFingerprint(gone), Envelope(2, 0.4f));
    // b changes on disk (its stored size no longer matches), gone disappears.
    testsupport::WriteFile(b, "changed");
    std::filesystem::remove(gone);
    EXPECT_EQ(LoadValidWaveformRecords(cache).size(), 2u);
    CompactWaveformCacheFile(cache);
    const auto records = ReadWaveformCacheFile(cache);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key, a);
    EXPECT_FLOAT_EQ(records[0].envelope.peak[0], 0.3f);
    // A clean file is left as it is.
    const std::string clean = testsupport::ReadFile(cache);
    CompactWaveformCacheFile(cache);
    EXPECT_EQ(testsupport::ReadFile(cache), clean);
}

// The rewrite replaces the file by renaming its temporary copy over it. A target held a moment (busy) is tried again;
// a replacement that fails for good leaves the old file whole, removes the copy and says so in the log.
std::atomic<int> gRenameFailures{0};
std::atomic<int> gRenameError{0};

int FailingRename(const char* from, const char* to) {
    if (gRenameFailures.load() > 0) {
        --gRenameFailures;
        errno = gRenameError.load();
        return -1;
    }
    return std::rename(from, to);
}

TEST(WaveformCacheFile, CompactionReplacesTheFileOnlyWhole) {
    struct Case {
        const char* name;
        int failures;
        int error;
        bool replaced;
    };
    const Case cases[] = {
        {"busy twice", 2, EBUSY, true}, {"busy throughout", 5, EBUSY, false}, {"other device", 1, EXDEV, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enginetest::LogCapture log;
        testsupport::TempDir dir("ulvo-wfc");
        const std::string cache = (dir / "waveform_cache.bin").string();
        const std::string a = Media(dir, "a.wav");
        AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2, 0.1f));
        AppendWaveformRecord(cache, a, ReadFileFingerprint(a), Envelope(2, 0.2f));
        const std::string before = testsupport::ReadFile(cache);
        gRenameFailures = c.failures;
        gRenameError = c.error;
        platform::SetRenameFunctionForTesting(FailingRename);
        EXPECT_EQ(CompactWaveformCacheFile(cache), c.replaced);
        platform::SetRenameFunctionForTesting(nullptr);
        EXPECT_EQ(ReadWaveformCacheFile(cache).size(), c.replaced ? 1u : 2u);
        if (!c.replaced) {
            EXPECT_EQ(testsupport::ReadFile(cache), before);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  2); // the cache and the media file: no temporary copy left
        EXPECT_EQ(log.count("zapis souboru (keš průběhů (kompakce)): vymena '" + cache + "' selhala (GetLastError " +
                            std::to_string(c.error) + ") - stary obsah zustava"),
                  c.replaced ? 0 : 1);
    }
}

TEST(WaveformCacheFile, ConcurrentReadersSeeTheSameRecords) {
    testsupport::TempDir dir("ulvo-wfc");
    const std::string cache = (dir / "waveform_cache.bin").string();
    std::vector<std::string> media;
    for (int i = 0; i < 20; ++i) {
        media.push_back(Media(dir, "m" + std::to_string(i) + ".wav"));
        AppendWaveformRecord(cache, media.back(), ReadFileFingerprint(media.back()), Envelope(200, 0.01f * i));
    }
    std::vector<std::thread> readers;
    std::vector<size_t> counts(6, 0);
    std::vector<char> same(6, false); // one byte per reader: the threads write their own entries
    for (size_t r = 0; r < counts.size(); ++r)
        readers.emplace_back([&, r] {
            for (int round = 0; round < 10; ++round) {
                const auto records = r % 2 ? ReadWaveformCacheFile(cache) : LoadValidWaveformRecords(cache);
                counts[r] = records.size();
                same[r] = records.size() == 20 && records[7].key == media[7] &&
                          records[7].envelope.peak[0] == Envelope(200, 0.07f).peak[0];
            }
        });
    for (auto& t : readers)
        t.join();
    for (size_t r = 0; r < counts.size(); ++r) {
        EXPECT_EQ(counts[r], 20u) << r;
        EXPECT_TRUE(same[r]) << r;
    }
}

} // namespace
