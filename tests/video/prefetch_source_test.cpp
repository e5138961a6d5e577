// The prefetching source over a scripted inner source: reading ahead past a slow read, seeks that drop or keep
// the queue, interrupting blocked calls, and a shutdown that finds the inner source stuck.

#include "support/wait.h"
#include "video/prefetch_source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Packets 0, 1, 2 ... (one byte, the number) at 40 ms each. Packet slowAt takes slowMs to read; a read may also
// block until released (blockAt), and then either honours interrupt or ignores it.
class ScriptedSource : public video::VideoPacketSource {
public:
    int count = 100;
    int slowAt = -1, slowMs = 0;
    int blockAt = -1;
    bool honourInterrupt = true;
    bool refuseSeek = false, seekKeepsReader = false;
    std::atomic<int> readsStarted{0};

    bool readPacket(std::vector<uint8_t>& packet) override {
        ++readsStarted;
        if (next_ >= count) return false;
        if (next_ == slowAt) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
        if (next_ == blockAt) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return released_ || (honourInterrupt && interrupted_); });
            if (!released_) return false;
        }
        packet.assign(1, static_cast<uint8_t>(next_));
        last_ = next_++;
        return true;
    }
    double lastPacketTime() const override { return last_ * 0.04; }
    bool lastPacketIsKeyframe() const override { return last_ % 12 == 0; }
    bool seek(double target, double* landedAt) override {
        if (refuseSeek) return false;
        next_ = static_cast<int>(target / 0.04) / 12 * 12;
        *landedAt = next_ * 0.04;
        return true;
    }
    bool seekLeftReaderIntact() override { return seekKeepsReader; }
    void interrupt() override {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
        cv_.notify_all();
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    double duration() override { return count * 0.04; }

private:
    int next_ = 0, last_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false, interrupted_ = false;
};

int Number(const std::vector<uint8_t>& p) {
    return p.empty() ? -1 : p[0];
}

TEST(PrefetchSource, ASlowReadDoesNotHoldUpThePacketsAlreadyReadAhead) {
    auto inner = std::make_unique<ScriptedSource>();
    inner->slowAt = 40;
    inner->slowMs = 600;
    ScriptedSource* raw = inner.get();
    video::PrefetchPacketSource source(std::move(inner));
    EXPECT_DOUBLE_EQ(source.duration(), 4.0);
    EXPECT_TRUE(source.keyframeTimes().empty());
    ASSERT_TRUE(testsupport::WaitFor([&] { return raw->readsStarted.load() > 40; }));
    // The inner source now sits in its slow read; the 40 packets before it come out at once.
    std::vector<uint8_t> p;
    const auto begin = Clock::now();
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(source.readPacket(p));
        ASSERT_EQ(Number(p), i);
    }
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(300));
    EXPECT_NEAR(source.lastPacketTime(), 39 * 0.04, 1e-9);
    // The rest follow after the slow read, in order, then the end without waiting.
    for (int i = 40; i < 100; ++i) {
        ASSERT_TRUE(source.readPacket(p));
        ASSERT_EQ(Number(p), i);
    }
    EXPECT_FALSE(source.readPacket(p));
    EXPECT_FALSE(source.readPacket(p));
    EXPECT_GE(source.statistics().packetsHandedOut, 100u);
    EXPECT_TRUE(source.shutdownSource());
}

TEST(PrefetchSource, ASeekDropsTheQueueARefusalThatKeepsTheReaderKeepsIt) {
    auto inner = std::make_unique<ScriptedSource>();
    ScriptedSource* raw = inner.get();
    video::PrefetchPacketSource source(std::move(inner));
    std::vector<uint8_t> p;
    ASSERT_TRUE(source.readPacket(p));
    double landed = -1;
    ASSERT_TRUE(source.seek(2.0, &landed));
    EXPECT_NEAR(landed, 48 * 0.04, 1e-9);
    ASSERT_TRUE(source.readPacket(p));
    EXPECT_EQ(Number(p), 48);
    EXPECT_TRUE(source.lastPacketIsKeyframe());

    raw->refuseSeek = true;
    raw->seekKeepsReader = true;
    ASSERT_TRUE(testsupport::WaitFor([&] { return source.statistics().queuedPackets > 0; }));
    EXPECT_FALSE(source.seek(0.5, &landed));
    EXPECT_TRUE(source.seekLeftReaderIntact());
    ASSERT_TRUE(source.readPacket(p));
    EXPECT_EQ(Number(p), 49); // reading goes on where it was
    EXPECT_EQ(source.statistics().seeksKeptQueue, 1u);
    EXPECT_TRUE(source.shutdownSource());
}

TEST(PrefetchSource, StopWhileTheInnerSourceBlocks) {
    auto inner = std::make_unique<ScriptedSource>();
    inner->blockAt = 0;
    ScriptedSource* raw = inner.get();
    video::PrefetchPacketSource source(std::move(inner));
    ASSERT_TRUE(testsupport::WaitFor([&] { return raw->readsStarted.load() == 1; }));
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        std::vector<uint8_t> p;
        source.readPacket(p);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load());
    const auto begin = Clock::now();
    source.interrupt();
    ASSERT_TRUE(testsupport::WaitFor([&] { return returned.load(); }, 1000));
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(200));
    reader.join();
    double landed = 0;
    EXPECT_FALSE(source.seek(1.0, &landed)); // a stopped source answers at once
    EXPECT_TRUE(source.shutdownSource());
    EXPECT_FALSE(source.isAbandoned());
}

TEST(PrefetchSource, AnInnerSourceThatIgnoresInterruptIsAbandonedAfterTheJoinLimit) {
    auto inner = std::make_unique<ScriptedSource>();
    inner->blockAt = 0;
    inner->honourInterrupt = false;
    ScriptedSource* raw = inner.get();
    // The wrapper must outlive its stuck thread: it is never deleted, as the engine never deletes it. Kept where
    // the leak checker can see it, since giving it up is the point here.
    static video::PrefetchPacketSource* source = nullptr;
    source = new video::PrefetchPacketSource(std::move(inner));
    ASSERT_TRUE(testsupport::WaitFor([&] { return raw->readsStarted.load() == 1; }));
    const auto begin = Clock::now();
    EXPECT_FALSE(source->shutdownSource());
    const auto took = Clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_TRUE(source->isAbandoned());
    raw->release(); // let the detached thread finish with the leaked object
}

} // namespace
