#pragma once

// JACK dummy servers started and stopped by the tests themselves, and a recording client that listens to the
// outputs of the program's client on one server.

#include "platform/build_paths.h"
#include "support/temp_dir.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace jacktest {

// A `jackd --no-realtime -d dummy` server (48000 Hz, 256 frames, 8 in and 8 out unless asked for another number of
// capture ports or another period) under a name unique to this process.
class JackServer {
public:
    // synchronous: the server waits for every client within a cycle instead of skipping one that is late (-S); a
    // server without real-time priority on a busy machine then stays late rather than garbling the data.
    explicit JackServer(const std::string& suffix, int captures = 8, int period = 256, bool synchronous = false)
        : name_("ulvo-test-" + std::to_string(getpid()) + "-" + suffix), captures_(std::to_string(captures)),
          period_(std::to_string(period)), sync_(synchronous) {}
    ~JackServer() { stop(); }

    bool start() {
        // A client (the test's own recorder included) that a loaded machine holds up for a while is waited for, not
        // thrown out: a client the server threw out can hang in libjack when it is closed.
        std::vector<const char*> argv = {"jackd", "--no-realtime", "-t", "10000", "-n", name_.c_str()};
        if (sync_) argv.push_back("-S");
        for (const char* a : {"-d", "dummy", "-r", "48000", "-p", period_.c_str(), "-C", captures_.c_str(), "-P", "8"})
            argv.push_back(a);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        // Ready once a client can connect.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            jack_status_t status{};
            jack_client_t* c = jack_client_open(
                "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name_.c_str());
            if (c != nullptr) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Ends the server (as an operator stopping it would) and waits for the process.
    void stop() {
        if (pid_ < 0) return;
        if (pid_ == 0 && crashed_) {
            // JACK keeps its running servers in a list in /dev/shm with room for eight; a server that was killed
            // keeps its place for good unless a server of the same name takes it over. One is started and ended
            // properly, so that killed servers do not use up the list across runs of the suite.
            crashed_ = false;
            pid_ = -1;
            removeFiles();
            start(); // ended below even if it never answers
        }
        if (pid_ > 0) kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        removeFiles();
    }

    // A server that ends while clients are connected leaves their semaphores (and possibly its socket) behind.
    void removeFiles() {
        if (DIR* dir = opendir("/dev/shm")) {
            const std::string sem = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
            const std::string socket = "jack_" + name_ + "_";
            while (dirent* e = readdir(dir)) {
                const std::string file = e->d_name;
                if (file.rfind(sem, 0) == 0 || file.rfind(socket, 0) == 0) unlink(("/dev/shm/" + file).c_str());
            }
            closedir(dir);
        }
    }

    // Kills the server outright, as a crash would: its files in /dev/shm stay behind (stop removes them later).
    void crash() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        crashed_ = true;
    }

    // Stops the server's process where it is (SIGSTOP), as a server that hangs would, or lets it go on again.
    void hang(bool stopped) {
        if (pid_ > 0) kill(pid_, stopped ? SIGSTOP : SIGCONT);
    }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string captures_;
    std::string period_;
    bool sync_ = false;
    bool crashed_ = false;
    pid_t pid_ = -1;
};

// A client with eight inputs "rec_1" ... that can be connected to the program's outputs; keeps the last sample of
// each input, and counts port registrations and unregistrations of the server after it started listening.
class Recorder {
public:
    // A server held up by a loaded machine may refuse a client for a while: it is tried again for some seconds.
    bool open(const std::string& server) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (client_ == nullptr) {
            jack_status_t status{};
            client_ = jack_client_open("rec", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                       server.c_str());
            if (client_ != nullptr || std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (client_ == nullptr) return false;
        for (int i = 0; i < 8; ++i)
            ports_[i] = jack_port_register(client_, ("rec_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput, 0);
        jack_set_process_callback(client_, &Recorder::Process, this);
        jack_set_port_registration_callback(client_, &Recorder::Registration, this);
        return jack_activate(client_) == 0;
    }
    ~Recorder() {
        if (client_ != nullptr) jack_client_close(client_);
    }

    // Connects output i of `client` to input i (connections already made count as made, so that a caller may try
    // again until the client is active).
    bool listenTo(const std::string& client) {
        bool ok = true;
        for (int i = 0; i < 8; ++i) {
            const std::string from = client + ":out_" + std::to_string(i + 1);
            const int rc = jack_connect(client_, from.c_str(), jack_port_name(ports_[i]));
            ok = (rc == 0 || rc == EEXIST) && ok;
        }
        return ok;
    }
    float last(int channel) const { return last_[channel].load(); }
    int registrations() const { return registrations_.load(); }
    int unregistrations() const { return unregistrations_.load(); }
    jack_client_t* client() const { return client_; }

private:
    static int Process(jack_nframes_t frames, void* self) {
        auto* r = static_cast<Recorder*>(self);
        for (int i = 0; i < 8; ++i) {
            const auto* buf = static_cast<const float*>(jack_port_get_buffer(r->ports_[i], frames));
            r->last_[i].store(buf[frames - 1]);
        }
        return 0;
    }
    static void Registration(jack_port_id_t, int registered, void* self) {
        auto* r = static_cast<Recorder*>(self);
        (registered ? r->registrations_ : r->unregistrations_).fetch_add(1);
    }

    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, 8> ports_{};
    std::array<std::atomic<float>, 8> last_{};
    std::atomic<int> registrations_{0}, unregistrations_{0};
};

// The program's JACK helper started through a script that first sleeps, as a server too busy to answer at once makes
// it: opening a driver then takes `seconds` longer. Put in place for the life of the object.
class SlowHelper {
public:
    SlowHelper(const testsupport::TempDir& dir, double seconds) : path_((dir / "slow-jack-host").string()) {
        testsupport::WriteFile(path_, "#!/bin/sh\nsleep " + std::to_string(seconds) + "\nexec '" +
                                          std::string(ulvo_jack_host_build_path) + "' \"$@\"\n");
        chmod(path_.c_str(), 0755);
        setenv("ULVO_JACK_HOST", path_.c_str(), 1);
    }
    ~SlowHelper() { unsetenv("ULVO_JACK_HOST"); }

private:
    std::string path_;
};

} // namespace jacktest
