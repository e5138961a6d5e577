// The metadata loader: tags, length, bitrate and fingerprint of files; one result per queued path; web addresses
// answered without reading; requests refused (not fatal) between the stop request and the join; the lengths of
// finished HLS streams by their playlists.

#include "audio/engine/audio_busy.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/meta_loader.h"
#include "platform/network_path.h"
#include "playlist_fixture.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

std::vector<library::MetaResult> Collect(library::MetaLoader& loader, size_t count) {
    std::vector<library::MetaResult> all;
    testsupport::WaitFor(
        [&] {
            for (auto& r : loader.takeResults())
                all.push_back(std::move(r));
            return all.size() >= count;
        },
        15000);
    return all;
}

TEST(MetaLoader, AverageBitrate) {
    struct Case {
        uint64_t size;
        double seconds;
        int32_t kbps;
    } cases[] = {{3000000, 60.0, 400}, {0, 60.0, 0},  {3000000, 0.0, 0}, {1000, 0.00001, 0},
                 {1000, -1.0, 0},      {187, 1.0, 1}, {12500001, 1.0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(library::AverageBitrateKbps(c.size, c.seconds), c.kbps) << c.size << " " << c.seconds;
}

TEST(MetaLoader, FilesAndAddressesGetOneResultEach) {
    testsupport::TempDir dir("ulvo-meta");
    const std::string tagged = (dir / "tagged.flac").string();
    ASSERT_TRUE(enginetest::Run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                                "-metadata title=Píseň -metadata artist=Kapela -metadata track=7 " +
                                enginetest::Quote(tagged)));
    const std::string bad = enginetest::MakeCorrupt(dir, "bad.wav");
    const std::string url = "http://127.0.0.1:9/stream.mp3";
    library::MetaLoader loader;
    EXPECT_TRUE(loader.request(tagged));
    EXPECT_TRUE(loader.request(tagged));
    EXPECT_TRUE(loader.request(bad));
    EXPECT_TRUE(loader.request(url));
    const auto results = Collect(loader, 3);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
        SCOPED_TRACE(r.path);
        if (r.path == tagged) {
            EXPECT_EQ(r.title, "Píseň");
            EXPECT_EQ(r.artist, "Kapela");
            EXPECT_EQ(r.trackNumber, 7);
            EXPECT_NEAR(r.durationSeconds, 2.0, 1e-3);
            EXPECT_EQ(r.sampleRate, 44100u);
            EXPECT_GT(r.fileSize, 0u);
            EXPECT_NE(r.lastWriteTime, 0);
            EXPECT_EQ(r.bitrateKbps, library::AverageBitrateKbps(r.fileSize, r.durationSeconds));
        } else if (r.path == bad) {
            EXPECT_EQ(r.durationSeconds, 0.0);
            EXPECT_EQ(r.bitrateKbps, 0);
            EXPECT_EQ(r.fileSize, 4096u);
        } else {
            EXPECT_EQ(r.path, url);
            EXPECT_TRUE(r.title.empty());
            EXPECT_EQ(r.durationSeconds, 0.0);
            EXPECT_EQ(r.fileSize, 0u);
            EXPECT_EQ(r.lastWriteTime, 0);
        }
    }
    // Served paths may be asked again.
    EXPECT_TRUE(loader.request(bad));
    EXPECT_EQ(Collect(loader, 1).size(), 1u);
}

// A stream's length: a finished playlist's segments summed, a master playlist's by its variant; a live playlist and
// one that does not come give no result (the latter one line in the log); a stop ends a fetch the server holds.
TEST(MetaLoader, StreamLengthsComeFromFinishedPlaylists) {
    LogCapture log;
    testsupport::HttpTestServer server;
    const auto serve = [&](const std::string& path, const std::string& body, int status) {
        testsupport::HttpScript script;
        script.status = status;
        script.body = body;
        server.route(path, script);
    };
    const std::string segments = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\na.ts\n#EXTINF:3.5,\nb.ts\n";
    serve("/vod.m3u8", segments + "#EXT-X-ENDLIST\n", 200);
    serve("/live.m3u8", segments, 200);
    serve("/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nvod.m3u8\n", 200);
    serve("/gone.m3u8", "", 404);
    library::MetaLoader loader;
    for (const char* path : {"/vod.m3u8", "/vod.m3u8", "/live.m3u8", "/master.m3u8", "/gone.m3u8"})
        EXPECT_TRUE(loader.requestStreamLength(server.url(path)));
    // Queued last, answered without reading: everything before it has been served once it comes.
    const std::string last = "http://127.0.0.1:9/last.mp3";
    loader.request(last);
    std::vector<library::MetaResult> results;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            for (auto& r : loader.takeResults())
                results.push_back(std::move(r));
            return !results.empty() && results.back().path == last;
        },
        15000));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].path, server.url("/vod.m3u8"));
    EXPECT_EQ(results[1].path, server.url("/master.m3u8"));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(results[i].streamLength);
        EXPECT_NEAR(results[i].durationSeconds, 7.5, 1e-9);
    }
    EXPECT_FALSE(results[2].streamLength);
    EXPECT_EQ(server.requestsFor("/vod.m3u8").size(), 2u) << "asked once itself and once as the variant";
    EXPECT_EQ(log.count("metadata: delka toku nezjistena"), 1) << log.text();
    EXPECT_EQ(log.count("gone.m3u8"), 1) << log.text();
    // A playlist the server starts and never finishes: the stop cancels its fetch and logs nothing of it.
    testsupport::HttpScript held;
    held.body = segments;
    held.stallAfter = 10;
    server.route("/held.m3u8", held);
    loader.requestStreamLength(server.url("/held.m3u8"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return !server.requestsFor("/held.m3u8").empty(); }, 15000));
    EXPECT_TRUE(loader.stop(3000));
    EXPECT_TRUE(loader.takeResults().empty());
    EXPECT_EQ(log.count("metadata: delka toku nezjistena"), 1) << log.text();
}

TEST(MetaLoader, RequestsBetweenStopRequestAndJoinAreRefused) {
    testsupport::TempDir dir("ulvo-meta");
    const std::string a = enginetest::MakeDc(dir, "a.wav", 0.2, 0.5);
    library::MetaLoader loader;
    ASSERT_TRUE(loader.request(a));
    loader.requestStop();
    // Used to assign a new thread over the running one and end the process.
    EXPECT_FALSE(loader.request(a));
    EXPECT_TRUE(loader.stop());
    // After the join the loader starts again on the next request.
    EXPECT_TRUE(loader.request(a));
    const auto results = Collect(loader, 1);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().path, a);
}

TEST(MetaLoader, NetworkFilesWaitWhileAudioIsBusy) {
    testsupport::TempDir dir("ulvo-meta");
    const std::string local = enginetest::MakeDc(dir, "local.wav", 0.1, 0.5);
    const std::string remote = "//server/share/remote.wav";
    library::MetaLoader loader;
    audio::SetAudioBusy(true);
    loader.request(remote);
    loader.request(local);
    const auto first = Collect(loader, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].path, local);
    EXPECT_FALSE(testsupport::WaitFor([&] { return !loader.takeResults().empty(); }, 1500));
    audio::SetAudioBusy(false);
    const auto second = Collect(loader, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].path, remote);
    EXPECT_EQ(second[0].fileSize, 0u);
}

std::atomic<int> gMountReads{0};

std::string ShareMountedCounted() {
    ++gMountReads;
    return "/dev/vda / ext4 rw 0 0\nserver:/export /mnt/share nfs4 rw 0 0\n";
}

// While audio is busy the worker passes over the queued network files again and again under the lock that requests
// from the interface take: telling them apart must not read the mount table (once per queued file and pass).
TEST(MetaLoader, PassingOverNetworkFilesReadsNoMountTable) {
    platform::SetMountTableReader(ShareMountedCounted);
    platform::StartMountWatch();
    platform::RefreshMountTable();
    ASSERT_TRUE(testsupport::WaitFor([] { return platform::IsNetworkPathKnown("/mnt/share/x.wav"); }, 10000));
    gMountReads.store(0);
    {
        library::MetaLoader loader;
        audio::SetAudioBusy(true);
        for (int i = 0; i < 200; ++i)
            loader.request("/mnt/share/f" + std::to_string(i) + ".wav");
        // The worker looks over the queue at once and then once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(loader.takeResults().empty());
        EXPECT_EQ(gMountReads.load(), 0);
        audio::SetAudioBusy(false);
        loader.stop();
    }
    platform::SetMountTableReader(nullptr);
    platform::RefreshMountTable();
}

TEST(MetaLoader, RetainOnlyDropsQueuedPaths) {
    testsupport::TempDir dir("ulvo-meta");
    library::MetaLoader loader;
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i)
        paths.push_back(enginetest::MakeDc(dir, "f" + std::to_string(i) + ".wav", 0.05, 0.5));
    // Busy audio makes the worker pause after each file, so the queue is still full when it is pruned.
    audio::SetAudioBusy(true);
    for (const auto& p : paths)
        loader.request(p);
    loader.retainOnly({paths[0], paths[29]});
    audio::SetAudioBusy(false);
    // Besides the two kept ones at most the file in progress delivers a result; the queue keeps its order.
    std::vector<library::MetaResult> results;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            for (auto& r : loader.takeResults())
                results.push_back(std::move(r));
            return !results.empty() && results.back().path == paths[29];
        },
        15000));
    EXPECT_LE(results.size(), 3u);
    EXPECT_EQ(results.front().path, paths[0]);
}

// Rows that come into view are read before the rest of the queue, each once; a path not queued is not read for it.
TEST(MetaLoader, RequestSoonReadsRowsInViewFirstAndEachOnce) {
    testsupport::TempDir dir("ulvo-meta");
    library::MetaLoader loader;
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i)
        paths.push_back(enginetest::MakeDc(dir, "f" + std::to_string(i) + ".wav", 0.05, 0.5));
    // Busy audio makes the worker pause after each file, so the queue is still full when the view moves.
    audio::SetAudioBusy(true);
    for (const auto& p : paths)
        loader.request(p);
    loader.requestSoon(paths[25]);
    loader.requestSoon(paths[20]);
    loader.requestSoon(paths[20]);
    loader.requestSoon((dir / "never-queued.wav").string());
    audio::SetAudioBusy(false);
    const std::vector<library::MetaResult> results = Collect(loader, paths.size());
    ASSERT_EQ(results.size(), paths.size());
    // At most the file in progress comes before the rows in view.
    size_t first = 0;
    if (results[0].path == paths[0]) first = 1;
    EXPECT_EQ(results[first].path, paths[20]);
    EXPECT_EQ(results[first + 1].path, paths[25]);
    std::vector<std::string> seen;
    for (const auto& r : results)
        seen.push_back(r.path);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    // Nothing more comes (the rows' older places in the queue are passed over).
    loader.request(paths[0] + ".after");
    const std::vector<library::MetaResult> after = Collect(loader, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].path, paths[0] + ".after");
}

} // namespace
