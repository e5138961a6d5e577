// The driver watch against a stand-in server list and probe: lists that change reach the interface once each, a
// rescan brings a change before the period is up, channel counts are found once per appearance of a server, and
// neither a slow scan nor a slow probe holds up the interface's calls.

#include "audio/engine/driver_watch.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using DriverNames = std::vector<std::string>;

// The servers "running" in a test, with their output counts (0: opening fails), and what the watch asked of them.
struct StandInServers {
    std::mutex mutex;
    DriverNames running;
    std::map<std::string, int> outputs;
    std::map<std::string, int> probes;
    std::atomic<int> scans{0};
    // While held, a scan or a probe waits (a server that does not answer).
    bool held = false;
    std::condition_variable released;

    void set(DriverNames names) {
        std::lock_guard<std::mutex> lock(mutex);
        running = std::move(names);
    }
    void setOutputs(const std::string& name, int n) {
        std::lock_guard<std::mutex> lock(mutex);
        outputs[name] = n;
    }
    void hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = on;
        }
        released.notify_all();
    }
    int probesOf(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return probes[name];
    }
    audio::DriverWatch::Scan scan() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [this] { return !held; });
            ++scans;
            return running;
        };
    }
    audio::DriverWatch::Probe probe() {
        return [this](const std::string& name, int& inputs, int& outs) {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [this] { return !held; });
            ++probes[name];
            const int n = outputs.count(name) ? outputs[name] : 0;
            inputs = outs = n;
            return n > 0;
        };
    }
};

// Takes until the watch hands over a list (or the limit passes).
bool TakeDriversWithin(audio::DriverWatch& watch, uint64_t& seen, DriverNames& out, int ms = 5000) {
    return testsupport::WaitFor([&] { return watch.take(seen, out); }, ms);
}

TEST(DriverWatch, ListsThatChangeReachTheInterfaceOnceEach) {
    StandInServers servers;
    servers.set({"pult"});
    // A period far longer than the test: every scan after the first is one the test asked for.
    audio::DriverWatch watch(servers.scan(), servers.probe(), std::chrono::hours(1));
    uint64_t seen = 0;
    DriverNames got;
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    EXPECT_EQ(got, DriverNames{"pult"});
    EXPECT_EQ(watch.drivers(), DriverNames{"pult"});

    // An unchanged list is not handed over again.
    watch.rescan();
    ASSERT_TRUE(testsupport::WaitFor([&] { return servers.scans.load() >= 2; }));
    EXPECT_FALSE(watch.take(seen, got));

    // A server started and one ended: each list once, and a second reader with its own count gets the newest.
    servers.set({"pult", "stage"});
    watch.rescan();
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    EXPECT_EQ(got, (DriverNames{"pult", "stage"}));
    EXPECT_FALSE(watch.take(seen, got));
    servers.set({"stage"});
    watch.rescan();
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    EXPECT_EQ(got, DriverNames{"stage"});
    uint64_t other = 0;
    ASSERT_TRUE(watch.take(other, got));
    EXPECT_EQ(got, DriverNames{"stage"});

    // No server at all is a list too, and the first one a new reader gets.
    servers.set({});
    watch.rescan();
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    EXPECT_TRUE(got.empty());
}

TEST(DriverWatch, AnEmptyFirstScanIsHandedOver) {
    StandInServers servers;
    audio::DriverWatch watch(servers.scan(), servers.probe(), std::chrono::hours(1));
    uint64_t seen = 0;
    DriverNames got{"stale"};
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    EXPECT_TRUE(got.empty());
    EXPECT_NE(seen, 0u);
}

TEST(DriverWatch, TheRegularScanFindsAServerWithoutBeingAsked) {
    StandInServers servers;
    audio::DriverWatch watch(servers.scan(), servers.probe(), 20ms);
    uint64_t seen = 0;
    DriverNames got;
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    servers.set({"pozdni"});
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    EXPECT_EQ(got, DriverNames{"pozdni"});
}

TEST(DriverWatch, ChannelCountsAreFoundOncePerAppearance) {
    StandInServers servers;
    servers.set({"pult", "mrtvy"});
    servers.outputs = {{"pult", 8}};
    audio::DriverWatch watch(servers.scan(), servers.probe(), std::chrono::hours(1));
    uint64_t seen = 0;
    DriverNames got;
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));

    audio::AsioChannelCounts counts;
    EXPECT_FALSE(watch.channels("pult", counts)); // asked for: found on the worker
    ASSERT_TRUE(testsupport::WaitFor([&] { return watch.channels("pult", counts); }));
    EXPECT_EQ(counts.outputs, 8);
    EXPECT_EQ(counts.inputs, 8);
    for (int i = 0; i < 5; ++i)
        watch.channels("pult", counts);
    EXPECT_EQ(servers.probesOf("pult"), 1);

    // A listed server that cannot be opened counts 0 channels; one not listed is answered at once, unopened.
    ASSERT_TRUE(testsupport::WaitFor([&] { return watch.channels("mrtvy", counts); }));
    EXPECT_EQ(counts.outputs, 0);
    counts.outputs = 5;
    EXPECT_TRUE(watch.channels("jinde", counts));
    EXPECT_EQ(counts.outputs, 0);
    EXPECT_EQ(servers.probesOf("jinde"), 0);

    // Ended and started again with other ports: counted anew.
    servers.set({"mrtvy"});
    watch.rescan();
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    EXPECT_TRUE(watch.channels("pult", counts));
    EXPECT_EQ(counts.outputs, 0);
    servers.set({"mrtvy", "pult"});
    servers.setOutputs("pult", 4);
    watch.rescan();
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    ASSERT_TRUE(testsupport::WaitFor([&] { return watch.channels("pult", counts); }));
    EXPECT_EQ(counts.outputs, 4);
    EXPECT_EQ(servers.probesOf("pult"), 2);
}

TEST(DriverWatch, AServerTooBusyToOpenIsCountedOnceItLetsTheClientIn) {
    StandInServers servers;
    servers.set({"pult"});
    audio::DriverWatch watch(servers.scan(), servers.probe(), std::chrono::hours(1), 20ms);
    uint64_t seen = 0;
    DriverNames got;
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    audio::AsioChannelCounts counts;
    ASSERT_TRUE(testsupport::WaitFor([&] { return watch.channels("pult", counts); }));
    EXPECT_EQ(counts.outputs, 0);
    servers.setOutputs("pult", 8);
    ASSERT_TRUE(testsupport::WaitFor([&] { return watch.channels("pult", counts) && counts.outputs == 8; }));
    const int probes = servers.probesOf("pult");
    EXPECT_GE(probes, 2);
    // Counted: not opened again.
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(watch.channels("pult", counts));
    EXPECT_EQ(servers.probesOf("pult"), probes);
}

TEST(DriverWatch, ASlowServerNeverHoldsTheInterface) {
    StandInServers servers;
    servers.set({"pult"});
    servers.outputs = {{"pult", 2}};
    audio::DriverWatch watch(servers.scan(), servers.probe(), std::chrono::hours(1));
    uint64_t seen = 0;
    DriverNames got;
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));

    // The probe and then a scan hang; every call of the interface still returns at once.
    servers.hold(true);
    audio::AsioChannelCounts counts;
    auto quick = [](auto call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start < 500ms;
    };
    EXPECT_TRUE(quick([&] { EXPECT_FALSE(watch.channels("pult", counts)); }));
    EXPECT_TRUE(quick([&] { watch.rescan(); }));
    EXPECT_TRUE(quick([&] { EXPECT_FALSE(watch.take(seen, got)); }));
    EXPECT_TRUE(quick([&] { EXPECT_EQ(watch.drivers(), DriverNames{"pult"}); }));
    EXPECT_TRUE(quick([&] { EXPECT_FALSE(watch.channels("pult", counts)); }));
    servers.hold(false);
    ASSERT_TRUE(testsupport::WaitFor([&] { return watch.channels("pult", counts); }));
    EXPECT_EQ(counts.outputs, 2);
}

TEST(DriverWatch, StoppedWatchAnswersFromWhatItHad) {
    StandInServers servers;
    servers.set({"pult"});
    audio::DriverWatch watch(servers.scan(), servers.probe(), std::chrono::hours(1));
    uint64_t seen = 0;
    DriverNames got;
    ASSERT_TRUE(TakeDriversWithin(watch, seen, got));
    watch.stop();
    const int scans = servers.scans.load();
    servers.set({});
    watch.rescan();
    EXPECT_EQ(watch.drivers(), DriverNames{"pult"});
    EXPECT_EQ(servers.scans.load(), scans);
}

} // namespace
