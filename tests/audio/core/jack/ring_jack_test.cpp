// Every frame between a JACK server and the program, both ways, while the machine is busy: a test client writes a
// frame counter into the program's inputs and reads the program's outputs, which play a counter of their own.

#include "audio/core/multichannel_driver.h"
#include "audio/engine/asio_bus.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/recorder/recorder.h"
#include "audio/recorder/wav_files.h"
#include "platform/build_paths.h"
#include "platform/time_slice.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr double kRate = 48000.0;

// Channel c of frame k carries k * 4 + c % 4, negative for channels 4 to 7: exact in 32-bit float up to 2^22
// frames (87 s), and a channel that lands in the wrong file shows.
float Tag(uint64_t k, int c) {
    const float v = static_cast<float>(k * 4 + static_cast<uint64_t>(c % 4));
    return c < 4 ? v : -v;
}

// A JACK client with outputs "out_1".."out_8" playing the tagged counter (from frame 1) into the program's inputs,
// and inputs "in_1", "in_2" fed by the program's first two outputs; while listening it keeps every sample of in_1.
class CounterClient {
public:
    ~CounterClient() { jacktest::CloseClient(client_, server_); }
    bool open(const std::string& server, const std::string& program) {
        server_ = server;
        heard_.assign(static_cast<size_t>(kRate * 100), 0.0f);
        client_ = jacktest::OpenClient("counter", server);
        if (client_ == nullptr) return false;
        for (int i = 0; i < kChannels; ++i)
            out_[i] = jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        for (int i = 0; i < 2; ++i)
            in_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        jack_set_process_callback(client_, &CounterClient::Process, this);
        if (jack_activate(client_) != 0) return false;
        bool ok = true;
        for (int i = 0; i < kChannels; ++i)
            ok = jack_connect(client_, jack_port_name(out_[i]), (program + ":in_" + std::to_string(i + 1)).c_str()) ==
                     0 &&
                 ok;
        for (int i = 0; i < 2; ++i)
            ok = jack_connect(client_, (program + ":out_" + std::to_string(i + 1)).c_str(), jack_port_name(in_[i])) ==
                     0 &&
                 ok;
        return ok;
    }
    void listen(bool on) {
        if (on) heardCount_.store(0);
        listening_.store(on);
    }
    std::vector<float> heard() const { return {heard_.begin(), heard_.begin() + heardCount_.load()}; }
    float lastHeard() const { return last_.load(); }
    // Frames of server cycles this client was not run in (the server's frame clock moved on by more than a period
    // between two of its calls): a starved server skips late clients.
    uint64_t skippedFrames() const { return skipped_.load(); }

private:
    static int Process(jack_nframes_t frames, void* self) {
        auto* c = static_cast<CounterClient*>(self);
        const jack_nframes_t cycleStart = jack_last_frame_time(c->client_);
        if (c->started_) {
            const jack_nframes_t step = cycleStart - c->lastCycleStart_; // wraps like the frame clock
            if (step > frames) c->skipped_.fetch_add(step - frames, std::memory_order_relaxed);
        }
        c->started_ = true;
        c->lastCycleStart_ = cycleStart;
        for (int i = 0; i < kChannels; ++i) {
            auto* buf = static_cast<float*>(jack_port_get_buffer(c->out_[i], frames));
            for (jack_nframes_t j = 0; j < frames; ++j)
                buf[j] = Tag(c->next_ + j, i);
        }
        c->next_ += frames;
        const auto* in = static_cast<const float*>(jack_port_get_buffer(c->in_[0], frames));
        c->last_.store(in[frames - 1]);
        if (c->listening_.load()) {
            size_t at = c->heardCount_.load(std::memory_order_relaxed);
            const size_t n = std::min<size_t>(frames, c->heard_.size() - at);
            std::memcpy(c->heard_.data() + at, in, n * sizeof(float));
            c->heardCount_.store(at + n, std::memory_order_release);
        }
        return 0;
    }

    std::string server_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_[kChannels] = {};
    jack_port_t* in_[2] = {};
    uint64_t next_ = 1;
    bool started_ = false;
    jack_nframes_t lastCycleStart_ = 0;
    std::atomic<uint64_t> skipped_{0};
    std::vector<float> heard_;
    std::atomic<size_t> heardCount_{0};
    std::atomic<bool> listening_{false};
    std::atomic<float> last_{0.0f};
};

// The program's output: a counter from 1 on the left, negated on the right.
class CounterSource : public audio::IAudioReadable {
public:
    void read(float* out, uint64_t frames) override {
        uint64_t next = next_.load(std::memory_order_relaxed);
        for (uint64_t i = 0; i < frames; ++i) {
            out[2 * i] = static_cast<float>(next);
            out[2 * i + 1] = -static_cast<float>(next);
            ++next;
        }
        next_.store(next, std::memory_order_relaxed);
    }
    // The counter value the next frame rendered gets (any thread).
    uint64_t next() const { return next_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> next_{1};
};

// Every processor busy with threads that compete with the program's for the whole run. They run at the lowest
// ordinary priority: on a show machine the JACK server has real-time priority and keeps up however busy the machine
// is; a test cannot give its server that, and a starved server garbles its own cycles, which no client can mend.
// The program's threads still have to be woken on processors that are all taken.
class Load {
public:
    Load() {
        // As many as the processors this test may run on (a test pinned to two cores gets two).
        cpu_set_t set;
        CPU_ZERO(&set);
        const unsigned cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                            : std::thread::hardware_concurrency();
        const unsigned n = std::max(2u, cores);
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
                volatile double x = 1.0;
                while (!stop_.load(std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        x = x * 1.0000001 + 0.5;
            });
    }
    ~Load() {
        stop_.store(true);
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Gaps {
    uint64_t first = 0;    // counter value of the first frame (0 when the stream is empty)
    uint64_t frames = 0;   // frames looked at
    uint64_t missing = 0;  // counter values skipped
    uint64_t silent = 0;   // silent frames after the first counter value
    uint64_t faults = 0;   // repeats, steps back, wrong channel tags
    uint64_t replayed = 0; // frames of whole periods heard twice in a row (see below)
    std::string firstFault;
};

// Walks a stream of counter values (value = counter * scale, for the given channel tag), ignoring silence before
// the first value. With a period given, a whole period that repeats the one before it is counted as replayed
// rather than as faults: a JACK server that skipped a late client in a cycle hands the next client that client's
// port buffer of the cycle before.
Gaps Walk(const std::vector<float>& s, int channel, bool tagged, size_t period = 0) {
    Gaps g;
    uint64_t last = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const float v = s[i];
        if (v == 0.0f) {
            if (last != 0) ++g.silent;
            continue;
        }
        if (period > 0 && last != 0 && i >= period && i + period <= s.size() && s[i - period] == v &&
            std::equal(s.begin() + static_cast<std::ptrdiff_t>(i - period), s.begin() + static_cast<std::ptrdiff_t>(i),
                       s.begin() + static_cast<std::ptrdiff_t>(i))) {
            g.replayed += period;
            i += period - 1;
            continue;
        }
        uint64_t k;
        bool ok = true;
        if (tagged) {
            const double a = std::fabs(v);
            k = static_cast<uint64_t>(a) / 4;
            const int c = static_cast<int>(static_cast<uint64_t>(a) % 4) + (v < 0 ? 4 : 0);
            ok = c == channel;
        } else {
            k = static_cast<uint64_t>(std::fabs(v));
            ok = (channel == 0) == (v > 0);
        }
        if (last == 0) {
            g.first = k;
        } else if (k <= last) {
            ok = false;
        } else {
            g.missing += k - last - 1;
        }
        if (!ok) {
            if (g.faults++ == 0) {
                std::ostringstream m;
                m << "frame " << i << ": " << v << " after counter " << last;
                g.firstFault = m.str();
            }
        }
        last = std::max(last, k);
        ++g.frames;
    }
    return g;
}

std::vector<float> ReadFloatWav(const std::string& path) {
    const auto bytes = rectest::ReadBytes(path);
    std::vector<float> s;
    if (bytes.size() < 56) return s;
    s.resize((bytes.size() - 56) / 4);
    std::memcpy(s.data(), bytes.data() + 56, s.size() * 4);
    return s;
}

std::vector<audio::RecordChannel> AllChannels() {
    std::vector<audio::RecordChannel> list;
    for (int i = 0; i < kChannels; ++i)
        list.push_back({i, ""});
    return list;
}

// Takes the source off the bus however the case ends: a case that stops at a failed assertion would otherwise leave
// the bus reading a source that no longer exists.
class Attached {
public:
    Attached(audio::AsioBus* bus, audio::IAudioReadable* source) : bus_(bus), source_(source) {
        bus_->addSource(source_, 0, false);
    }
    ~Attached() { detach(); }
    void detach() {
        if (bus_ != nullptr) bus_->removeSource(source_);
        bus_ = nullptr;
    }

private:
    audio::AsioBus* bus_;
    audio::IAudioReadable* source_;
};

class RingJackTest : public ::testing::TestWithParam<int> {};

// A server of one period size with the program's bus on it, capture and playback running at once through the
// recorder and a source on the same bus.
struct PeriodBus {
    explicit PeriodBus(int p)
        : period(p), server("ring" + std::to_string(p), kChannels, p, true), rec(&context, &registry) {}

    // Everything up to the first frames heard both ways.
    void open() {
        ASSERT_TRUE(server.start()) << "jackd did not start";
        device = "ASIO: " + server.name();
        ASSERT_TRUE(rec.selectDevice(device));
        bus = rec.asioBus();
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(bus->bufferSize(), period);
        EXPECT_GE(bus->captureRingPeriods(), 4);
        // The output starts two periods (at least 256 frames) ahead of the server.
        EXPECT_EQ(bus->addedOutputLatencyFrames(), std::max(2 * period, 256));
        // The lead stays as it grows here: the steps by which it comes back leave counter values out (see below).
        bus->setLeadRecovery(1e9, 1e9);
        bus->addSource(&source, 0, false);
        attached = true;
        ASSERT_TRUE(client.open(server.name(), bus->clientName()));
        ASSERT_TRUE(testsupport::WaitFor([&] { return client.lastHeard() > 0.0f && rec.takePeak(7) > 0.0f; }, 20000));
    }

    // A recording of everything the program receives while the client listens to what it plays.
    void startTake() {
        before = bus->losses();
        skippedBefore = client.skippedFrames();
        client.listen(true);
        std::string error;
        ASSERT_TRUE(rec.start(device, dir.str(), AllChannels(), audio::WavWriter::kFormatFloat, &error)) << error;
    }
    void stopTake() {
        client.listen(false);
        rec.stop();
        after = bus->losses();
    }

    // Every frame of the take arrived once and in order both ways, and whatever did not is counted to the frame.
    void checkTake(double seconds) {
        SCOPED_TRACE("period " + std::to_string(period));
        const uint64_t xruns = after.serverXruns - before.serverXruns;
        const uint64_t playbackLost = after.playbackFrames - before.playbackFrames;
        // Capture: every frame arrives once and in order, and none is reported lost.
        EXPECT_EQ(rec.droppedFrames(), 0u);
        EXPECT_EQ(after.captureFrames - before.captureFrames, 0u);
        ASSERT_EQ(rec.files().size(), static_cast<size_t>(kChannels));
        const uint64_t frames = static_cast<uint64_t>(seconds * kRate);
        for (int c = 0; c < kChannels; ++c) {
            const Gaps g = Walk(ReadFloatWav(rec.files()[c]), c, true);
            EXPECT_GE(g.frames, frames) << "channel " << c;
            EXPECT_EQ(g.frames, rec.framesWritten()) << "channel " << c;
            EXPECT_EQ(g.missing, 0u) << "channel " << c << " (server xruns " << xruns << ")";
            EXPECT_EQ(g.silent, 0u) << "channel " << c;
            EXPECT_EQ(g.faults, 0u) << "channel " << c << ": " << g.firstFault;
        }
        // Playback: whatever did not arrive in time is counted to the frame (silence played, the counter skips as
        // much), and nothing is lost while the server keeps up. A server that fell behind (its own xruns: here it
        // has no real-time priority) runs its late cycles back to back, faster than the output's lead of two
        // periods can be refilled on a machine this busy; that loss is still counted exactly.
        const Gaps heard = Walk(client.heard(), 0, false, static_cast<size_t>(period));
        EXPECT_GE(heard.frames, frames - static_cast<uint64_t>(kRate));
        EXPECT_EQ(heard.missing, playbackLost) << "server xruns " << xruns;
        EXPECT_EQ(heard.silent, playbackLost);
        EXPECT_EQ(heard.faults, 0u) << heard.firstFault;
        if (xruns == 0) {
            EXPECT_EQ(playbackLost, 0u);
            EXPECT_EQ(heard.replayed, 0u);
        } else {
            std::printf("note: period %d: the server fell behind %llu times and skipped the counter client for %llu "
                        "frames; playback lost %llu frames (counted), the server replayed %llu\n",
                        period, static_cast<unsigned long long>(xruns),
                        static_cast<unsigned long long>(client.skippedFrames() - skippedBefore),
                        static_cast<unsigned long long>(playbackLost), static_cast<unsigned long long>(heard.replayed));
        }
    }

    // The program's side stalls for half as long again as the capture ring lasts, counted in server cycles: the
    // inputs lose a run of frames and the outputs play silence; both are counted to the frame, and the recorder
    // reports exactly what its files miss. What the test client wrote and heard can only be held against those
    // counts while the server ran it in every cycle: a server short of the processor skips late clients (the
    // counter client then writes nothing the program could lose, and hears what the server left in its ports). A
    // stall in which the server skipped the counter client is tried again; any other has to add up exactly. The
    // program's own counts have to agree with each other in every stall.
    void checkStall() {
        SCOPED_TRACE("period " + std::to_string(period));
        std::string error;
        auto stall = [&](uint64_t& skipped, uint64_t& xruns, std::string& programFault) {
            std::ostringstream fault, program;
            testsupport::TempDir take;
            const auto before = bus->losses();
            const uint64_t skippedBefore = client.skippedFrames();
            client.listen(true);
            struct Stop {
                CounterClient& client;
                audio::Recorder& rec;
                ~Stop() {
                    client.listen(false);
                    rec.stop();
                }
            } stop{client, rec};
            if (!rec.start(device, take.str(), AllChannels(), audio::WavWriter::kFormatFloat, &error)) return error;
            if (!testsupport::WaitFor([&] { return rec.recordedSeconds() >= 1.0; }, 30000))
                return std::string("no start");
            bus->stallForTest(bus->captureRingPeriods() * 3 / 2 + 5);
            if (!testsupport::WaitFor([&] { return bus->losses().captureFrames > before.captureFrames; }, 30000))
                return std::string("the stall lost no input");
            const double resumed = rec.recordedSeconds();
            if (!testsupport::WaitFor([&] { return rec.recordedSeconds() >= resumed + 1.0; }, 30000))
                return std::string("no recording after the stall");
            client.listen(false);
            rec.stop();
            const auto after = bus->losses();
            skipped = client.skippedFrames() - skippedBefore;
            xruns = after.serverXruns - before.serverXruns;
            const uint64_t captureLost = after.captureFrames - before.captureFrames;
            const uint64_t playbackLost = after.playbackFrames - before.playbackFrames;
            if (captureLost < static_cast<uint64_t>(period)) program << "input lost " << captureLost << "; ";
            if (playbackLost == 0) program << "no output counted lost; ";
            if (rec.droppedFrames() != captureLost)
                program << "recorder reports " << rec.droppedFrames() << " dropped, the bus " << captureLost << "; ";
            if (rec.files().size() != static_cast<size_t>(kChannels)) program << "files missing";
            programFault = program.str();
            if (!programFault.empty()) return programFault;
            for (int c = 0; c < kChannels; ++c) {
                const Gaps g = Walk(ReadFloatWav(rec.files()[c]), c, true);
                if (g.missing != captureLost || g.silent != 0 || g.faults != 0)
                    fault << "channel " << c << ": missing " << g.missing << " of " << captureLost << " lost, silent "
                          << g.silent << ", faults " << g.faults << " " << g.firstFault << "; ";
            }
            const Gaps heard = Walk(client.heard(), 0, false);
            if (heard.silent != playbackLost || heard.missing != playbackLost || heard.faults != 0)
                fault << "output: " << playbackLost << " counted lost, heard silent " << heard.silent << ", missing "
                      << heard.missing << ", faults " << heard.faults << " " << heard.firstFault;
            return fault.str();
        };
        for (int attempt = 1;; ++attempt) {
            uint64_t skipped = 0, xruns = 0;
            std::string programFault;
            const std::string fault = stall(skipped, xruns, programFault);
            if (fault.empty()) break;
            if (skipped == 0 || attempt == 3 || !programFault.empty()) {
                ADD_FAILURE() << "stall " << attempt << " (the server skipped the counter client for " << skipped
                              << " frames, server xruns " << xruns << "): " << fault;
                break;
            }
            std::printf(
                "note: period %d: stall %d: the server skipped the counter client for %llu frames (%llu xruns), "
                "so what it wrote and heard cannot match the program's counts (%s); again\n",
                period, attempt, static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(xruns),
                fault.c_str());
        }
        // A stall that long is more than the largest lead: after it the output runs that far ahead, and the
        // source's latency says so.
        const int grown = bus->addedOutputLatencyFrames();
        EXPECT_EQ(grown, audio::core::MultichannelDriver::kMaxOutputLeadFrames);
        EXPECT_DOUBLE_EQ(bus->outputLatencySeconds(), (period + grown) / kRate);
    }

    // The source taken off the bus however the run ends (a run that stops at a failed assertion too), before the
    // source goes.
    void close() {
        if (attached) bus->removeSource(&source);
        attached = false;
        rec.closeDevice();
    }
    ~PeriodBus() { close(); }

    const int period;
    jacktest::JackServer server;
    audio::core::Context context;
    audio::AsioBusRegistry registry;
    testsupport::TempDir dir;
    audio::Recorder rec;
    CounterSource source;
    CounterClient client;
    std::string device;
    audio::AsioBus* bus = nullptr;
    audio::core::MultichannelDriver::Losses before{}, after{};
    uint64_t skippedBefore = 0;
    bool attached = false;
};

// A minute of one period size on a machine kept busy, then a forced stall.
void RunPeriod(int period) {
    constexpr double kSeconds = 60.0;
    PeriodBus b(period);
    ASSERT_NO_FATAL_FAILURE(b.open());
    {
        // A minute, everything busy.
        Load load;
        ASSERT_NO_FATAL_FAILURE(b.startTake());
        ASSERT_TRUE(testsupport::WaitWhileAdvancing([&] { return b.rec.recordedSeconds(); }, kSeconds));
        b.stopTake();
    }
    b.checkTake(kSeconds);
    b.checkStall();
    b.close();
}

// The period named in ULVO_TEST_RING_PERIOD, run by the case below in a process of its own: a process's JACK
// library talks to one server at a time, and the counter client of each server has to be in a process of its own.
TEST(BothPeriodsJackTest, OnePeriodInAProcessOfItsOwn) {
    const char* period = std::getenv("ULVO_TEST_RING_PERIOD");
    if (period == nullptr) GTEST_SKIP() << "run by the case below in a process of its own";
    RunPeriod(std::atoi(period));
}

// One server per period size, both at once: periods of 256 frames here, of 64 in a process started beside.
TEST(BothPeriodsJackTest, EveryFrameArrivesUnderLoadAndAForcedStallIsCountedExactly) {
    testsupport::TempDir dir("ulvo-ring-periods");
    const std::string output = (dir / "period64.txt").string();
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back("ULVO_TEST_RING_PERIOD=64");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=BothPeriodsJackTest.OnePeriodInAProcessOfItsOwn";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t other = -1;
    const int rc = posix_spawn(&other, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    struct Reaper {
        pid_t pid;
        int status = -1;
        ~Reaper() {
            if (status != -1) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{other};

    {
        SCOPED_TRACE("period 256");
        RunPeriod(256);
    }
    // The other run began with this one and does as much.
    int status = 0;
    ASSERT_TRUE(testsupport::WaitFor([&] { return waitpid(other, &status, WNOHANG) == other; }, 600000))
        << "the run of period 64 did not end";
    reaper.status = status;
    const std::string text = testsupport::ReadFile(output);
    for (size_t at = text.find("note: "); at != std::string::npos; at = text.find("note: ", at + 1))
        std::printf("%s\n", text.substr(at, text.find('\n', at) - at).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "period 64:\n" << text;
}

// After a stall the output's lead has grown; once output arrives in time again it comes back, a step at a time, to
// where it started. The steps leave out exactly as many counter values as the lead had grown by, and what is heard
// stays in order, with nothing silent and nothing counted lost that the program did not count.
TEST_P(RingJackTest, AGrownLeadComesBackOnceOutputArrivesInTime) {
    const int period = GetParam();
    jacktest::JackServer server("back" + std::to_string(period), kChannels, period, true);
    ASSERT_TRUE(server.start()) << "jackd did not start";
    audio::AsioBusRegistry registry;
    audio::AsioBus* bus = registry.acquire(server.name());
    ASSERT_NE(bus, nullptr);
    bus->setLeadRecovery(1.0, 0.05);
    CounterSource source;
    Attached attached(bus, &source);
    CounterClient client;
    ASSERT_TRUE(client.open(server.name(), bus->clientName()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.lastHeard() > 0.0f; }, 20000));
    // A busy machine may miss a cycle while the client connects, and the lead grows then too: the stall below starts
    // from the lead the output starts with, once it has come back there. The lead takes each step as it renders a
    // block, which is heard a lead later: the stall waits until the output rendered by then has been heard, so that
    // no step of that earlier return is heard with those of this one.
    const int base = std::max(2 * period, 256);
    uint64_t renderedAtBase = 0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            if (bus->addedOutputLatencyFrames() != base) {
                renderedAtBase = 0;
                return false;
            }
            if (renderedAtBase == 0) renderedAtBase = source.next();
            return client.lastHeard() >= static_cast<float>(renderedAtBase);
        },
        60000))
        << "lead " << bus->addedOutputLatencyFrames();

    const auto before = bus->losses();
    client.listen(true);
    bus->stallForTest(base / period + 6);
    ASSERT_TRUE(testsupport::WaitFor([&] { return bus->addedOutputLatencyFrames() > base; }, 30000));
    int grown = bus->addedOutputLatencyFrames();
    const auto afterStall = bus->losses();
    // Back where it started, and heard for a while after that. The lead stays where it grew to for a second before
    // its first step down: the largest lead seen is the one the steps start from, even when it grew a second time
    // within the stall after the first reading.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            const int lead = bus->addedOutputLatencyFrames();
            grown = std::max(grown, lead);
            return lead == base;
        },
        60000))
        << "lead " << bus->addedOutputLatencyFrames();
    const size_t backAt = client.heard().size();
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.heard().size() >= backAt + 24000; }, 30000));
    client.listen(false);
    const auto after = bus->losses();
    // The latency the source is told follows the lead: back at the start, unless output went missing again since
    // (a busy machine) and the lead grew with it.
    const int now = bus->addedOutputLatencyFrames();
    EXPECT_DOUBLE_EQ(bus->outputLatencySeconds(), (period + now) / kRate);
    if (after.playbackFrames == afterStall.playbackFrames) {
        EXPECT_EQ(now, base);
    }

    const Gaps heard = Walk(client.heard(), 0, false);
    const uint64_t lost = after.playbackFrames - before.playbackFrames;
    EXPECT_GT(afterStall.playbackFrames, before.playbackFrames);
    EXPECT_EQ(heard.faults, 0u) << heard.firstFault;
    EXPECT_EQ(heard.silent, lost);
    if (after.playbackFrames == afterStall.playbackFrames) {
        EXPECT_EQ(heard.missing - heard.silent, static_cast<uint64_t>(grown - base));
    } else {
        std::printf("note: output went missing again while the lead came down (%llu frames, server xruns %llu)\n",
                    static_cast<unsigned long long>(after.playbackFrames - afterStall.playbackFrames),
                    static_cast<unsigned long long>(after.serverXruns - before.serverXruns));
    }
    attached.detach();
    registry.release(bus);
}

bool Listed(const std::string& name) {
    const auto servers = audio::core::ListDriverServers();
    return std::find(servers.begin(), servers.end(), name) != servers.end();
}

// A server that died leaves its socket in /dev/shm; only servers that answer are offered, and opening a name that
// is only a leftover fails at once.
TEST(DriverListJackTest, AServerThatDiedIsNotListed) {
    jacktest::JackServer alive("alive", 2), dead("dead", 2);
    ASSERT_TRUE(alive.start());
    ASSERT_TRUE(dead.start());
    EXPECT_TRUE(Listed(alive.name()));
    EXPECT_TRUE(Listed(dead.name()));
    dead.crash();
    const std::string socket = "/dev/shm/jack_" + dead.name() + "_" + std::to_string(getuid()) + "_0";
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << "the killed server left no socket behind";
    // Any other leftover of that shape (a plain file) is no server either.
    const std::string plain =
        "/dev/shm/jack_ulvo-test-" + std::to_string(getpid()) + "-plain_" + std::to_string(getuid()) + "_0";
    std::FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(Listed(dead.name()));
    EXPECT_FALSE(Listed("ulvo-test-" + std::to_string(getpid()) + "-plain"));
    EXPECT_TRUE(Listed(alive.name()));
    const auto drivers = audio::AsioBus::listDrivers();
    EXPECT_TRUE(std::none_of(drivers.begin(), drivers.end(), [&](const auto& d) { return d.name == dead.name(); }));
    audio::AsioBus bus;
    std::string error;
    EXPECT_FALSE(bus.open(dead.name(), &error));
    EXPECT_EQ(error, "JACK server nenalezen (neběží).");
    std::remove(plain.c_str());
}

// The highest real-time (SCHED_FIFO) priority among a process's threads; 0 when none runs real-time.
int HighestRealtimePriority(pid_t pid) {
    int highest = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        sched_param param{};
        if (tid > 0 && sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &param) == 0)
            highest = std::max(highest, param.sched_priority);
    }
    closedir(dir);
    return highest;
}

// This process's child running the JACK helper, or -1.
pid_t HelperProcess() {
    pid_t found = -1;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (f == nullptr) continue;
        char buf[512] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        int ppid = 0;
        if (close != nullptr && std::strstr(buf, "(ulvo-jack-host)") != nullptr &&
            std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            found = pid;
    }
    closedir(dir);
    return found;
}

// The helper runs in a session of its own: without real-time scheduling the kernel shares the processors between
// sessions before it shares them between a session's threads, and in the program's session the cycle thread would
// queue behind the program's decoders, analysis and window (and the rest of that session) on a busy machine.
// Where threads may run real-time, the helper's thread that serves the server's cycles outranks the program's driver
// thread, which it wakes at the end of each cycle: ranked below it, it would lose the processor to it inside the
// cycle, and the server would find the program's client late. A server without real-time scheduling (as here) gives
// its clients none, so the helper takes a priority of its own; it keeps it when the client is stopped and started
// again, and cycles still flow.
TEST(HelperJackTest, TheHelperHasASessionOfItsOwnAndItsCycleThreadOutranksTheDriverThread) {
    jacktest::JackServer server("ranks", 2, 64);
    ASSERT_TRUE(server.start()) << "jackd did not start";
    audio::AsioBus bus;
    std::string error;
    ASSERT_TRUE(bus.open(server.name(), &error)) << error;
    const pid_t helper = HelperProcess();
    ASSERT_GT(helper, 0);
    EXPECT_EQ(getsid(helper), helper);
    EXPECT_NE(getsid(helper), getsid(0));

    bool realtimeAllowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        realtimeAllowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    if (!realtimeAllowed) {
        bus.close();
        GTEST_SKIP() << "this user may not run threads real-time";
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "started again");
        ASSERT_TRUE(bus.start(&error)) << error;
        uint64_t cycles0 = 0, cycles = 0;
        double micros = 0.0;
        bus.cycleStatistics(&cycles0, &micros);
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                bus.cycleStatistics(&cycles, &micros);
                return cycles > cycles0 + 100;
            },
            20000))
            << "no cycles served";
        // The helper's thread sets its priority as its first cycle begins.
        EXPECT_TRUE(testsupport::WaitFor([&] { return HighestRealtimePriority(helper) > 0; }, 20000));
        const int program = HighestRealtimePriority(getpid());
        EXPECT_GT(program, 0) << "the driver thread runs without real-time priority";
        EXPECT_GT(HighestRealtimePriority(helper), program);
        bus.stop();
    }
    bus.close();
}

// The slice (in microseconds) of the thread of `pid` named `name`, as the kernel reports it; -1 when there is no
// such thread, -2 when it runs real-time.
long long ThreadSliceMicros(pid_t pid, const std::string& name) {
    long long slice = -1;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid <= 0 ||
            testsupport::ReadFile("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/comm") != name + "\n")
            continue;
        slice = platform::TimeSliceMicros(tid);
    }
    closedir(dir);
    return slice;
}

// The side of the case below that runs without the right to run threads real-time (started so by it).
TEST(HelperJackTest, WithoutRealtimeRightsInAProcessOfItsOwn) {
    if (std::getenv("ULVO_TEST_NO_REALTIME") == nullptr)
        GTEST_SKIP() << "run by the case below in a process of its own";
    ASSERT_FALSE(jacktest::RealTimeAllowed()) << "started with the right to run threads real-time";
    jacktest::JackServer server("slices", 2, 256);
    ASSERT_TRUE(server.start()) << "jackd did not start";
    audio::AsioBus bus;
    std::string error;
    ASSERT_TRUE(bus.open(server.name(), &error)) << error;
    const pid_t helper = HelperProcess();
    ASSERT_GT(helper, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "started again");
        ASSERT_TRUE(bus.start(&error)) << error;
        uint64_t cycles0 = 0, cycles = 0;
        double micros = 0.0;
        bus.cycleStatistics(&cycles0, &micros);
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                bus.cycleStatistics(&cycles, &micros);
                return cycles > cycles0 + 20;
            },
            20000))
            << "no cycles served";
        // Each thread asks as its first cycle begins.
        EXPECT_TRUE(testsupport::WaitFor([&] { return ThreadSliceMicros(helper, "ulvo-jack-cycle") == 100; }, 20000))
            << "the helper's cycle thread: " << ThreadSliceMicros(helper, "ulvo-jack-cycle");
        EXPECT_TRUE(testsupport::WaitFor([&] { return ThreadSliceMicros(getpid(), "ulvo-render-jk") == 100; }, 20000))
            << "the driver thread: " << ThreadSliceMicros(getpid(), "ulvo-render-jk");
        bus.stop();
    }
    bus.close();
}

// Without the right to run threads real-time, the helper's thread that serves the server's cycles and the program's
// driver thread that it wakes each ask for a short slice (100 us) instead, on kernels that keep one per thread: woken
// by a cycle they take a processor ahead of threads that run long. Without it, on a busy machine, the server found
// the helper's client late 1.5 to 2 times as often as a plain client's. The right is taken away as a user without it
// runs the program (setpriv, prlimit); both threads ask again when the client is started again.
TEST(HelperJackTest, WithoutRealtimeRightsTheCycleThreadsAskForAShortSlice) {
    bool known = false;
    std::thread probe([&] {
        std::string why;
        known = platform::AskShortTimeSlice(100, &why) || why != "the kernel keeps no slice per thread";
    });
    probe.join();
    if (!known) GTEST_SKIP() << "the kernel keeps no slice per thread";
    testsupport::TempDir dir("ulvo-slices");
    const std::string output = (dir / "out.txt").string();
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back("ULVO_TEST_NO_REALTIME=1");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=HelperJackTest.WithoutRealtimeRightsInAProcessOfItsOwn";
    const char* argv[] = {"setpriv",   "--bounding-set", "-sys_nice",  "--inh-caps",
                          "-sys_nice", "prlimit",        "--rtprio=0", "--",
                          self,        filter.c_str(),   nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    const int rc = posix_spawnp(&child, "setpriv", &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "setpriv (util-linux) is needed";
    int status = 0;
    const bool ended = testsupport::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 120000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    const std::string text = testsupport::ReadFile(output);
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

// The program's side of the case below, run in a process of its own (this test binary started again): opens the
// server named in ULVO_TEST_PROGRAM_SERVER and starts it on a thread that then ends, as the player does, writes its
// helper's process id to descriptor ULVO_TEST_PROGRAM_FD once cycles still flow a second later (-1 when they do
// not), and serves until it is killed.
TEST(HelperJackTest, ProgramSideOfTheHelperEndingWithIt) {
    const char* server = std::getenv("ULVO_TEST_PROGRAM_SERVER");
    const char* fd = std::getenv("ULVO_TEST_PROGRAM_FD");
    if (server == nullptr || fd == nullptr) GTEST_SKIP() << "run by the case below in a process of its own";
    audio::AsioBus bus;
    bool opened = false;
    std::thread([&] { opened = bus.open(server) && bus.start(); }).join();
    pid_t helper = opened ? HelperProcess() : -1;
    uint64_t before = 0, after = 0;
    double micros = 0.0;
    bus.cycleStatistics(&before, &micros);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    bus.cycleStatistics(&after, &micros);
    if (after <= before) helper = -1;
    const ssize_t written = write(std::atoi(fd), &helper, sizeof helper);
    (void)written;
    for (;;)
        pause();
}

// The process state of pid ('Z' for one that ended and waits to be collected), or 0 when there is none.
char ProcessState(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    return close != nullptr && std::sscanf(close + 1, " %c", &state) == 1 ? state : 0;
}

// The program killed outright (SIGKILL: a crash, an operator, a test's time-out) takes its JACK helper with it
// within a few seconds, whether the server runs on or hangs: a helper left behind keeps its client on the server
// and the output of whoever started the program open. A helper started from a thread that has ended serves on.
TEST(HelperJackTest, TheHelperEndsWithTheProgramThatStartedIt) {
    for (const bool serverHangs : {false, true}) {
        SCOPED_TRACE(serverHangs ? "server hangs" : "server runs");
        jacktest::JackServer server("orphan", 2);
        ASSERT_TRUE(server.start()) << "jackd did not start";
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, report[1], 10);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.push_back("ULVO_TEST_PROGRAM_SERVER=" + server.name());
        env.push_back("ULVO_TEST_PROGRAM_FD=10");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=HelperJackTest.ProgramSideOfTheHelperEndingWithIt";
        char* argv[] = {self, filter.data(), nullptr};
        pid_t program = -1;
        const int rc = posix_spawn(&program, self, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(report[1]);
        ASSERT_EQ(rc, 0);
        struct Reaper {
            pid_t pid;
            ~Reaper() {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        } reaper{program};

        pollfd wait{report[0], POLLIN, 0};
        pid_t helper = -1;
        const bool reported = poll(&wait, 1, 30000) == 1 && read(report[0], &helper, sizeof helper) == sizeof helper;
        close(report[0]);
        ASSERT_TRUE(reported) << "the program did not report its helper";
        ASSERT_GT(helper, 0) << "the helper did not serve once the thread that started it had ended";
        ASSERT_NE(ProcessState(helper), 0);

        if (serverHangs) server.hang(true);
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        const bool gone = testsupport::WaitFor(
            [&] {
                const char state = ProcessState(helper);
                return state == 0 || state == 'Z';
            },
            5000);
        if (!gone) kill(helper, SIGKILL);
        if (serverHangs) server.hang(false);
        EXPECT_TRUE(gone) << "the helper outlived the program by 5 s";
        // The server is ended once it has dropped the dead helper's client, not in the middle of that.
        server.waitForClientsToGo(20000);
    }
}

// A server that stops answering (here it is stopped outright) while the program lets go of it: the client's close
// waits for the server, and then for a helper stuck in libjack, for seconds. The interface's call returns at once,
// the close goes on beside it, and the helper is gone a bounded time later, its client with it.
TEST(HelperJackTest, LettingGoOfAServerThatHangsNeverWaitsForIt) {
    jacktest::JackServer server("stuck", 2);
    ASSERT_TRUE(server.start()) << "jackd did not start";
    audio::core::Context context;
    audio::AsioBusRegistry registry;
    audio::Recorder rec(&context, &registry);
    ASSERT_TRUE(rec.selectDevice("ASIO: " + server.name()));
    const pid_t helper = HelperProcess();
    ASSERT_GT(helper, 0);
    // Let go on again and ended outright: told to end, it would first wait out its time-out for the killed client.
    struct Resume {
        jacktest::JackServer& server;
        ~Resume() {
            server.hang(false);
            server.crash();
        }
    } resume{server};
    server.hang(true);
    const auto before = std::chrono::steady_clock::now();
    rec.closeDevice();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // The close alone waits two seconds for the stopped client before it ends the helper.
    EXPECT_LT(seconds, 1.5) << "letting go of the input waited for the server";
    EXPECT_FALSE(rec.deviceOpen());
    EXPECT_TRUE(testsupport::WaitFor([&] { return ProcessState(helper) == 0; }, 30000))
        << "the helper of the stopped server was still there after 30 s";
}

// A thread of a process by its name, or -1.
pid_t NamedThread(pid_t pid, const char* name) {
    pid_t found = -1;
    const std::string root = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::FILE* f = std::fopen((root + "/" + e->d_name + "/comm").c_str(), "r");
        if (f == nullptr) continue;
        char comm[64] = {};
        if (std::fgets(comm, sizeof comm, f) != nullptr) {
            comm[std::strcspn(comm, "\n")] = '\0';
            if (std::strcmp(comm, name) == 0) found = static_cast<pid_t>(std::atoi(e->d_name));
        }
        std::fclose(f);
    }
    closedir(dir);
    return found;
}

// Bytes of the program's shared memory with its JACK helper that a process has mapped in (resident in its mappings).
size_t LinkResident(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "r");
    if (f == nullptr) return 0;
    size_t bytes = 0;
    bool inLink = false;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long from = 0, to = 0, kb = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%llx-%llx %7s", &from, &to, perms) == 3)
            inLink = std::strstr(line, "memfd:ulvo-jack-link") != nullptr;
        else if (inLink && std::sscanf(line, "Rss: %llu kB", &kb) == 1)
            bytes += static_cast<size_t>(kb) * 1024;
    }
    std::fclose(f);
    return bytes;
}

// The system calls a thread of one of this process's children enters, in order, until it has entered `count` of
// them, it ends, or `limitMs` passes; the thread is traced meanwhile. *traced is false when this process may not.
std::vector<long> TraceSystemCalls(pid_t tid, size_t count, int limitMs, bool* traced) {
    std::vector<long> calls;
    *traced = ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) == 0;
    if (!*traced) return calls;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    // Whether the thread stopped (or ended, in `status`) before the limit.
    auto stopped = [&] {
        while (std::chrono::steady_clock::now() < until) {
            const pid_t r = waitpid(tid, &status, __WALL | WNOHANG);
            if (r == tid) return true;
            if (r < 0) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    };
    ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    bool halted = stopped();
    intptr_t pass = 0; // a signal the thread got meanwhile, handed on
    while (halted && WIFSTOPPED(status) && calls.size() < count) {
        if (ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(pass)) != 0) break;
        pass = 0;
        halted = stopped();
        if (!halted || !WIFSTOPPED(status)) break;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY)
                calls.push_back(static_cast<long>(info.entry.nr));
        } else if ((status >> 16) != PTRACE_EVENT_STOP) {
            pass = WSTOPSIG(status);
        }
    }
    if (!halted) {
        // Running still (out of time): stopped once more to be let go.
        ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
        halted = stopped();
    }
    if (halted && WIFSTOPPED(status)) ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(pass));
    return calls;
}

// The helper's cycle thread does nothing in a cycle but copy between the rings and the server's buffers, wait for
// the server and wake the program: a system call of any other kind (writing a log line, reading a file or socket,
// sleeping, mapping or giving back memory), an allocation or a free would hold up the server's graph for a time no
// one can bound, and so would the first touch of a page of the rings, which the helper maps in before the client
// runs. Checked by what the thread does rather than by how long it takes: its calls are traced over a few hundred
// cycles, its allocations counted by a hook loaded into the helper.
TEST(HelperJackTest, TheCycleThreadOnlyWaitsCopiesAndWakes) {
    jacktest::JackServer server("cycle", 2, 64);
    ASSERT_TRUE(server.start()) << "jackd did not start";
    testsupport::TempDir dir("ulvo-jack-cycle");
    const std::string countsFile = (dir / "counts").string();
    {
        std::FILE* f = std::fopen(countsFile.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<char> page(4096, 0);
        ASSERT_EQ(std::fwrite(page.data(), 1, page.size(), f), page.size());
        std::fclose(f);
    }
    // Only the helper, started by open(), takes the hook.
    setenv("ULVO_TEST_CYCLE_HOOK_FILE", countsFile.c_str(), 1);
    setenv("LD_PRELOAD", ULVO_TEST_CYCLE_HOOK, 1);
    audio::AsioBus bus;
    std::string error;
    const bool opened = bus.open(server.name(), &error);
    unsetenv("LD_PRELOAD");
    unsetenv("ULVO_TEST_CYCLE_HOOK_FILE");
    ASSERT_TRUE(opened) << error;
    const pid_t helper = HelperProcess();
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(bus.start(&error)) << error;
    // The rings are mapped in on the helper's side before its client is activated: as much of them as the
    // program laid out (and touched itself) for this start.
    const size_t laidOut = LinkResident(getpid()), mapped = LinkResident(helper);
    EXPECT_GT(laidOut, 64u * 1024u) << "the program's side of the rings was not found resident";
    EXPECT_GE(mapped, laidOut) << "ring pages left for the cycles to fault in";

    auto cycles = [&] {
        uint64_t n = 0;
        double micros = 0.0;
        bus.cycleStatistics(&n, &micros);
        return n;
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return cycles() > 100; }, 20000)) << "no cycles served";
    pid_t thread = -1;
    ASSERT_TRUE(testsupport::WaitFor([&] { return (thread = NamedThread(helper, "ulvo-jack-cycle")) > 0; }, 20000))
        << "the helper's cycle thread was not found";

    const auto* counts = [&]() -> const std::atomic<uint64_t>* {
        const int fd = open(countsFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        void* mem = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        return mem == MAP_FAILED ? nullptr : static_cast<const std::atomic<uint64_t>*>(mem);
    }();
    ASSERT_NE(counts, nullptr);
    ASSERT_EQ(counts[0].load(), 1u) << "the hook did not find the cycle thread";
    const uint64_t allocations = counts[1].load(), frees = counts[2].load();

    // Traced through a stall of the program longer than the capture ring lasts, so that the cycles that find the
    // ring full and the output missing are traced too.
    bool traced = false;
    const uint64_t before = cycles();
    const auto lossesBefore = bus.losses();
    bus.stallForTest(bus.captureRingPeriods() * 3 / 2 + 5);
    const std::vector<long> calls = TraceSystemCalls(thread, 1000, 60000, &traced);
    const uint64_t after = cycles();
    const auto lossesAfter = bus.losses();
    if (traced) {
        // Waiting on the server's semaphore and posting the next client's and the program's; a wait broken into
        // by the tracer is taken up again by restart_syscall; where the clock has no fast path, reading it is a
        // call of its own.
        std::map<long, int> others;
        for (long nr : calls)
            if (nr != SYS_futex && nr != SYS_restart_syscall && nr != SYS_clock_gettime) ++others[nr];
        std::ostringstream listed;
        for (const auto& [nr, times] : others)
            listed << "call " << nr << " x" << times << "; ";
        EXPECT_EQ(listed.str(), "") << "system calls other than waits and wakes (by number)";
        EXPECT_GE(calls.size(), 1000u) << "the thread was traced for too few calls";
        EXPECT_GT(after, before + 50) << "too few cycles ran while the thread was traced";
        EXPECT_GT(lossesAfter.captureEvents, lossesBefore.captureEvents) << "no cycle with the capture ring full";
        EXPECT_GT(lossesAfter.playbackEvents, lossesBefore.playbackEvents) << "no cycle with the output missing";
    } else {
        std::printf("this process may not trace the helper: its system calls are not checked\n");
    }
    // Cycles go on once it is let go, still with nothing allocated or freed.
    const uint64_t resumed = cycles();
    EXPECT_TRUE(testsupport::WaitFor([&] { return cycles() > resumed + 200; }, 20000)) << "no cycles after tracing";
    EXPECT_EQ(counts[1].load(), allocations) << "allocated " << counts[3].load() << " bytes on the cycle thread";
    EXPECT_EQ(counts[2].load(), frees) << "freed memory on the cycle thread";
    EXPECT_EQ(allocations + frees, 0u) << "allocated or freed on the cycle thread before its first cycles";
    munmap(const_cast<std::atomic<uint64_t>*>(counts), 4096);
    bus.stop();
    bus.close();
}

INSTANTIATE_TEST_SUITE_P(Periods, RingJackTest, ::testing::Values(256, 64),
                         [](const auto& info) { return "Frames" + std::to_string(info.param); });

} // namespace
