#pragma once

// The memory the program shares with one ulvo-jack-host process: the host is the JACK client of one server, the
// program computes the audio. libjack keeps one server per process, so every server the program plays on gets a
// host process of its own. Internal to the multichannel driver seam.
//
// Start-up: the program maps a JackHostLink, passes it to the host as file descriptor 3 and the server name as the
// host's argument; the host fills the description and posts `ready` (state 1 open, -1 failed).
// Commands: the program writes `command`, posts `commandPosted` and waits for `commandDone` (result in
// `commandResult`). Cycles: on each process cycle the host copies the inputs into the planes, writes `frames`,
// bumps `cycleSeq` and posts `cycle`; the program's driver thread fills the output planes, copies `cycleSeq` into
// `doneSeq` and posts `cycleDone`; the host waits for that for at most two periods and plays silence otherwise.
// When the server goes away the host sets `lost`, posts `cycle` and ends.

#include <atomic>
#include <cstdint>
#include <semaphore.h>

namespace audio::core {

constexpr int kJackHostMaxChannels = 64;
constexpr int kJackHostMaxFrames = 8192;

enum JackHostCommand : int32_t { JackHostStart = 1, JackHostStop = 2, JackHostQuit = 3 };

struct JackHostLink {
    std::atomic<int32_t> state;
    int32_t inputs;
    int32_t outputs;
    int32_t bufferSize;
    double sampleRate;
    char clientName[128];
    std::atomic<int32_t> command;
    std::atomic<int32_t> commandResult;
    std::atomic<int32_t> lost;
    std::atomic<uint32_t> frames;
    std::atomic<uint64_t> cycleSeq;
    std::atomic<uint64_t> doneSeq;
    // Written by the host: answered cycles and the sum of their round trips (cycle posted to answer received), ns.
    std::atomic<uint64_t> answeredCycles;
    std::atomic<uint64_t> roundTripNs;
    sem_t ready;
    sem_t commandPosted;
    sem_t commandDone;
    sem_t cycle;
    sem_t cycleDone;
    // inputs x kJackHostMaxFrames, then outputs x kJackHostMaxFrames floats
    float planes[2 * kJackHostMaxChannels * kJackHostMaxFrames];

    float* inputPlane(int channel) { return planes + static_cast<size_t>(channel) * kJackHostMaxFrames; }
    float* outputPlane(int channel) {
        return planes + static_cast<size_t>(kJackHostMaxChannels + channel) * kJackHostMaxFrames;
    }
};

} // namespace audio::core
