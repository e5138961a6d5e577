// Thread utilities: running and joining with limits, the job pool, the
// abandoned-thread count, the background job handle and the thread priorities.
#include "platform/hung_files.h"
#include "platform/threads.h"
#include "platform/time_slice.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A door that a hung job waits behind until the test opens it, so that no
// thread outlives its test; shared so an abandoned job can still use it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<bool> passed{false};
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return open; });
        passed = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool waitPassed(std::chrono::milliseconds limit) {
        Clock::time_point end = Clock::now() + limit;
        while (!passed && Clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return passed;
    }
};

class ThreadsTest : public ::testing::Test {
protected:
    testsupport::ScopedAppFolders folders; // the log, when open, writes here
};

struct TimeoutCase {
    const char* name;
    int jobMs; // -1: hangs until released; -2: no job at all
    unsigned limitMs;
    bool finishes;
    long long minMs, maxMs; // bounds on the call's duration (upper bound generous)
    // The wait is served every 20 ms or so; a loaded machine stretches each wait, so only a few calls are sure.
    int minWaitCalls, maxWaitCalls;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class RunWithTimeoutTest : public ThreadsTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(RunWithTimeoutTest, FinishesOrGivesUpWithinTheLimit) {
    const TimeoutCase& c = GetParam();
    auto gate = std::make_shared<Gate>();
    std::function<void()> job;
    if (c.jobMs == -1) {
        job = [gate] { gate->wait(); };
    } else if (c.jobMs >= 0) {
        job = [ms = c.jobMs] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    int waitCalls = 0;
    unsigned abandonedBefore = platform::AbandonedThreadCount();
    Clock::time_point start = Clock::now();
    bool finished = platform::RunWithTimeout(job, c.limitMs, [&] { ++waitCalls; });
    long long elapsed = MsSince(start);

    EXPECT_EQ(finished, c.finishes);
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LE(elapsed, c.maxMs);
    EXPECT_GE(waitCalls, c.minWaitCalls);
    EXPECT_LE(waitCalls, c.maxWaitCalls);
    EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore + (c.finishes ? 0 : 1));
    // A job given up on still ends harmlessly once it can.
    gate->release();
    if (c.jobMs == -1) {
        EXPECT_TRUE(gate->waitPassed(5s));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunWithTimeoutTest,
                         ::testing::Values(TimeoutCase{"EmptyJob", -2, 1000, true, 0, 100, 0, 0},
                                           TimeoutCase{"QuickJob", 5, 1000, true, 5, 500, 0, 1},
                                           TimeoutCase{"HungJob", -1, 200, false, 200, 1500, 2, 11},
                                           TimeoutCase{"ZeroLimit", -1, 0, false, 19, 1000, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadsTest, JoinWithTimeoutJoinsEndedAndEmptyThreads) {
    std::thread empty;
    EXPECT_TRUE(platform::JoinWithTimeout(empty, 100));

    std::atomic<bool> ran{false};
    std::thread ended([&] { ran = true; });
    while (!ran)
        std::this_thread::sleep_for(1ms);
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(platform::JoinWithTimeout(ended, 1000));
    EXPECT_LT(MsSince(start), 500);
    EXPECT_FALSE(ended.joinable());
}

TEST_F(ThreadsTest, JoinWithTimeoutGivesUpAHungThreadAndKeepsCancelling) {
    // A limit of 0 still waits one whole 50 ms slice.
    const struct {
        unsigned limitMs;
        long long minMs;
        int minCancels;
    } cases[] = {{150, 150, 3}, {0, 50, 1}};
    for (const auto& c : cases) {
        auto gate = std::make_shared<Gate>();
        std::thread hung([gate] { gate->wait(); });
        int cancels = 0;
        unsigned abandonedBefore = platform::AbandonedThreadCount();
        Clock::time_point start = Clock::now();
        EXPECT_FALSE(platform::JoinWithTimeout(hung, c.limitMs, [&] { ++cancels; }));
        long long elapsed = MsSince(start);
        EXPECT_GE(elapsed, c.minMs) << c.limitMs;
        EXPECT_LT(elapsed, 1500) << c.limitMs;
        EXPECT_GE(cancels, c.minCancels) << c.limitMs; // at once, then after every 50 ms slice
        EXPECT_FALSE(hung.joinable());
        EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore + 1);
        gate->release();
        EXPECT_TRUE(gate->waitPassed(5s));
    }
    // A thread that ends within the one slice of a zero limit is joined.
    std::thread late([] { std::this_thread::sleep_for(15ms); });
    EXPECT_TRUE(platform::JoinWithTimeout(late, 0));
}

TEST_F(ThreadsTest, JoinWithTimeoutCancelInterruptsABlockingRead) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    std::atomic<ssize_t> readResult{-2};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char byte;
        reading = true;
        readResult = read(sockets[0], &byte, 1); // blocks: nothing is ever written
    });
    while (!reading)
        std::this_thread::sleep_for(1ms);
    unsigned abandonedBefore = platform::AbandonedThreadCount();
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(platform::JoinWithTimeout(reader, 5000, [&] { shutdown(sockets[0], SHUT_RDWR); }));
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(readResult.load(), 0);
    EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore);
    close(sockets[0]);
    close(sockets[1]);
}

TEST(ProAudioThread, CountsOncePerThreadAndRevertsTheScheduling) {
    const platform::AudioPriorityApi& api = platform::AvrtApi();
    EXPECT_EQ(&api, &platform::AvrtApi());
    int before = platform::ProAudioThreadCount() + platform::ProAudioFailureCount();
    auto audioThread = [] {
        int policyBefore = -1, policyAfter = -2;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policyBefore, &param);
        for (int callback = 0; callback < 3; ++callback)
            platform::RegisterProAudioThread();
        platform::RevertProAudioThread();
        pthread_getschedparam(pthread_self(), &policyAfter, &param);
        EXPECT_EQ(policyAfter, policyBefore);
        platform::RegisterProAudioThread(); // a reverted thread is not registered again
    };
    std::thread first(audioThread), second(audioThread);
    first.join();
    second.join();
    EXPECT_EQ(platform::ProAudioThreadCount() + platform::ProAudioFailureCount(), before + 2);
}

TEST(ThreadPriority, LowersOnlyTheCallingThread) {
    int processNice = getpriority(PRIO_PROCESS, 0);
    int threadNice = -100;
    bool lowered = false;
    std::thread worker([&] {
        lowered = platform::LowerCurrentThreadPriority();
        threadNice = getpriority(PRIO_PROCESS, id_t(gettid()));
    });
    worker.join();
    EXPECT_TRUE(lowered);
    EXPECT_GE(threadNice, 5);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), processNice);
}

struct SliceCase {
    const char* name;
    int nice;      // set before asking
    bool realtime; // SCHED_FIFO 1 before asking (skipped where this user may not)
};

void PrintTo(const SliceCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortSliceTest : public ::testing::TestWithParam<SliceCase> {};

// A thread refused real-time scheduling asks for a short slice: it gets it and keeps its nice value and ordinary
// scheduling; a thread that does run real-time is left as it is (asking must never take real-time scheduling away).
TEST_P(ShortSliceTest, OrdinaryThreadsGetItRealTimeOnesAreLeftAlone) {
    const SliceCase c = GetParam();
    bool asked = false, skipped = false;
    std::string why;
    int policy = -1, nice = -100, priority = -1;
    long long slice = -1;
    std::thread worker([&] {
        if (c.nice != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), c.nice);
        if (c.realtime) {
            sched_param param{};
            param.sched_priority = 1;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
                skipped = true;
                return;
            }
        }
        asked = platform::AskShortTimeSlice(100, &why);
        policy = sched_getscheduler(0);
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        sched_param param{};
        sched_getparam(0, &param);
        priority = param.sched_priority;
        slice = platform::TimeSliceMicros();
    });
    worker.join();
    if (skipped) GTEST_SKIP() << "this user may not run threads real-time";
    if (c.realtime) {
        EXPECT_FALSE(asked);
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(priority, 1);
        return;
    }
    if (!asked && why == "the kernel keeps no slice per thread") GTEST_SKIP() << "kernel before 6.12";
    EXPECT_TRUE(asked) << why;
    EXPECT_EQ(slice, 100);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(nice, c.nice);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortSliceTest,
                         ::testing::Values(SliceCase{"Ordinary", 0, false}, SliceCase{"Niced", 4, false},
                                           SliceCase{"RealTime", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    bool workerRuns;
    bool workerHonoursStop;
    long long minMs, maxMs;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class BackgroundJobTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(BackgroundJobTest, StopWaitsOnlyWhileTheWorkerRunsAndAtMost300Ms) {
    const StopCase& c = GetParam();
    std::shared_ptr<platform::BackgroundJobFlags> flags;
    std::atomic<bool> quit{false};
    std::thread worker;
    long long elapsed = 0;
    {
        platform::BackgroundJob job = platform::BackgroundJob::Create();
        flags = job.flags();
        ASSERT_TRUE(flags);
        if (c.workerRuns) {
            flags->running = true;
            worker = std::thread([flags, &quit, honours = c.workerHonoursStop] {
                while (!quit && !(honours && flags->stopRequested))
                    std::this_thread::sleep_for(1ms);
                flags->running = false;
            });
        }
        Clock::time_point start = Clock::now();
        // Replacing the handle stops it as its destructor does, with 300 ms.
        job = platform::BackgroundJob();
        elapsed = MsSince(start);
        EXPECT_FALSE(job.flags());
    }
    EXPECT_TRUE(flags->stopRequested);
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LE(elapsed, c.maxMs);
    quit = true;
    if (worker.joinable()) worker.join();
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundJobTest,
                         ::testing::Values(StopCase{"NotRunning", false, false, 0, 100},
                                           StopCase{"HonoursStop", true, true, 0, 250},
                                           StopCase{"IgnoresStop", true, false, 300, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackgroundJob, EmptyHandleStopsAtOnce) {
    platform::BackgroundJob job;
    Clock::time_point start = Clock::now();
    job.stop(1000);
    EXPECT_LT(MsSince(start), 50);
}

} // namespace

// ---- JobPool ----

namespace {

// What a pooled job does, to show the pool which jobs still answer.
enum class PoolJobKind {
    Blocked,       // waits behind a gate: neither processor time nor reads
    Working,       // uses the processor for 2 s
    ReadingSlowly, // reads a pipe that gets a byte every 100 ms for 2 s: hardly any processor time, but reads
    WorkingOn,     // uses the processor until released
};

struct PoolCase {
    const char* name;
    PoolJobKind kind;
    platform::JobLimits limits;
    platform::JobEnd end;
    long long minMs; // the run lasts at least this long
};

void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

class JobPoolEnds : public ThreadsTest, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(JobPoolEnds, GivesUpOnlyAJobThatStopsAnsweringOrRunsOverItsLimit) {
    const PoolCase& c = GetParam();
    platform::JobPool pool("test");
    auto gate = std::make_shared<Gate>();
    auto released = std::make_shared<std::atomic<bool>>(false);
    int fds[2] = {-1, -1};
    std::thread feeder;
    std::function<void()> job;
    switch (c.kind) {
    case PoolJobKind::Blocked:
        job = [gate] { gate->wait(); };
        break;
    case PoolJobKind::Working:
    case PoolJobKind::WorkingOn:
        job = [released, forever = c.kind == PoolJobKind::WorkingOn] {
            const Clock::time_point end = Clock::now() + 2s;
            volatile uint64_t sum = 0;
            while (!released->load() && (forever || Clock::now() < end))
                sum = sum + 1;
        };
        break;
    case PoolJobKind::ReadingSlowly: {
        ASSERT_EQ(pipe(fds), 0);
        const int readEnd = fds[0];
        job = [readEnd] {
            char byte;
            while (read(readEnd, &byte, 1) == 1) {
            }
        };
        feeder = std::thread([writeEnd = fds[1]] {
            for (int i = 0; i < 20; ++i) {
                std::this_thread::sleep_for(100ms);
                if (write(writeEnd, "x", 1) != 1) break;
            }
            close(writeEnd);
        });
        break;
    }
    }
    const std::string hungPath = std::string("/hung/") + c.name;
    const unsigned abandonedBefore = platform::AbandonedThreadCount();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(pool.run(job, c.limits, {}, hungPath), c.end);
    const long long took = MsSince(start);
    EXPECT_GE(took, c.minMs);
    const bool givenUp = c.end != platform::JobEnd::Finished;
    EXPECT_EQ(pool.threadsGivenUp(), givenUp ? 1u : 0u);
    EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore + (givenUp ? 1u : 0u));
    EXPECT_EQ(platform::IsFileHung(hungPath), givenUp);

    // The next job runs at once: on the same thread, or on a fresh one in place of the one given up.
    std::atomic<bool> ran{false};
    EXPECT_EQ(pool.run([&ran] { ran = true; }, {500, 0}), platform::JobEnd::Finished);
    EXPECT_TRUE(ran);
    EXPECT_EQ(pool.threadsStarted(), givenUp ? 2u : 1u);

    // The thread given up comes back once its job ends, and the path is no longer hung.
    gate->release();
    released->store(true);
    EXPECT_TRUE(testsupport::WaitFor([&] { return !platform::IsFileHung(hungPath); }, 5000));
    if (feeder.joinable()) feeder.join();
    if (fds[0] >= 0) close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobPoolEnds,
    ::testing::Values(
        PoolCase{"BlockedJobGivesNoAnswer", PoolJobKind::Blocked, {600, 0}, platform::JobEnd::NoAnswer, 600},
        PoolCase{"WorkingJobFinishes", PoolJobKind::Working, {600, 0}, platform::JobEnd::Finished, 2000},
        PoolCase{"ReadingJobFinishes", PoolJobKind::ReadingSlowly, {600, 0}, platform::JobEnd::Finished, 2000},
        PoolCase{"WorkOverTheTotalLimit", PoolJobKind::WorkingOn, {0, 800}, platform::JobEnd::TooLong, 800}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadsTest, JobPoolKeepsItsThreadsForJobAfterJob) {
    platform::JobPool pool("test");
    std::atomic<int> ran{0};
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(pool.run([&ran] { ++ran; }, {1000, 0}), platform::JobEnd::Finished);
    EXPECT_EQ(ran.load(), 300);
    EXPECT_EQ(pool.threadsStarted(), 1u);

    // Callers at once take a thread each, and no more.
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                pool.run([&ran] { ++ran; }, {1000, 0});
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(ran.load(), 700);
    EXPECT_LE(pool.threadsStarted(), 4u);
    EXPECT_EQ(pool.threadsGivenUp(), 0u);
}

TEST_F(ThreadsTest, JobPoolThreadsEndWhenIdle) {
    platform::JobPool pool("test", 100);
    ASSERT_EQ(pool.run([] {}, {}), platform::JobEnd::Finished);
    EXPECT_TRUE(testsupport::WaitFor([&] { return pool.idleThreads() == 0; }, 5000));
    ASSERT_EQ(pool.run([] {}, {}), platform::JobEnd::Finished);
    EXPECT_EQ(pool.threadsStarted(), 2u);
}

TEST_F(ThreadsTest, JobPoolDropsAJobNoLongerWantedAfterAShortGrace) {
    platform::JobPool pool("test");
    // A job that stops when told ends as finished; one that does not is given up half a second later.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const Clock::time_point askedAt = Clock::now() + 100ms;
    auto notWanted = [&] {
        if (Clock::now() < askedAt) return true;
        stop->store(true);
        return false;
    };
    EXPECT_EQ(pool.run(
                  [stop] {
                      while (!stop->load())
                          std::this_thread::sleep_for(1ms);
                  },
                  {}, notWanted),
              platform::JobEnd::Finished);

    auto gate = std::make_shared<Gate>();
    const Clock::time_point start = Clock::now();
    const Clock::time_point askedAgainAt = start + 100ms;
    EXPECT_EQ(pool.run([gate] { gate->wait(); }, {}, [&] { return Clock::now() < askedAgainAt; }),
              platform::JobEnd::Dropped);
    EXPECT_GE(MsSince(start), 600);
    EXPECT_LT(MsSince(start), 3000);
    gate->release();
}

TEST(ThreadProgress, ShowsWorkAndReads) {
    // The calling thread's own figures: processor time grows with work, bytes read with reads.
    const pthread_t self = pthread_self();
    const pid_t tid = gettid();
    const platform::ThreadProgress first = platform::ReadThreadProgress(self, tid);
    ASSERT_GE(first.cpuNs, 0);
    ASSERT_GE(first.bytesRead, 0) << "no per-thread I/O figures in /proc";
    // Work until the figure shows 10 ms more, or give up after 10 s (a loaded machine gives the thread less time).
    volatile uint64_t sum = 0;
    platform::ThreadProgress worked = first;
    for (const Clock::time_point end = Clock::now() + 10s;
         Clock::now() < end && worked.cpuNs < first.cpuNs + 10'000'000;
         worked = platform::ReadThreadProgress(self, tid))
        for (int i = 0; i < 100000; ++i)
            sum = sum + 1;
    EXPECT_GE(worked.cpuNs, first.cpuNs + 10'000'000);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char bytes[100] = {};
    ASSERT_EQ(write(fds[1], bytes, sizeof bytes), 100);
    ASSERT_EQ(read(fds[0], bytes, sizeof bytes), 100);
    close(fds[0]);
    close(fds[1]);
    const platform::ThreadProgress read = platform::ReadThreadProgress(self, tid);
    // Reading the figures is a read too: at least the pipe's 100 bytes more.
    EXPECT_GE(read.bytesRead, worked.bytesRead + 100);
}

} // namespace
