// ulvo-jack-host: the JACK client of one server for the Ulvo program, which starts it and talks to it through shared
// memory on file descriptor 3 (see jack_host_link.h). Usage: ulvo-jack-host SERVER. Not meant to be run by hand.

#include "audio/core/jack_host_link.h"
#include "platform/time_slice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using audio::core::JackCaptureSlot;
using audio::core::JackHostLink;

struct Host {
    JackHostLink* link = nullptr;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> outPorts, inPorts;
    std::vector<std::string> playbackTargets, captureSources;
    bool portsRegistered = false, callbacksSet = false, active = false;
};

std::vector<std::string> PhysicalPorts(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    if (ports == nullptr) return names;
    for (const char** p = ports; *p != nullptr; ++p)
        names.emplace_back(*p);
    jack_free(ports);
    return names;
}

timespec Deadline(long nanos) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += nanos;
    while (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ++ts.tv_sec;
    }
    return ts;
}

// Cycle state of the process callback alone.
struct CycleState {
    uint64_t pendingDrop = 0; // capture frames dropped since the last slot that was filled
    bool capturing = true, playing = true;
};
CycleState gCycle;

// Copies from and to the rings and never waits; what does not fit or is not there is counted.
void Cycle(Host* h, jack_nframes_t frames) {
    JackHostLink* link = h->link;
    const uint32_t slotFrames = static_cast<uint32_t>(std::max(1, link->slotFrames));
    const uint32_t n = std::min<uint32_t>(frames, slotFrames);
    link->hostCycles.fetch_add(1, std::memory_order_relaxed);

    // Capture: one slot per cycle, or the whole cycle is dropped and counted.
    const uint64_t w = link->captureWrite.load(std::memory_order_relaxed);
    const uint64_t r = link->captureRead.load(std::memory_order_acquire);
    if (w - r < static_cast<uint64_t>(link->ringSlots)) {
        for (size_t c = 0; c < h->inPorts.size(); ++c)
            std::memcpy(link->captureFrame(static_cast<int>(c), w), jack_port_get_buffer(h->inPorts[c], frames),
                        n * sizeof(float));
        JackCaptureSlot& slot = link->slots[w % static_cast<uint64_t>(link->ringSlots)];
        slot.frames.store(n, std::memory_order_relaxed);
        slot.droppedBefore.store(gCycle.pendingDrop, std::memory_order_relaxed);
        gCycle.pendingDrop = 0;
        link->captureWrite.store(w + 1, std::memory_order_release);
        gCycle.capturing = true;
    } else {
        gCycle.pendingDrop += n;
        link->captureDroppedFrames.fetch_add(n, std::memory_order_relaxed);
        if (gCycle.capturing) link->captureDropEvents.fetch_add(1, std::memory_order_relaxed);
        gCycle.capturing = false;
    }

    // Playback: one period from the ring; the read position moves on whether the frames were there or not.
    const uint64_t pr = link->playRead.load(std::memory_order_relaxed);
    const uint64_t pw = link->playWrite.load(std::memory_order_acquire);
    const uint64_t ready = pw > pr ? std::min<uint64_t>(pw - pr, n) : 0;
    const uint64_t capacity = static_cast<uint64_t>(std::max(1, link->playFrames));
    const uint64_t at = pr % capacity;
    const uint64_t first = std::min<uint64_t>(ready, capacity - at);
    for (size_t c = 0; c < h->outPorts.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(h->outPorts[c], frames));
        const float* plane = link->playPlane(static_cast<int>(c));
        std::memcpy(out, plane + at, first * sizeof(float));
        std::memcpy(out + first, plane, (ready - first) * sizeof(float));
        std::memset(out + ready, 0, (frames - ready) * sizeof(float));
    }
    link->playRead.store(pr + n, std::memory_order_release);
    if (ready < n) {
        link->playbackMissingFrames.fetch_add(n - ready, std::memory_order_relaxed);
        if (gCycle.playing) link->playbackMissingEvents.fetch_add(1, std::memory_order_relaxed);
        gCycle.playing = false;
    } else {
        gCycle.playing = true;
    }
    if (frames > n) {
        // A period longer than the rings were laid out for (the server changed its buffer size): the rest is lost.
        link->captureDroppedFrames.fetch_add(frames - n, std::memory_order_relaxed);
        link->playbackMissingFrames.fetch_add(frames - n, std::memory_order_relaxed);
    }
}

// The client's real-time thread. The program's driver thread is woken only after the server has been told that this
// client's cycle is done: that thread usually runs at a higher priority than this one, and woken inside the cycle
// it would take the processor before the cycle was reported finished, so the server would count this client late
// for as long as the program renders. jack_cycle_wait does not return once the client is deactivated or the
// server has gone (libjack ends the thread).
void* ProcessThread(void* self) {
    Host* h = static_cast<Host*>(self);
    pthread_setname_np(pthread_self(), "ulvo-jack-cycle");
    if (!jack_is_realtime(h->client)) {
        // Without it the program's driver thread (real-time where allowed) would outrank this one: woken on this
        // processor it takes it from the next cycle, and the busy machine's ordinary threads all come first too.
        sched_param param{};
        param.sched_priority = audio::core::kJackHostFallbackPriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    // Refused real-time scheduling, the thread asks for a short slice instead: woken by the server, it then gets a
    // processor sooner, ahead of the threads that run long. On a busy machine, without it, the server found this
    // client late more often than a plain client (it shares its processor with the program's driver thread, which
    // it wakes at the end of each cycle).
    platform::AskShortTimeSlice(100);
    for (;;) {
        const jack_nframes_t frames = jack_cycle_wait(h->client);
        Cycle(h, frames);
        jack_cycle_signal(h->client, 0);
        sem_post(&h->link->cycle);
    }
    return nullptr;
}

int Xrun(void* self) {
    static_cast<Host*>(self)->link->serverXruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void Shutdown(jack_status_t, const char*, void* self) {
    Host* h = static_cast<Host*>(self);
    h->link->lost.store(1, std::memory_order_release);
    sem_post(&h->link->cycle);
}

// Maps in (and locks, where the limit allows) every page of the shared memory that cycles touch, as the program laid
// the rings out for this start: the program has touched them in its own mapping, but each page still costs this
// process a fault the first time a cycle reaches it, inside the cycle.
void MapRings(JackHostLink& link) {
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    auto map = [page](const void* from, size_t bytes) {
        if (bytes == 0) return;
        mlock(from, bytes);
        const auto* p = static_cast<const volatile char*>(from);
        for (size_t at = 0; at < bytes; at += static_cast<size_t>(page))
            (void)p[at];
        (void)p[bytes - 1];
    };
    map(&link, sizeof(JackHostLink));
    const size_t slots = static_cast<size_t>(std::clamp(link.ringSlots, 0, audio::core::kJackMaxSlots));
    const size_t slotFrames = static_cast<size_t>(std::max(0, link.slotFrames));
    const size_t captureFrames = std::min(slots * slotFrames, static_cast<size_t>(audio::core::kJackRingFrames));
    const size_t playFrames = static_cast<size_t>(std::clamp(link.playFrames, 0, audio::core::kJackRingFrames));
    for (int c = 0; c < link.inputs; ++c)
        map(link.planes() + static_cast<size_t>(c) * audio::core::kJackRingFrames, captureFrames * sizeof(float));
    for (int c = 0; c < link.outputs; ++c)
        map(link.playPlane(c), playFrames * sizeof(float));
}

bool Start(Host& h) {
    if (h.active) return true;
    if (!h.callbacksSet) {
        if (jack_set_process_thread(h.client, &ProcessThread, &h) != 0) return false;
        jack_set_xrun_callback(h.client, &Xrun, &h);
        jack_on_info_shutdown(h.client, &Shutdown, &h);
        h.callbacksSet = true;
    }
    if (!h.portsRegistered) {
        // Registered once, in driver-channel order; they stay until the client closes.
        for (int i = 0; i < h.link->outputs; ++i)
            h.outPorts.push_back(jack_port_register(h.client, ("out_" + std::to_string(i + 1)).c_str(),
                                                    JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        for (int i = 0; i < h.link->inputs; ++i)
            h.inPorts.push_back(jack_port_register(h.client, ("in_" + std::to_string(i + 1)).c_str(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        if (std::find(h.outPorts.begin(), h.outPorts.end(), nullptr) != h.outPorts.end() ||
            std::find(h.inPorts.begin(), h.inPorts.end(), nullptr) != h.inPorts.end())
            return false;
        h.portsRegistered = true;
    }
    gCycle = CycleState{};
    MapRings(*h.link);
    if (jack_activate(h.client) != 0) return false;
    h.active = true;
    for (size_t i = 0; i < h.outPorts.size(); ++i)
        jack_connect(h.client, jack_port_name(h.outPorts[i]), h.playbackTargets[i].c_str());
    for (size_t i = 0; i < h.inPorts.size(); ++i)
        jack_connect(h.client, h.captureSources[i].c_str(), jack_port_name(h.inPorts[i]));
    return true;
}

void Quiet(const char*) {}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The host lives only as long as the program that started it: the kernel ends it with the program (the program
    // asks for that as it starts it), and an orphan, adopted by another process, stops serving at its next pause.
    const pid_t parent = getppid();
    void* mem = mmap(nullptr, sizeof(JackHostLink), PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (mem == MAP_FAILED) return 2;
    Host h;
    h.link = static_cast<JackHostLink*>(mem);
    JackHostLink* link = h.link;
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    // A running server that is too busy to answer the request in time refuses it with a communication error; it is
    // asked again for a while (the program waits five seconds for the answer). A server that is not there is not.
    const auto openedAt = std::chrono::steady_clock::now();
    for (;;) {
        jack_status_t status{};
        h.client =
            jack_client_open("ulvo", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, argv[1]);
        if (h.client != nullptr || (status & JackServerError) == 0 || (status & JackServerFailed) != 0 ||
            std::chrono::steady_clock::now() - openedAt > std::chrono::seconds(3))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (h.client == nullptr) {
        link->state.store(-1);
        sem_post(&link->ready);
        return 1;
    }
    h.playbackTargets = PhysicalPorts(h.client, JackPortIsInput);
    h.captureSources = PhysicalPorts(h.client, JackPortIsOutput);
    link->outputs = static_cast<int32_t>(h.playbackTargets.size());
    link->inputs = static_cast<int32_t>(h.captureSources.size());
    // The memory grows to hold a plane for every port the server has.
    const size_t bytes = audio::core::JackHostLinkBytes(link->inputs, link->outputs);
    void* grown = ftruncate(3, static_cast<off_t>(bytes)) == 0
                      ? mremap(mem, sizeof(JackHostLink), bytes, MREMAP_MAYMOVE)
                      : MAP_FAILED;
    if (grown == MAP_FAILED) {
        jack_client_close(h.client);
        link->state.store(-1);
        sem_post(&link->ready);
        return 1;
    }
    h.link = link = static_cast<JackHostLink*>(grown);
    link->sampleRate = jack_get_sample_rate(h.client);
    link->bufferSize = static_cast<int32_t>(jack_get_buffer_size(h.client));
    link->clientPriority = jack_is_realtime(h.client) ? std::max(0, jack_client_real_time_priority(h.client)) : 0;
    std::strncpy(link->clientName, jack_get_client_name(h.client), sizeof link->clientName - 1);
    link->state.store(1);
    sem_post(&link->ready);

    for (;;) {
        const timespec until = Deadline(100000000L);
        if (sem_timedwait(&link->commandPosted, &until) != 0) {
            // Nobody to serve: the server went away or the program ended.
            if (link->lost.load() || getppid() != parent) break;
            continue;
        }
        const int32_t command = link->command.load();
        int32_t result = 1;
        if (command == audio::core::JackHostStart) {
            result = link->lost.load() ? 0 : (Start(h) ? 1 : 0);
        } else if (command == audio::core::JackHostStop) {
            if (h.active && !link->lost.load()) jack_deactivate(h.client);
            h.active = false;
        } else if (command == audio::core::JackHostQuit) {
            link->commandResult.store(1);
            break;
        }
        link->commandResult.store(result);
        sem_post(&link->commandDone);
    }
    // A server that went away is not told that the client leaves: libjack would wait for an answer that never comes
    // (or for its own threads, left waiting on the server), and the program waits for this process to end. What the
    // client holds goes with the process.
    const bool lost = link->lost.load() != 0;
    if (!lost) jack_client_close(h.client);
    sem_post(&link->commandDone);
    if (lost) _exit(0);
    return 0;
}
