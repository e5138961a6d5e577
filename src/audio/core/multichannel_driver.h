#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace audio::core {

// The multichannel drivers a user can play through: here every running JACK server of this user, found by the
// socket it keeps in /dev/shm ("jack_<server>_<uid>_0"). JACK has no call that lists servers. Sorted by name; a
// server that died without cleaning up may still be listed (opening it then fails). Any thread.
std::vector<std::string> ListDriverServers();

// One client of a running JACK server: the multichannel driver seam of the sound library.
//
// The client is named "ulvo" (JACK adds a suffix when that name is taken) and never starts a server itself. start
// registers its ports once, in driver-channel order: outputs "out_1" ... "out_N" connected to the server's
// "system:playback_1" ... and inputs "in_1" ... "in_N" fed from "system:capture_1" ...; the ports then stay
// registered until close, however often the client is stopped and started.
//
// libjack serves one server per process, so the client runs in a helper process (ulvo-jack-host, found beside the
// program, through ULVO_JACK_HOST, or in the build tree) and hands each cycle to a driver thread of this program
// through shared memory; the helper plays silence for a cycle the driver thread does not answer in time.
//
// Threading: open, start, stop and close run on one control thread; each waits for the helper a bounded time. The
// process function runs on the driver thread; inside it, inputBuffer and outputBuffer give the planar 32-bit float
// buffers of the current cycle. When the server (or the helper) goes away the driver is marked lost; a lost driver
// delivers no more cycles, and close still cleans up without waiting long.
// Failures: false plus an English error text for the log and the caller's own message.
class MultichannelDriver {
public:
    // Audio thread: one cycle of `frames` frames.
    using ProcessFn = void (*)(void* user, uint32_t frames);

    MultichannelDriver() = default;
    ~MultichannelDriver();
    MultichannelDriver(const MultichannelDriver&) = delete;
    MultichannelDriver& operator=(const MultichannelDriver&) = delete;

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

    // Cycles answered so far and the total time they took, from the helper handing a cycle over to receiving its
    // answer (microseconds): what one buffer switch costs on the real path (benchmarks, diagnostics).
    void cycleStatistics(uint64_t* cycles, double* totalMicros) const;

    // Audio thread, inside the process function only; null for a channel out of range.
    float* outputBuffer(int channel, uint32_t frames);
    const float* inputBuffer(int channel, uint32_t frames);

private:
    bool command(int32_t code, int timeoutMs);
    void cycleLoop();
    void reap(bool wait);

    struct JackHostLink* link_ = nullptr;
    int memFd_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> exited_{false};
    std::thread cycleThread_;
    std::atomic<bool> quitCycles_{false};
    bool running_ = false;
    std::atomic<bool> lost_{false};
    ProcessFn process_ = nullptr;
    void* user_ = nullptr;
    int inputCount_ = 0, outputCount_ = 0, bufferSize_ = 0;
    double sampleRate_ = 0.0;
    std::string clientName_, serverName_;
};

} // namespace audio::core
