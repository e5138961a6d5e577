#include "log_test_support.h"
#include "platform/file_dialogs.h"
#include "platform/log.h"
#include "support/pattern.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What the installed dump callback saw.
struct DumpRecord {
    std::mutex mutex;
    int calls = 0;
    pthread_t thread{};
    std::string text;
};
DumpRecord g_dump;

void RecordDump(pthread_t thread, const char* text) {
    std::lock_guard<std::mutex> lock(g_dump.mutex);
    ++g_dump.calls;
    g_dump.thread = thread;
    g_dump.text = text;
}

class HangWatchdogTest : public ::testing::Test, public platformtest::LogFixture {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_dump.mutex);
            g_dump.calls = 0;
            g_dump.text.clear();
        }
        platform::HangWatchdogTiming timing;
        timing.checkMicros = 20000;
        timing.limitSeconds = 0.25;
        timing.heldLimitSeconds = 1.0;
        timing.heldMaxSeconds = 120.0;
        timing.pauseChecksAfterReport = 4; // reports at least 100 ms apart
        platform::SetHangWatchdogTiming(timing);
        platform::SetHangDumpCallback(&RecordDump);
    }
    void TearDown() override {
        platform::CloseLog();
        platform::SetHangDumpCallback(nullptr);
        platform::SetHangWatchdogTiming(platform::HangWatchdogTiming{});
    }

    // Polls the log until `count` messages match pattern; calls tick (when
    // given) between polls. Returns the matching messages.
    std::vector<std::string> WaitFor(const testsupport::Pattern& pattern, size_t count, bool tick = false) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        std::vector<std::string> found;
        while (Clock::now() < deadline) {
            if (tick) platform::MainLoopTick();
            found.clear();
            for (const std::string& message : messages()) {
                if (pattern.Matches(message)) found.push_back(message);
            }
            if (found.size() >= count) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }

    static double StallSeconds(const std::string& report) {
        testsupport::Groups match;
        if (!testsupport::Pattern(R"(uz (\d+\.\d) s)").Finds(report, match)) return -1;
        return std::stod(match[1]);
    }

    const testsupport::Pattern report_{R"(!! hlavni vlakno neodpovida uz \d+\.\d s.*)"};
};

TEST_F(HangWatchdogTest, ReportsAStalledMainLoopWithPhaseStepAndOneStackDump) {
    platform::OpenLog("Ulvo 1.0.0");
    EXPECT_EQ(platform::MsSinceMainLoopTick(), -1.0);
    platform::StartHangWatchdog();
    platform::StartHangWatchdog(); // a second start does nothing
    platform::LogScope phase("kresleni oken");
    platform::MarkStep("GuiWindow::beginFrame: resize buffers");
    platform::MainLoopTick();
    EXPECT_GE(platform::MsSinceMainLoopTick(), 0.0);

    // A trace scope on another thread leaves the main thread's phase alone.
    std::atomic<bool> release{false};
    std::thread worker([&] {
        platform::LogScope workerScope("prace na pozadi");
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });

    // The main thread stops ticking: reports that count up, one stack dump. A busy machine may let several reports
    // pass before this thread looks.
    const auto reports = WaitFor(report_, 2);
    release.store(true);
    worker.join();
    ASSERT_GE(reports.size(), 2u);
    for (const std::string& report : reports) {
        EXPECT_NE(report.find(" s (posledni faze: kresleni oken, krok: GuiWindow::beginFrame: resize buffers)"),
                  std::string::npos)
            << report;
        EXPECT_EQ(report.find("PRI DRZENI OKNA"), std::string::npos);
    }
    EXPECT_GE(StallSeconds(reports[0]), 0.2);
    EXPECT_GT(StallSeconds(reports[1]), StallSeconds(reports[0]));
    {
        std::lock_guard<std::mutex> lock(g_dump.mutex);
        EXPECT_EQ(g_dump.calls, 1);
        EXPECT_TRUE(pthread_equal(g_dump.thread, pthread_self()));
        EXPECT_TRUE(
            testsupport::Pattern(
                R"(hlavni vlakno stoji \d+\.\d s \(faze: kresleni oken, krok: GuiWindow::beginFrame: resize buffers\))")
                .Matches(g_dump.text))
            << g_dump.text;
    }
    const auto all = messages();
    EXPECT_EQ(std::count(all.begin(), all.end(), "   zasobnik zaseknuteho vlakna zapsan do crash.log"), 1);

    // Ticking again ends the stall.
    const auto moving = WaitFor(testsupport::Pattern("   hlavni vlakno se rozjelo"), 1, true);
    EXPECT_EQ(moving.size(), 1u);
}

TEST_F(HangWatchdogTest, DumpsTheStackEvenWhileTheStalledThreadHoldsTheLogLock) {
    platform::OpenLog("Ulvo 1.0.0");
    platform::StartHangWatchdog();
    platform::MainLoopTick();
    int calls = 0;
    {
        // The main thread stalls inside a log write: the watchdog must not
        // wait for the lock before it takes the stack.
        std::lock_guard<std::mutex> stalled(platform::LogMutex());
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(g_dump.mutex);
                calls = g_dump.calls;
            }
            if (calls > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(calls, 1);
    // Once the lock is free the reports reach the log again.
    EXPECT_GE(WaitFor(report_, 1).size(), 1u);
}

TEST_F(HangWatchdogTest, HeldWindowGetsTheLongerLimitForALimitedTime) {
    platform::OpenLog("Ulvo 1.0.0");
    platform::StartHangWatchdog();
    platform::MainLoopTick();
    platform::SetWindowHeld(true);
    const auto held =
        WaitFor(testsupport::Pattern(R"(!! hlavni vlakno neodpovida uz \d+\.\d s PRI DRZENI OKNA .*)"), 1);
    ASSERT_GE(held.size(), 1u);
    EXPECT_GE(StallSeconds(held[0]), 1.0) << held[0];
    EXPECT_EQ(StallSeconds(WaitFor(report_, 1)[0]), StallSeconds(held[0])) << "no earlier report without the hold";
    EXPECT_NE(held[0].find("(posledni faze: mimo fazi, krok: ?)"), std::string::npos) << held[0];
    platform::SetWindowHeld(false);
    platform::CloseLog();

    // A hold older than its maximum no longer lengthens the limit.
    platform::HangWatchdogTiming timing;
    timing.checkMicros = 20000;
    timing.limitSeconds = 0.25;
    timing.heldLimitSeconds = 5.0;
    timing.heldMaxSeconds = 0.5;
    timing.pauseChecksAfterReport = 2;
    platform::SetHangWatchdogTiming(timing);
    platform::OpenLog("Ulvo 1.0.0");
    platform::StartHangWatchdog();
    platform::MainLoopTick();
    platform::SetWindowHeld(true);
    const auto reports = WaitFor(report_, 2);
    ASSERT_GE(reports.size(), 1u);
    const std::string& last = reports.back();
    EXPECT_EQ(last.find("PRI DRZENI OKNA"), std::string::npos) << last;
    EXPECT_GE(StallSeconds(last), 0.5) << last;
    EXPECT_LT(StallSeconds(reports.front()), 5.0);
}

// Before the main loop ticks, a start on a busy machine goes through phases (the sound, the stored state, the first
// frame) that together take longer than the limit: going from phase to phase is no hang, nor is a long phase whose
// work says it moves. A phase that itself takes longer than the limit without a sign of life is one, and is reported
// with its name.
TEST_F(HangWatchdogTest, AStartThatGoesFromPhaseToPhaseIsNoHangButOneLongPhaseIs) {
    platform::OpenLog("Ulvo 1.0.0");
    platform::StartHangWatchdog();
    // Ten phases of 80 ms each, 0.8 s in all against the limit of 0.25 s.
    for (const char* name : {"audio", "zarizeni", "nahravani", "stav", "playlisty", "vlnovky", "sampler", "okno",
                             "obnoveni", "prvni snimek"}) {
        platform::LogScope phase(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    for (const std::string& message : messages())
        EXPECT_FALSE(report_.Matches(message)) << "reported between phases: " << message;
    // One phase as long, whose work moves a part at a time (a large state read, asking between parts whether to
    // stop), is no hang either.
    {
        platform::LogScope phase("nacteni stavu (state.json)");
        for (int part = 0; part < 10; ++part) {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            platform::NoteMainThreadProgress();
        }
    }
    for (const std::string& message : messages())
        EXPECT_FALSE(report_.Matches(message)) << "reported while the work moved: " << message;
    {
        platform::LogScope phase("nacteni stavu (state.json)");
        const auto reports = WaitFor(report_, 1);
        ASSERT_GE(reports.size(), 1u);
        EXPECT_NE(reports[0].find("posledni faze: nacteni stavu (state.json)"), std::string::npos) << reports[0];
    }
}

// Once the main loop ticks, only its passes are signs of life: a pass that goes through many short phases, each
// well inside the limit, and signs of progress is stalled all the same.
TEST_F(HangWatchdogTest, OnceTheLoopRunsAChainOfShortPhasesIsAHang) {
    platform::OpenLog("Ulvo 1.0.0");
    platform::StartHangWatchdog();
    platform::MainLoopTick();
    const auto until = Clock::now() + std::chrono::seconds(20);
    bool reported = false;
    while (!reported && Clock::now() < until) {
        platform::LogScope phase("kresleni okna");
        platform::NoteMainThreadProgress();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const std::string& message : messages())
            reported = reported || report_.Matches(message);
    }
    EXPECT_TRUE(reported) << "a pass of short phases was never reported";
}

TEST_F(HangWatchdogTest, TimeInAFileChooserIsNoHang) {
    platform::OpenLog("Ulvo 1.0.0");
    platform::StartHangWatchdog();
    platform::MainLoopTick();
    // The user keeps the chooser open for eight times the stall limit.
    platform::SetFileDialogBackendForTesting([](const platform::FileDialogRequest&) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return std::vector<std::string>{};
    });
    const auto begin = Clock::now();
    EXPECT_TRUE(platform::PickMediaFiles(nullptr).empty());
    platform::SetFileDialogBackendForTesting({});
    const double dialogSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (const std::string& message : messages())
        EXPECT_FALSE(report_.Matches(message)) << "reported during the dialog: " << message;
    {
        std::lock_guard<std::mutex> lock(g_dump.mutex);
        EXPECT_EQ(g_dump.calls, 0);
    }
    // A real stall after the dialog is still reported, and measured from the dialog's end.
    const auto reports = WaitFor(report_, 1);
    ASSERT_GE(reports.size(), 1u);
    EXPECT_LT(StallSeconds(reports[0]), dialogSeconds) << reports[0];
}

TEST_F(HangWatchdogTest, CloseStopsTheWatchdogPromptly) {
    platform::HangWatchdogTiming timing; // the program's own 1 s checks
    platform::SetHangWatchdogTiming(timing);
    platform::OpenLog("Ulvo 1.0.0");
    platform::StartHangWatchdog();
    const auto start = Clock::now();
    platform::CloseLog();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(platform::MsSinceMainLoopTick(), -1.0);
    EXPECT_EQ(messages().back(), "===== konec =====");
}

} // namespace
