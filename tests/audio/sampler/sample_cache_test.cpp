// The sample cache on real files in a temporary folder: copies made ahead within their limits, reused while the
// source is unchanged, broken off when no longer wanted, evicted oldest first; and a pad on a network mount that
// plays only once its local copy exists.

#include "audio/engine/engine_media.h"
#include "audio/sampler/sample_cache.h"
#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"
#include "platform/network_path.h"
#include "support/wait.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;

struct CacheRig {
    testsupport::TempDir dir{"ulvo-samplecache"};
    SampleCache cache{(dir / "cache").string()};

    std::string source(const std::string& name, size_t bytes, char fill = 'x') {
        fs::create_directories(dir / "share");
        const std::string path = (dir / "share" / name).string();
        testsupport::WriteFile(path, std::string(bytes, fill));
        return path;
    }
    bool settle() {
        return testsupport::WaitFor([&] { return cache.idle(); }, 10000);
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(cache.folderPath()))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST(SampleCache, CopyNamesFollowPathSizeTimeAndExtension) {
    struct Case {
        const char* path;
        const char* extension;
    };
    const Case cases[] = {
        {"/mnt/a/Song.WAV", ".WAV"},           // case kept
        {"/mnt/a/song.tar.gz", ".gz"},         // only after the last dot
        {"/mnt/a.b/song", ""},                 // a dot in a folder name
        {"C:\\a.b\\song", ""},                 // with either separator
        {"/mnt/a/song.mp-3", ""},              // not letters and digits only
        {"/mnt/a/song.abcdefghijklmnopq", ""}, // 17 characters after the dot
        {"/mnt/a/song.abcdefghijklmnop", ".abcdefghijklmnop"},
        {"/mnt/a/song.", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SampleCache::copyExtension(c.path), c.extension) << c.path;

    EXPECT_EQ(SampleCache::NameHash("/Mnt/Zvuky/A.wav"), SampleCache::NameHash("/mnt/zvuky/a.wav"));
    EXPECT_NE(SampleCache::NameHash("/mnt/Čas.wav"), SampleCache::NameHash("/mnt/čas.wav"));

    CacheRig rig;
    const std::string src = rig.source("a.wav", 4660);
    const std::string name = rig.cache.copyName(src);
    ASSERT_GE(name.size(), 17u);
    EXPECT_EQ(name.substr(16, 6), "_1234_");
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
    EXPECT_EQ(rig.cache.copyName(rig.source("empty.wav", 0)), "");
    EXPECT_EQ(rig.cache.copyName((rig.dir / "missing.wav").string()), "");
}

TEST(SampleCache, CopiesAheadReusesUnchangedCopiesAndRenamesChangedOnes) {
    CacheRig rig;
    const std::string src = rig.source("a.wav", 3000);
    EXPECT_EQ(rig.cache.findCopy(src), "");
    rig.cache.request(src, false);
    ASSERT_TRUE(rig.settle());
    const std::string copy = rig.cache.findCopy(src);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(testsupport::ReadFile(copy), std::string(3000, 'x'));
    EXPECT_EQ(rig.cache.readyCopy(src), copy);

    // Unchanged: found again and not copied again (a marker written into the copy survives).
    testsupport::WriteFile(copy, std::string(3000, 'm'));
    rig.cache.request(src, true);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(testsupport::ReadFile(copy), std::string(3000, 'm'));
    EXPECT_EQ(rig.files().size(), 1u);

    // A copy whose size no longer matches is not valid.
    testsupport::WriteFile(copy, "short");
    EXPECT_EQ(rig.cache.findCopy(src), "");

    // A rewritten source gets a new name.
    rig.source("a.wav", 3500, 'y');
    const std::string second = rig.cache.copyName(src);
    EXPECT_NE(fs::path(copy).filename().string(), second);
    rig.cache.request(src, false);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(testsupport::ReadFile(rig.cache.findCopy(src)), std::string(3500, 'y'));
    for (const std::string& f : rig.files())
        EXPECT_EQ(f.find(".part"), std::string::npos);
}

TEST(SampleCache, BackgroundCopiesKeepTheSizeLimitsUrgentOnesDoNot) {
    CacheRig rig;
    rig.cache.setMaxCopyBytes(2000);
    rig.cache.setCapacityBytes(100000);
    const std::string big = rig.source("big.wav", 5000);
    const std::string small = rig.source("small.wav", 1000);
    rig.cache.request(big, true);
    rig.cache.request(small, true);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.cache.findCopy(big), "");
    EXPECT_NE(rig.cache.findCopy(small), "");
    rig.cache.request(big, false);
    ASSERT_TRUE(rig.settle());
    EXPECT_NE(rig.cache.findCopy(big), "");

    // Above the folder's cap a background copy is skipped too.
    rig.cache.setMaxCopyBytes(0);
    rig.cache.setCapacityBytes(4000);
    const std::string other = rig.source("other.wav", 4500);
    rig.cache.request(other, true);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.cache.findCopy(other), "");
}

TEST(SampleCache, UnwantedUrgentCopyIsBrokenOffBackgroundCopyRunsToTheEnd) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        CacheRig rig;
        const std::string src = rig.source("long.wav", 3 * 1048576 + 10);
        // On the first chunk the user unloads the pad: the paths in use no longer hold the file.
        std::atomic<bool> dropped{false};
        rig.cache.setChunkObserver([&](uint64_t) {
            if (!dropped.exchange(true)) rig.cache.keepOnly({});
        });
        rig.cache.request(src, background);
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(dropped);
        EXPECT_EQ(rig.cache.findCopy(src).empty(), !background);
        EXPECT_EQ(rig.files().size(), background ? 1u : 0u); // no partial file left behind
    }
}

TEST(SampleCache, KeepOnlyDropsQueuedUrgentPathsAndKeepsBackgroundOnes) {
    CacheRig rig;
    const std::string first = rig.source("first.wav", 2 * 1048576);
    const std::string urgent = rig.source("urgent.wav", 100);
    const std::string kept = rig.source("kept.wav", 100);
    const std::string bg = rig.source("bg.wav", 100);
    // The worker is held on the first copy while the queue behind it changes.
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    rig.cache.setChunkObserver([&](uint64_t) {
        holding = true;
        while (!release)
            std::this_thread::yield();
    });
    rig.cache.request(first, true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return holding.load(); }));
    rig.cache.request(bg, true);
    rig.cache.request(urgent, false);
    rig.cache.request(kept, false);
    rig.cache.request(bg, false); // already queued: made urgent, not moved
    rig.cache.keepOnly({kept});
    release = true;
    ASSERT_TRUE(rig.settle());
    EXPECT_NE(rig.cache.findCopy(first), "");
    EXPECT_NE(rig.cache.findCopy(kept), "");
    EXPECT_EQ(rig.cache.findCopy(urgent), "");
    // The path made urgent after queueing in the background counts as urgent and is dropped as well.
    EXPECT_EQ(rig.cache.findCopy(bg), "");
}

TEST(SampleCache, EvictionDeletesTheLeastRecentlyUsedUnprotectedCopies) {
    CacheRig rig;
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(rig.source("s" + std::to_string(i) + ".wav", 600 + i));
        rig.cache.request(sources.back(), false);
        ASSERT_TRUE(rig.settle());
    }
    // Ages: copy 0 oldest, copy 2 newest.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 3; ++i)
        fs::last_write_time(rig.cache.findCopy(sources[static_cast<size_t>(i)]), now - std::chrono::hours(3 - i));
    rig.cache.setCapacityBytes(1000); // each copy is 60 % of it
    const std::string trigger = rig.source("t.wav", 1);
    // Handing over the paths in use runs an eviction; only the trigger's copy name is protected.
    rig.cache.prefetch({trigger});
    rig.cache.request(trigger, false);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.cache.findCopy(sources[0]), "");
    EXPECT_EQ(rig.cache.findCopy(sources[1]), "");
    EXPECT_NE(rig.cache.findCopy(sources[2]), "");
    EXPECT_NE(rig.cache.findCopy(trigger), "");
    EXPECT_LE(rig.cache.folderBytes(), 1000u);
}

TEST(SampleCache, PrefetchPrunesLeftoversAndClearEmptiesTheFolder) {
    CacheRig rig;
    rig.cache.setMaxCopyBytes(1000);
    const std::string used = rig.source("used.wav", 1500);
    const std::string unused = rig.source("unused.wav", 1600);
    rig.cache.request(used, false);
    rig.cache.request(unused, false);
    ASSERT_TRUE(rig.settle());
    testsupport::WriteFile(fs::path(rig.cache.folderPath()) / "abc.wav.part", "half");
    rig.cache.prefetch({used});
    ASSERT_TRUE(rig.settle());
    // The partial file of an interrupted run and the oversized copy nobody uses are gone.
    EXPECT_EQ(rig.files().size(), 1u);
    EXPECT_NE(rig.cache.findCopy(used), "");

    uint64_t freed = 0;
    EXPECT_EQ(rig.cache.clear(&freed), 1u);
    EXPECT_EQ(freed, 1500u);
    EXPECT_TRUE(rig.files().empty());
    EXPECT_EQ(rig.cache.readyCopy(used), "");
    EXPECT_TRUE(rig.cache.shutdown());
}

TEST(SampleCache, PadOnANetworkMountPlaysOnlyFromItsLocalCopy) {
    CacheRig rig;
    const std::string share = (rig.dir / "share").string();
    fs::create_directories(share);
    const std::string path = enginetest::MakeDc(rig.dir, "share/pad.wav", 0.2, 0.5);
    const std::string mounts = "/dev/sda1 / ext4 rw 0 0\nserver:/zvuky " + share + " nfs4 rw 0 0\n";
    ASSERT_TRUE(platform::IsNetworkPathIn(path, mounts));

    audio::Sampler sampler;
    sampler.setNetworkPathTest([&](const std::string& p) { return platform::IsNetworkPathIn(p, mounts); });
    sampler.setSampleCache(&rig.cache);
    ASSERT_TRUE(sampler.openWithoutOutput(48000, 2));
    // No copy yet: the pad waits (it never opens the network file) and its copy is requested as urgent. Until the
    // copy is there the pad's worker is asked again, now and then.
    EXPECT_TRUE(sampler.loadPad(0, path));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        sampler.update();
        return sampler.fromNetwork(0) || sampler.loaded(0);
    }));
    EXPECT_FALSE(sampler.loaded(0));
    sampler.triggerPad(0);
    EXPECT_FALSE(sampler.isPadPlaying(0));
    // The first pass after the copy exists loads the copy.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        sampler.update();
        return sampler.loaded(0);
    }));
    EXPECT_TRUE(sampler.usingLocalCopy(0));
    sampler.triggerPad(0);
    std::vector<float> out(480 * 2);
    sampler.read(out.data(), 480);
    EXPECT_EQ(out[400 * 2], 0.5f);

    // A local pad does not go through the cache.
    const std::string local = enginetest::MakeDc(rig.dir, "local.wav", 0.2, 0.25);
    EXPECT_TRUE(samplertest::LoadPadAndSettle(sampler, 1, local));
    EXPECT_FALSE(sampler.fromNetwork(1));
    EXPECT_FALSE(sampler.usingLocalCopy(1));
}

} // namespace
