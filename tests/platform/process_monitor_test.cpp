#include "log_test_support.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/process_monitor.h"
#include "support/pattern.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct MemoryLine {
    double resident = -1, privateMb = -1;
    int descriptors = -1, threads = -1;
    std::string gpu, counters;
};

bool ParseMemoryLine(const std::string& line, MemoryLine& out) {
    static const testsupport::Pattern pattern(
        R"(^pamet: pracovni mnozina (\d+) MB, privatni (\d+) MB, grafika (\?|\d+ MB) \| )"
        R"(handly (\d+), GDI \?, USER \? \| (.*)$)");
    testsupport::Groups m;
    if (!pattern.Matches(line, m)) return false;
    out.resident = std::stod(m[1]);
    out.privateMb = std::stod(m[2]);
    out.gpu = m[3];
    out.descriptors = std::stoi(m[4]);
    out.counters = m[5];
    // The line names no threads; they are read beside it.
    platform::ProcessMemory now;
    if (!platform::ReadProcessMemory(now)) return false;
    out.threads = now.threads;
    return true;
}

// Thirty measurements a second apart: the thirtieth writes the memory line.
std::string ThirtyMeasurements(platform::ProcessMonitor& monitor, int64_t& clock) {
    for (int i = 0; i < 30; ++i) {
        monitor.updateAt(clock);
        clock += 1000000;
    }
    return monitor.lastMemoryLine();
}

__attribute__((no_sanitize("address"))) char* MapAndFill(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* c = static_cast<volatile char*>(p);
    for (size_t i = 0; i < bytes; i += 4096)
        c[i] = 1;
    return static_cast<char*>(p);
}

__attribute__((no_sanitize("address"))) int ReadByte(const char* at) {
    return *static_cast<const volatile char*>(at);
}

class ProcessMonitorTest : public ::testing::Test, public platformtest::LogFixture {
protected:
    void SetUp() override { platform::OpenLog("Ulvo test"); }
    void TearDown() override { platform::CloseLog(); }
};

TEST_F(ProcessMonitorTest, MemoryLineEveryThirtiethMeasurementFollowsWhatTheProcessHolds) {
    platform::ProcessMonitor monitor;
    int64_t clock = 1000000;
    monitor.updateAt(clock);
    monitor.updateAt(clock + 979999); // within the second: no measurement
    EXPECT_EQ(monitor.measurements(), 1u);
    clock += 1000000;
    for (int i = 0; i < 28; ++i, clock += 1000000)
        monitor.updateAt(clock);
    EXPECT_TRUE(monitor.lastMemoryLine().empty()) << "no line before the thirtieth measurement";
    monitor.updateAt(clock);
    clock += 1000000;
    MemoryLine before;
    ASSERT_TRUE(ParseMemoryLine(monitor.lastMemoryLine(), before)) << monitor.lastMemoryLine();
    EXPECT_EQ(before.gpu, "?"); // no GL context here
    EXPECT_NE(before.counters.find("(celkem prihlaseno"), std::string::npos);
    const auto messages = this->messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), monitor.lastMemoryLine()), 1);

    // 256 MiB touched, 16 more descriptors, 3 more threads. The block is mapped and filled past any sanitizer's
    // allocator and checks, whose shadow memory would grow with it.
    constexpr size_t kBytes = 256u << 20;
    char* block = MapAndFill(kBytes);
    ASSERT_NE(block, nullptr);
    int fds[8][2];
    for (auto& pair : fds)
        ASSERT_EQ(pipe(pair), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });

    MemoryLine after;
    ASSERT_TRUE(ParseMemoryLine(ThirtyMeasurements(monitor, clock), after)) << monitor.lastMemoryLine();
    EXPECT_NEAR(after.resident - before.resident, 256, 24);
    EXPECT_NEAR(after.privateMb - before.privateMb, 256, 24);
    EXPECT_EQ(after.descriptors - before.descriptors, 16);
    EXPECT_EQ(after.threads - before.threads, 3);
    EXPECT_NEAR(monitor.workingSetMb(), after.resident, 1.0);

    stop = true;
    for (auto& t : threads)
        t.join();
    for (auto& pair : fds)
        close(pair[0]), close(pair[1]);
    EXPECT_EQ(ReadByte(block + kBytes - 4096), 1);
    munmap(block, kBytes);
}

TEST_F(ProcessMonitorTest, LoadIsMeasuredFromTheSecondMeasurement) {
    platform::ProcessMonitor monitor;
    const int64_t start = platform::NowMicros();
    monitor.updateAt(start);
    EXPECT_EQ(monitor.cpuPercent(), 0.0f);
    // Keep one processor busy for a good while, then measure again.
    volatile uint64_t sink = 0;
    while (platform::NowMicros() - start < 300000)
        sink = sink + 1;
    const int64_t end = std::max(platform::NowMicros(), start + 1000000);
    monitor.updateAt(end);
    EXPECT_GT(monitor.cpuPercent(), 0.0f);
    EXPECT_LE(monitor.cpuPercent(), 100.0f);
}

TEST(MemoryCounters, TextListsTheFiveCountersAndTheirSum) {
    using platform::MemoryCounter;
    const int64_t mb = 1048576;
    const std::pair<MemoryCounter, int64_t> added[] = {{MemoryCounter::VideoFrames, 12 * mb},
                                                       {MemoryCounter::VideoPackets, 7 * mb / 2},
                                                       {MemoryCounter::Waveforms, 40 * mb + mb / 5}};
    for (auto [counter, bytes] : added)
        platform::AddMemoryUsage(counter, bytes);
    EXPECT_EQ(platform::MemoryUsageText(), "obraz 12.0 MB, pakety 3.5 MB, zvuk klipu 0.0 MB, vlnovky 40.2 MB, "
                                           "snimani 0.0 MB (celkem prihlaseno 55.7 MB)");
    for (auto [counter, bytes] : added)
        platform::AddMemoryUsage(counter, -bytes);
    EXPECT_EQ(platform::MemoryUsage(MemoryCounter::Waveforms), 0);
}

} // namespace
