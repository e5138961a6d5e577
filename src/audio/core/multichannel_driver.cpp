#include "audio/core/multichannel_driver.h"

#include <algorithm>
#include <dirent.h>
#include <jack/jack.h>
#include <unistd.h>

namespace audio::core {

namespace {

jack_client_t* Client(void* c) {
    return static_cast<jack_client_t*>(c);
}

// libjack prints every failed connection attempt to stderr; the callers report failures themselves.
void Quiet(const char*) {}

std::vector<std::string> PhysicalPorts(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    if (ports == nullptr) return names;
    for (const char** p = ports; *p != nullptr; ++p)
        names.emplace_back(*p);
    jack_free(ports);
    return names;
}

} // namespace

std::vector<std::string> ListDriverServers() {
    std::vector<std::string> servers;
    const std::string suffix = "_" + std::to_string(getuid()) + "_0";
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) return servers;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The server's socket is "jack_<server>_<uid>_0" (JACK appends the client index, "_0" for the server itself).
        std::string rest;
        if (name.rfind("jack_", 0) != 0 || name.size() <= 5 + suffix.size() + 2) continue;
        if (name.compare(name.size() - 2, 2, "_0") != 0) continue;
        rest = name.substr(5, name.size() - 5 - 2);
        if (rest.size() <= suffix.size() || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        servers.push_back(rest.substr(0, rest.size() - suffix.size()));
    }
    closedir(dir);
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

MultichannelDriver::~MultichannelDriver() {
    close();
}

bool MultichannelDriver::open(const std::string& server, std::string* error) {
    close();
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    jack_status_t status{};
    const int options = JackNoStartServer | JackServerName;
    jack_client_t* client = jack_client_open("ulvo", static_cast<jack_options_t>(options), &status, server.c_str());
    if (client == nullptr) {
        if (error) *error = "server '" + server + "' is not running";
        return false;
    }
    client_ = client;
    lost_ = false;
    serverName_ = server;
    clientName_ = jack_get_client_name(client);
    playbackTargets_ = PhysicalPorts(client, JackPortIsInput);
    captureSources_ = PhysicalPorts(client, JackPortIsOutput);
    outputCount_ = static_cast<int>(playbackTargets_.size());
    inputCount_ = static_cast<int>(captureSources_.size());
    sampleRate_ = static_cast<double>(jack_get_sample_rate(client));
    bufferSize_ = static_cast<int>(jack_get_buffer_size(client));
    if (bufferSize_ <= 0) {
        if (error) *error = "server reports no buffer size";
        close();
        return false;
    }
    return true;
}

bool MultichannelDriver::start(ProcessFn process, void* user, std::string* error) {
    if (client_ == nullptr) {
        if (error) *error = "not open";
        return false;
    }
    if (running_) return true;
    if (lost_) {
        if (error) *error = "server went away";
        return false;
    }
    jack_client_t* client = Client(client_);
    process_ = process;
    user_ = user;
    if (!callbacksSet_) {
        if (jack_set_process_callback(client, &MultichannelDriver::Process, this) != 0) {
            if (error) *error = "cannot set the process callback";
            return false;
        }
        jack_on_info_shutdown(
            client, [](jack_status_t, const char*, void* self) { MultichannelDriver::Shutdown(self); }, this);
        callbacksSet_ = true;
    }
    if (!portsRegistered_) {
        for (int i = 0; i < outputCount_; ++i) {
            const std::string name = "out_" + std::to_string(i + 1);
            outPorts_.push_back(jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        for (int i = 0; i < inputCount_; ++i) {
            const std::string name = "in_" + std::to_string(i + 1);
            inPorts_.push_back(jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        portsRegistered_ = true;
    }
    if (jack_activate(client) != 0) {
        if (error) *error = "cannot activate the client";
        return false;
    }
    running_ = true;
    for (int i = 0; i < outputCount_; ++i)
        if (outPorts_[i] != nullptr)
            jack_connect(client, jack_port_name(static_cast<jack_port_t*>(outPorts_[i])), playbackTargets_[i].c_str());
    for (int i = 0; i < inputCount_; ++i)
        if (inPorts_[i] != nullptr)
            jack_connect(client, captureSources_[i].c_str(), jack_port_name(static_cast<jack_port_t*>(inPorts_[i])));
    return true;
}

void MultichannelDriver::stop() {
    if (client_ == nullptr || !running_) return;
    if (!lost_) jack_deactivate(Client(client_));
    running_ = false;
}

void MultichannelDriver::close() {
    if (client_ == nullptr) return;
    stop();
    jack_client_close(Client(client_));
    client_ = nullptr;
    outPorts_.clear();
    inPorts_.clear();
    playbackTargets_.clear();
    captureSources_.clear();
    portsRegistered_ = false;
    callbacksSet_ = false;
    running_ = false;
    inputCount_ = outputCount_ = bufferSize_ = 0;
    sampleRate_ = 0.0;
    clientName_.clear();
    serverName_.clear();
}

float* MultichannelDriver::outputBuffer(int channel, uint32_t frames) {
    if (channel < 0 || channel >= static_cast<int>(outPorts_.size()) || outPorts_[channel] == nullptr) return nullptr;
    return static_cast<float*>(jack_port_get_buffer(static_cast<jack_port_t*>(outPorts_[channel]), frames));
}

const float* MultichannelDriver::inputBuffer(int channel, uint32_t frames) {
    if (channel < 0 || channel >= static_cast<int>(inPorts_.size()) || inPorts_[channel] == nullptr) return nullptr;
    return static_cast<const float*>(jack_port_get_buffer(static_cast<jack_port_t*>(inPorts_[channel]), frames));
}

int MultichannelDriver::Process(uint32_t frames, void* self) {
    auto* d = static_cast<MultichannelDriver*>(self);
    if (d->process_ != nullptr) d->process_(d->user_, frames);
    return 0;
}

void MultichannelDriver::Shutdown(void* self) {
    static_cast<MultichannelDriver*>(self)->lost_.store(true, std::memory_order_release);
}

} // namespace audio::core
