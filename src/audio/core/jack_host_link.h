#pragma once

// The memory the program shares with one ulvo-jack-host process: the host is the JACK client of one server, the
// program computes the audio. libjack keeps one server per process, so every server the program plays on gets a
// host process of its own. Internal to the multichannel driver seam.
//
// Start-up: the program maps a JackHostLink, passes it to the host as file descriptor 3 and the server name as the
// host's argument; the host fills the description and posts `ready` (state 1 open, -1 failed).
// Commands: the program writes `command`, posts `commandPosted` and waits for `commandDone` (result in
// `commandResult`). Before each start the program lays out the rings (while the client is inactive).
//
// Cycles never wait. Two single-producer single-consumer rings carry the audio:
// - capture: `ringSlots` slots of `slotFrames` frames, one slot per process cycle, written by the host and read by
//   the program. A cycle that finds no free slot is dropped whole; the frames are counted and the next slot the
//   host fills carries them in `droppedBefore`, so the program knows exactly where input is missing. A server
//   without capture ports still fills slots (with no planes): they are the program's clock.
// - playback: `playFrames` frames, written by the program `aheadFrames` ahead of the host, read by the host. The
//   host reads one period per cycle and plays silence for what the program has not written yet; its read position
//   moves on anyway and the silence is counted, so the program discards what it renders for a moment already past
//   and the output keeps its latency.
// After each cycle the host posts `cycle`. When the server goes away the host sets `lost`, posts `cycle` and ends.
//
// Size: the program maps the link alone; the host, once it knows the server's ports, makes the memory as large as
// JackHostLinkBytes gives for them (the planes follow the link, one per port, however many the server has) before it
// posts `ready`, and both map all of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore.h>

namespace audio::core {

constexpr int kJackHostMaxFrames = 8192;
// Frames per channel each ring can hold (the program uses as much of it as its layout needs).
constexpr int kJackRingFrames = 32768;
constexpr int kJackMaxSlots = 512;

// The program's driver thread runs one real-time priority below the client's process thread, so that waking it from
// a cycle never takes the processor from that cycle. A server without real-time scheduling gives the client none;
// the host's process thread then takes this one itself, and the driver thread the one below it.
constexpr int kJackHostFallbackPriority = 10;

enum JackHostCommand : int32_t { JackHostStart = 1, JackHostStop = 2, JackHostQuit = 3 };

struct JackCaptureSlot {
    std::atomic<uint32_t> frames;
    std::atomic<uint64_t> droppedBefore;
};

struct JackHostLink {
    std::atomic<int32_t> state;
    int32_t inputs;
    int32_t outputs;
    int32_t bufferSize;
    double sampleRate;
    // The host's real-time priority as JACK gives it to the client's process thread; 0 when the server runs
    // without real-time scheduling (the host then asks for kJackHostFallbackPriority itself).
    int32_t clientPriority;
    char clientName[128];
    std::atomic<int32_t> command;
    std::atomic<int32_t> commandResult;
    std::atomic<int32_t> lost;

    // Ring layout, written by the program before JackHostStart while the client is inactive.
    int32_t ringSlots;
    int32_t slotFrames;
    int32_t playFrames;
    int32_t aheadFrames;

    // Capture ring: slots written by the host, read by the program.
    std::atomic<uint64_t> captureWrite;
    std::atomic<uint64_t> captureRead;
    // Playback ring: frame positions written by the program, read by the host.
    std::atomic<uint64_t> playWrite;
    std::atomic<uint64_t> playRead;

    // Losses, counted where they happen (frames and events; an event is a run of consecutive cycles with a loss).
    std::atomic<uint64_t> captureDroppedFrames; // host: no free slot
    std::atomic<uint64_t> captureDropEvents;
    std::atomic<uint64_t> playbackMissingFrames; // host: the program had not written them in time
    std::atomic<uint64_t> playbackMissingEvents;
    std::atomic<uint64_t> playbackOverflowFrames; // program: the ring had no room (never expected)
    std::atomic<uint64_t> playbackOverflowEvents;
    std::atomic<uint64_t> serverXruns; // the server's own reports
    std::atomic<uint64_t> hostCycles;

    sem_t ready;
    sem_t commandPosted;
    sem_t commandDone;
    sem_t cycle;

    JackCaptureSlot slots[kJackMaxSlots];

    // After the link: the capture planes (one per input, kJackRingFrames each), then the playback planes likewise.
    float* planes() { return reinterpret_cast<float*>(this + 1); }
    float* captureFrame(int channel, uint64_t slot) {
        return planes() + static_cast<size_t>(channel) * kJackRingFrames +
               static_cast<size_t>(slot % static_cast<uint64_t>(ringSlots)) * slotFrames;
    }
    float* playPlane(int channel) { return planes() + static_cast<size_t>(inputs + channel) * kJackRingFrames; }
};

// The bytes of the shared memory for a server with these ports: the link and its planes.
inline size_t JackHostLinkBytes(int inputs, int outputs) {
    const size_t ports = static_cast<size_t>(inputs > 0 ? inputs : 0) + static_cast<size_t>(outputs > 0 ? outputs : 0);
    return sizeof(JackHostLink) + ports * static_cast<size_t>(kJackRingFrames) * sizeof(float);
}

} // namespace audio::core
