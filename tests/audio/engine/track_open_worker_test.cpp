// The background opener: only the newest request counts, and a worker whose thread hangs can be destroyed while
// that thread still runs.

#include "audio/engine/audio_engine.h"
#include "audio/engine/track_open_worker.h"
#include "engine_media.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// An opener that blocks each opening until the test lets it go, and records what it opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int released = 0;
    int entered = 0;
    std::atomic<int> finished{0};

    void release() {
        std::lock_guard<std::mutex> l(m);
        ++released;
        cv.notify_all();
    }
    void waitEntered(int n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return entered >= n; });
    }
};

TrackOpenWorker::Opener GatedOpener(std::shared_ptr<Gate> gate) {
    return [gate](const std::string& path, uint32_t) {
        std::unique_lock<std::mutex> l(gate->m);
        const int me = ++gate->entered;
        gate->cv.notify_all();
        gate->cv.wait(l, [&] { return gate->released >= me; });
        OpenedTrack t;
        t.ok = true;
        t.viaResourceManager = true;
        t.path = path;
        gate->finished.fetch_add(1);
        return t;
    };
}

bool PollTake(TrackOpenWorker& w, OpenResultSlot& slot, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (w.takeResult(slot)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(TrackOpenWorker, OnlyTheNewestRequestCounts) {
    auto gate = std::make_shared<Gate>();
    TrackOpenWorker w(GatedOpener(gate));
    OpenedTrack track;
    OpenResultSlot slot;
    slot.track = &track;
    const uint64_t a = w.start("/a.wav", 2);
    gate->waitEntered(1);
    const uint64_t b = w.start("/b.wav", 2);
    EXPECT_EQ(b, a + 1);
    EXPECT_FALSE(w.takeResult(slot));
    gate->release(); // A finishes: outdated, not stored
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(w.takeResult(slot));
    gate->release();
    ASSERT_TRUE(PollTake(w, slot));
    EXPECT_EQ(slot.job, b);
    EXPECT_EQ(slot.path, "/b.wav");
    EXPECT_TRUE(track.ok);
    EXPECT_EQ(track.path, "/b.wav");
    EXPECT_FALSE(w.takeResult(slot)); // taken once

    // A new request hides an older finished result.
    gate->release();
    w.start("/c.wav", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.start("/d.wav", 2);
    EXPECT_FALSE(w.takeResult(slot));
    gate->release();
    ASSERT_TRUE(PollTake(w, slot));
    EXPECT_EQ(slot.path, "/d.wav");
}

TEST(TrackOpenWorker, RealFilesOpen) {
    testsupport::TempDir dir("ulvo-worker");
    const std::string good = enginetest::MakeDc(dir, "g.wav", 0.1, 0.5);
    const std::string bad = enginetest::MakeCorrupt(dir, "b.wav");
    TrackOpenWorker w;
    OpenedTrack track;
    OpenResultSlot slot;
    slot.track = &track;
    w.start(bad, 2);
    ASSERT_TRUE(PollTake(w, slot));
    EXPECT_FALSE(track.ok);
    w.start(good, 2);
    ASSERT_TRUE(PollTake(w, slot));
    EXPECT_TRUE(track.ok);
    AudioEngine engine;
    ASSERT_TRUE(engine.openWithoutDevice(48000, 2));
    EXPECT_TRUE(engine.loadOpened(std::move(track), good));
    EXPECT_NEAR(engine.length(), 0.1, 1e-6);
}

// A hanging opening makes the join time out: the worker is abandoned, accepts no requests, and can be destroyed
// while its thread still runs; the thread then finishes on what it shares.
TEST(TrackOpenWorker, AbandonedThreadOutlivesTheWorker) {
    auto gate = std::make_shared<Gate>();
    auto w = std::make_unique<TrackOpenWorker>(GatedOpener(gate), 100);
    const uint64_t n = w->start("/hang.wav", 2);
    gate->waitEntered(1);
    w->cancel();
    EXPECT_TRUE(w->abandoned());
    EXPECT_EQ(w->start("/other.wav", 2), n);
    w.reset(); // the object goes; its thread is still inside the opener
    gate->release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gate->finished.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gate->finished.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the thread store nothing and end
    EXPECT_EQ(gate->entered, 1);
}

} // namespace
