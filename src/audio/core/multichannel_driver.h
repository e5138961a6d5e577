#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace audio::core {

// The multichannel drivers a user can play through: here every running JACK server of this user, found by the
// socket it keeps in /dev/shm ("jack_<server>_<uid>_0"). JACK has no call that lists servers, so each name found is
// checked cheaply: the server must accept a connection on that socket (a server that died leaves the file behind,
// and nothing listens there any more). Sorted by name. Any thread; the check takes well under a millisecond.
std::vector<std::string> ListDriverServers();

// One client of a running JACK server: the multichannel driver seam of the sound library.
//
// The client is named "ulvo" (JACK adds a suffix when that name is taken) and never starts a server itself. start
// registers its ports once, in driver-channel order: outputs "out_1" ... "out_N" connected to the server's
// "system:playback_1" ... and inputs "in_1" ... "in_N" fed from "system:capture_1" ...; the ports then stay
// registered until close, however often the client is stopped and started.
//
// libjack serves one server per process, so the client runs in a helper process (ulvo-jack-host, found beside the
// program, through ULVO_JACK_HOST, or in the build tree). Between the helper and this program's driver thread run
// two lock-free rings in shared memory (see jack_host_link.h): the helper's process callback only copies into and
// out of them and never waits; the driver thread drains the inputs behind and renders the outputs
// addedOutputLatencyFrames() ahead. Nothing is lost silently: a period the inputs had no room for, and output the
// driver thread had not rendered in time, are counted (losses()), logged at most once a second ("jack: ...") and
// added to the process-wide totals (TotalDriverLosses). The process function learns of missing input through
// inputMissing(); the output it renders for a moment already past is discarded. The lead starts at two periods (at
// least 256 frames) and grows by as much as the driver thread came too late, plus a period, each time output went
// missing (up to kMaxOutputLeadFrames, one line in the log): a machine so busy that the thread is not woken in time
// costs latency after its first dropout instead of a dropout every few seconds. The extra lead is rendered at once
// (blocks without input, which the process function sees as inputMissing). Once no output has gone missing for a
// while (20 s by default), the lead comes back down one step at a time (half a period at most, every tenth of a
// second) to where it started: each step leaves that many frames out of a block and crossfades the rest of the block
// across the gap. A dropout after such a step doubles the quiet time the next one waits for (up to 32 times), so a
// machine that stays busy keeps the lead it needs.
//
// The driver thread asks for SCHED_FIFO one step below the JACK client's own priority (a fixed priority when the
// server runs without real-time scheduling) and logs one line when that is refused; the ring memory it touches is
// pre-faulted and, where the limit allows, locked.
//
// Threading: open, start, stop and close run on one control thread; each waits for the helper a bounded time. The
// process function runs on the driver thread; inside it, inputBuffer and outputBuffer give the planar 32-bit float
// buffers of the current block (at most bufferSize frames). When the server (or the helper) goes away the driver is
// marked lost; a lost driver delivers no more cycles, and close still cleans up without waiting long.
// Failures: false plus an English error text for the log and the caller's own message.
class MultichannelDriver {
public:
    // The most the output lead grows to (frames; about 85 ms at 48 kHz), or the initial lead when that is larger.
    static constexpr int kMaxOutputLeadFrames = 4096;

    // Audio thread: one cycle of `frames` frames.
    using ProcessFn = void (*)(void* user, uint32_t frames);

    MultichannelDriver() = default;
    ~MultichannelDriver();
    MultichannelDriver(const MultichannelDriver&) = delete;
    MultichannelDriver& operator=(const MultichannelDriver&) = delete;

    // How long open and start wait for the helper's answer (ms). It answers within milliseconds on a quiet machine;
    // a loaded one may take seconds to start it and have the server answer it. A caller that nobody waits for (an
    // opening on a thread of its own) gives it longer than one on a thread that must go on.
    static constexpr int kAnswerLimitMs = 5000;
    void setAnswerLimit(int ms) { answerLimitMs_ = ms; }
    // A flag that, once set, ends those waits at once (the program is ending); null for none.
    void setGiveUp(const std::atomic<bool>* flag) { giveUp_ = flag; }
    // Connects to the server by name and learns its channel counts (its physical ports), rate and buffer size.
    bool open(const std::string& server, std::string* error);
    // Registers the ports on the first start, activates the client and connects the ports.
    bool start(ProcessFn process, void* user, std::string* error);
    void stop();
    void close();

    bool isOpen() const { return link_ != nullptr; }
    bool isRunning() const { return running_; }
    bool lost() const;
    int inputCount() const { return inputCount_; }
    int outputCount() const { return outputCount_; }
    double sampleRate() const { return sampleRate_; }
    int bufferSize() const { return bufferSize_; }
    // The name JACK gave the client ("ulvo", or "ulvo-01" ... when taken), empty while closed.
    const std::string& clientName() const { return clientName_; }
    const std::string& serverName() const { return serverName_; }

    // Blocks rendered so far and the total time the process function took for them (microseconds): what one
    // buffer switch costs on the real path (benchmarks, diagnostics).
    void cycleStatistics(uint64_t* cycles, double* totalMicros) const;

    // Losses since open (any thread).
    struct Losses {
        uint64_t captureFrames = 0, captureEvents = 0;   // input the rings had no room for
        uint64_t playbackFrames = 0, playbackEvents = 0; // output not rendered in time (silence was played)
        uint64_t serverXruns = 0;                        // the server's own reports
        uint64_t frames() const { return captureFrames + playbackFrames; }
    };
    Losses losses() const;
    // What the rings add to the output latency now, in frames (0 while not running); it grows after a dropout.
    int addedOutputLatencyFrames() const { return running_ ? aheadFrames_.load(std::memory_order_relaxed) : 0; }
    // Capture periods the rings hold.
    int captureRingPeriods() const { return ringSlots_; }

    // Audio thread, inside the process function only; null for a channel out of range, and inputBuffer null while
    // inputMissing (the input of this block was lost; the block still has to be rendered).
    float* outputBuffer(int channel, uint32_t frames);
    const float* inputBuffer(int channel, uint32_t frames);
    bool inputMissing() const { return link_ != nullptr && currentSlot_ < 0; }

    // Tests: the driver thread waits this many server cycles before it serves the next one.
    void stallForTest(int periods) { stallPeriods_.store(periods); }
    // How long output has to arrive in time before the grown lead takes a step down, and the least time between
    // steps (seconds of the server's clock); tests and benchmarks shorten them. Any thread.
    void setLeadRecovery(double quietSeconds, double stepSeconds) {
        leadQuietSeconds_.store(quietSeconds);
        leadStepSeconds_.store(stepSeconds);
    }

private:
    bool command(int32_t code, int timeoutMs);
    void layOutRings();
    void cycleLoop();
    void serve();
    void topUpLead();
    void render(uint32_t frames, int64_t slot);
    // The frames the lead takes a step down by with this block (0: none), after the loss bookkeeping of render.
    uint64_t leadStep(uint32_t frames, int64_t slot, uint64_t readPos);
    void watchLoop();
    void reap(bool wait);

    struct JackHostLink* link_ = nullptr;
    size_t linkBytes_ = 0; // mapped at link_
    int memFd_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> exited_{false};
    std::thread cycleThread_, watchThread_;
    std::atomic<bool> quitCycles_{false};
    int ringSlots_ = 0, playFrames_ = 0, maxAheadFrames_ = 0;
    std::atomic<int> aheadFrames_{0}; // written by the driver thread while running
    // Driver thread only.
    uint64_t playWrite_ = 0;
    bool behind_ = false;       // the last block was rendered for a moment already played
    uint64_t leadToRender_ = 0; // frames the lead grew by that are not rendered yet
    int baseLead_ = 0;          // the lead at start, to which it comes back
    uint64_t missingSeen_ = 0;  // the helper's count of missing output frames at the last block
    uint64_t quietFrames_ = 0;  // frames rendered since output last went missing
    uint64_t sinceStep_ = 0;    // frames rendered since the lead last took a step down
    int quietFactor_ = 1;       // the quiet time is this many times leadQuietSeconds_
    bool steppedSinceLoss_ = false;
    std::atomic<double> leadQuietSeconds_{20.0}, leadStepSeconds_{0.1};
    int64_t currentSlot_ = -1;
    std::vector<float> outScratch_;
    bool overflowing_ = false;
    std::atomic<int> stallPeriods_{0};
    std::atomic<bool> shortSlice_{false}; // set by start() when real-time scheduling was refused
    int answerLimitMs_ = kAnswerLimitMs;
    const std::atomic<bool>* giveUp_ = nullptr;
    bool givenUp() const { return giveUp_ != nullptr && giveUp_->load(std::memory_order_acquire); }
    std::atomic<uint64_t> blocks_{0}, blockNs_{0};
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool quitWatch_ = false;
    bool running_ = false;
    std::atomic<bool> lost_{false};
    ProcessFn process_ = nullptr;
    void* user_ = nullptr;
    int inputCount_ = 0, outputCount_ = 0, bufferSize_ = 0;
    double sampleRate_ = 0.0;
    std::string clientName_, serverName_;
};

// Losses of every multichannel driver of this process since it started (diagnostics).
MultichannelDriver::Losses TotalDriverLosses();

} // namespace audio::core
