#pragma once

// Test tones for the JACK recording tests: a client whose output i plays its own sine, connected to input i of the
// program's client.

#include "audio/engine/jack/jack_fixture.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <jack/jack.h>
#include <string>
#include <thread>

namespace rectest {

constexpr int kChannels = 16;

inline double ToneHz(int channel) {
    return 300.0 + 170.0 * channel;
}

// A JACK client whose output i plays a sine of ToneHz(i) at half scale, connected to input i of the program's client.
class ToneSource {
public:
    // A server held up by a loaded machine may refuse a connection for a while: it is tried again for some seconds.
    bool open(const std::string& server, const std::string& target) {
        server_ = server;
        client_ = jacktest::OpenClient("tones", server);
        if (client_ == nullptr) return false;
        rate_ = jack_get_sample_rate(client_);
        for (int i = 0; i < kChannels; ++i)
            ports_[i] = jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
        jack_set_process_callback(client_, &ToneSource::Process, this);
        if (jack_activate(client_) != 0) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            bool ok = true;
            for (int i = 0; i < kChannels; ++i) {
                const int rc =
                    jack_connect(client_, jack_port_name(ports_[i]), (target + ":in_" + std::to_string(i + 1)).c_str());
                ok = (rc == 0 || rc == EEXIST) && ok;
            }
            if (ok || std::chrono::steady_clock::now() >= end) return ok;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    // Waits until the other clients (the program's) have left the server; see WaitForOtherClientsToGo.
    bool waitForOthersToGo(int ms) { return jacktest::WaitForOtherClientsToGo(client_, ms); }
    ~ToneSource() { jacktest::CloseClient(client_, server_); }

private:
    static int Process(jack_nframes_t frames, void* self) {
        auto* t = static_cast<ToneSource*>(self);
        for (int c = 0; c < kChannels; ++c) {
            auto* buf = static_cast<float*>(jack_port_get_buffer(t->ports_[c], frames));
            const double step = 2.0 * M_PI * ToneHz(c) / t->rate_;
            for (jack_nframes_t i = 0; i < frames; ++i) {
                buf[i] = static_cast<float>(0.5 * std::sin(t->phase_[c]));
                t->phase_[c] = std::fmod(t->phase_[c] + step, 2.0 * M_PI);
            }
        }
        return 0;
    }

    std::string server_;
    jack_client_t* client_ = nullptr;
    double rate_ = 48000.0;
    std::array<jack_port_t*, kChannels> ports_{};
    std::array<double, kChannels> phase_{};
};

} // namespace rectest
