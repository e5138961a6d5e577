// ulvo-jack-host: the JACK client of one server for the Ulvo program, which starts it and talks to it through shared
// memory on file descriptor 3 (see jack_host_link.h). Usage: ulvo-jack-host SERVER. Not meant to be run by hand.

#include "audio/core/jack_host_link.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <jack/jack.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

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

int Process(jack_nframes_t frames, void* self) {
    Host* h = static_cast<Host*>(self);
    JackHostLink* link = h->link;
    const uint32_t n = std::min<uint32_t>(frames, audio::core::kJackHostMaxFrames);
    for (size_t c = 0; c < h->inPorts.size(); ++c)
        std::memcpy(link->inputPlane(static_cast<int>(c)), jack_port_get_buffer(h->inPorts[c], frames),
                    n * sizeof(float));
    link->frames.store(n, std::memory_order_release);
    const uint64_t seq = link->cycleSeq.fetch_add(1, std::memory_order_acq_rel) + 1;
    timespec posted;
    clock_gettime(CLOCK_MONOTONIC, &posted);
    sem_post(&link->cycle);
    // Wait for the program's answer to this very cycle, at most two periods.
    const long limit = static_cast<long>(2.0e9 * frames / std::max(1u, jack_get_sample_rate(h->client)));
    const timespec until = Deadline(limit);
    bool answered = false;
    while (!answered) {
        if (sem_timedwait(&link->cycleDone, &until) != 0) {
            if (errno == EINTR) continue;
            break;
        }
        answered = link->doneSeq.load(std::memory_order_acquire) == seq;
    }
    if (answered) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        link->roundTripNs.fetch_add(
            static_cast<uint64_t>((now.tv_sec - posted.tv_sec) * 1000000000LL + (now.tv_nsec - posted.tv_nsec)),
            std::memory_order_relaxed);
        link->answeredCycles.fetch_add(1, std::memory_order_release);
    }
    for (size_t c = 0; c < h->outPorts.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(h->outPorts[c], frames));
        if (answered)
            std::memcpy(out, link->outputPlane(static_cast<int>(c)), n * sizeof(float));
        else
            std::memset(out, 0, n * sizeof(float));
        if (frames > n) std::memset(out + n, 0, (frames - n) * sizeof(float));
    }
    return 0;
}

void Shutdown(jack_status_t, const char*, void* self) {
    Host* h = static_cast<Host*>(self);
    h->link->lost.store(1, std::memory_order_release);
    sem_post(&h->link->cycle);
}

bool Start(Host& h) {
    if (h.active) return true;
    if (!h.callbacksSet) {
        if (jack_set_process_callback(h.client, &Process, &h) != 0) return false;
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
    // The host lives only as long as the program that started it (an orphan is adopted by another process).
    const pid_t parent = getppid();
    void* mem = mmap(nullptr, sizeof(JackHostLink), PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (mem == MAP_FAILED) return 2;
    Host h;
    h.link = static_cast<JackHostLink*>(mem);
    JackHostLink* link = h.link;
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    jack_status_t status{};
    h.client =
        jack_client_open("ulvo", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, argv[1]);
    if (h.client == nullptr) {
        link->state.store(-1);
        sem_post(&link->ready);
        return 1;
    }
    h.playbackTargets = PhysicalPorts(h.client, JackPortIsInput);
    h.captureSources = PhysicalPorts(h.client, JackPortIsOutput);
    h.playbackTargets.resize(std::min<size_t>(h.playbackTargets.size(), audio::core::kJackHostMaxChannels));
    h.captureSources.resize(std::min<size_t>(h.captureSources.size(), audio::core::kJackHostMaxChannels));
    link->outputs = static_cast<int32_t>(h.playbackTargets.size());
    link->inputs = static_cast<int32_t>(h.captureSources.size());
    link->sampleRate = jack_get_sample_rate(h.client);
    link->bufferSize = static_cast<int32_t>(jack_get_buffer_size(h.client));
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
    jack_client_close(h.client);
    sem_post(&link->commandDone);
    return 0;
}
