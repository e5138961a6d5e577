#pragma once

// JACK dummy servers started and stopped by the tests themselves, and a recording client that listens to the
// outputs of the program's client on one server.

#include "platform/build_paths.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace jacktest {

// Whether this process may give a thread real-time priority (root, or a real-time limit as audio users are given).
// The full path of a program found in PATH (empty when it is not there); looked up before a fork, where the child may
// only call what is safe between fork and exec.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, end - from) + "/" + name;
        if (end > from && access(candidate.c_str(), X_OK) == 0) return candidate;
        from = end + 1;
    }
    return {};
}

inline bool RealTimeAllowed() {
    static const bool allowed = [] {
        bool ok = false;
        std::thread probe([&ok] {
            sched_param param{};
            param.sched_priority = 1;
            ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        });
        probe.join();
        return ok;
    }();
    return allowed;
}

inline void CloseClient(jack_client_t* client, const std::string& server);
inline bool WaitForOtherClientsToGo(jack_client_t* own, int ms);

// Opens a client of the named server. A server that a loaded machine holds up may refuse a client for a while: the
// open is tried again for some seconds. Says why on the test's output when it still fails.
inline jack_client_t* OpenClient(const char* name, const std::string& server) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        jack_status_t status{};
        jack_client_t* client =
            jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                             server.c_str());
        if (client != nullptr) return client;
        if (std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "client %s of server %s refused for 15 s (status 0x%x)\n", name, server.c_str(),
                         static_cast<unsigned>(status));
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// A `jackd -d dummy` server (48000 Hz, 256 frames, 8 in and 8 out unless asked for another number of capture ports or
// another period) under a name unique to this process. It runs with real-time priority where the machine allows it,
// as a sound engineer's server does: its cycle and its clients' process threads are then not held up by the rest of a
// busy machine, and a late cycle is the clients' own fault. Elsewhere it runs without.
class JackServer {
public:
    // synchronous: the server waits for every client within a cycle instead of skipping one that is late (-S); a
    // server without real-time priority on a busy machine then stays late rather than garbling the data.
    explicit JackServer(const std::string& suffix, int captures = 8, int period = 256, bool synchronous = false)
        : name_("ulvo-test-" + std::to_string(getpid()) + "-" + suffix), captures_(std::to_string(captures)),
          period_(std::to_string(period)), sync_(synchronous) {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().push_back(this);
    }
    ~JackServer() {
        stop();
        std::lock_guard<std::mutex> lock(RegistryMutex());
        std::erase(Registry(), this);
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // The server of this process with the given name (nullptr when there is none).
    static JackServer* Named(const std::string& name) {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (JackServer* s : Registry())
            if (s->name_ == name) return s;
        return nullptr;
    }

    bool start() {
        // A client (the test's own recorder included) that a loaded machine holds up for a while is waited for, not
        // thrown out: a client the server threw out can hang in libjack when it is closed.
        std::vector<const char*> argv = {"jackd", RealTimeAllowed() ? "--realtime" : "--no-realtime", "-t", "10000",
                                         "-n", name_.c_str()};
        if (sync_) argv.push_back("-S");
        for (const char* a : {"-d", "dummy", "-r", "48000", "-p", period_.c_str(), "-C", captures_.c_str(), "-P", "8"})
            argv.push_back(a);
        argv.push_back(nullptr);
        // The server ends with the test process: a test that crashed or was killed at its time limit must not leave
        // a server behind, holding one of the few places in JACK's list of servers that later tests need.
        const std::string program = FindProgram("jackd");
        if (program.empty()) return false;
        const pid_t parent = getpid();
        // Said at once, as a test process that crashes says nothing more.
        const std::string log = logPath();
        std::fprintf(stderr, "jackd %s writes to %s\n", name_.c_str(), log.c_str());
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execv(program.c_str(), const_cast<char**>(argv.data()));
            _exit(127);
        }
        if (pid_ < 0) {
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
        if (crashed_) closeLeftClients();
        if (pid_ == 0 && crashed_) {
            // JACK keeps its running servers in a list in /dev/shm with room for eight; a server that was killed
            // keeps its place for good unless a server of the same name takes it over. One is started and ended
            // properly, so that killed servers do not use up the list across runs of the suite.
            crashed_ = false;
            pid_ = -1;
            removeFiles();
            start(); // ended below even if it never answers
        }
        if (pid_ > 0 && !end()) {
            // Killed after all: its place in the list is taken over and given back the same way.
            closeLeftClients();
            removeFiles();
            start();
            if (pid_ > 0) end();
        }
        closeLeftClients();
        pid_ = -1;
        removeFiles();
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "output of jackd %s: %s\n", name_.c_str(), logPath().c_str());
        else
            unlink(logPath().c_str());
    }

    // Takes a client of this server that a test is done with, to be closed once the server has ended (see
    // CloseClient). False when the server does not run.
    bool keepUntilEnd(jack_client_t* client, std::unique_ptr<std::atomic<bool>>& shutDown) {
        std::lock_guard<std::mutex> lock(leftMutex_);
        if (pid_ <= 0) return false;
        left_.push_back({client, std::move(shutDown)});
        return true;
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

    // Asks the server to end and waits for it; kills it when it has not ended within 10 s (false).
    bool end() {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            std::fprintf(stderr, "jackd %s had ended by itself (%s %d); its output: %s\n", name_.c_str(),
                         WIFSIGNALED(status) ? "signal" : "exit status",
                         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), logPath().c_str());
            return true;
        }
        kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits until the server has dropped every client but its own (no ports left but "system:"), or ms pass. A
    // client whose process was killed is dropped only once the server's cycles notice it; a server told to end
    // before that waits out its client time-out (-t above) for the dead client.
    bool waitForClientsToGo(int ms) {
        jack_status_t status{};
        jack_client_t* probe = jack_client_open(
            "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name_.c_str());
        if (probe == nullptr) return false;
        const bool gone = WaitForOtherClientsToGo(probe, ms);
        CloseClient(probe, name_);
        return gone;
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

    // Where the server's own output goes (kept for a case that failed or crashed; see stop()).
    std::string logPath() const { return "/tmp/" + name_ + ".jackd.log"; }

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    static std::vector<JackServer*>& Registry() {
        static std::vector<JackServer*> servers;
        return servers;
    }
    static std::mutex& RegistryMutex() {
        static std::mutex mutex;
        return mutex;
    }

    // Closes the clients kept until the end once the server has gone: each has been told so (its thread that
    // listens to the server has ended), or is given a few seconds for it.
    void closeLeftClients() {
        std::vector<Left> left;
        {
            std::lock_guard<std::mutex> lock(leftMutex_);
            left.swap(left_);
        }
        for (Left& l : left) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!l.shutDown->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            jack_client_close(l.client);
        }
    }

    struct Left {
        jack_client_t* client;
        std::unique_ptr<std::atomic<bool>> shutDown;
    };
    std::mutex leftMutex_;
    std::vector<Left> left_;
    std::string name_;
    std::string captures_;
    std::string period_;
    bool sync_ = false;
    bool crashed_ = false;
    pid_t pid_ = -1;
};

// Waits until no client but the server's own and `own` has ports left on own's server, or ms pass, and then until
// the server has answered a request: it has then also told `own` everything about the clients that left.
inline bool WaitForOtherClientsToGo(jack_client_t* own, int ms) {
    const std::string self = std::string(jack_get_client_name(own)) + ":";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool gone = false;
    for (;;) {
        gone = true;
        if (const char** ports = jack_get_ports(own, nullptr, nullptr, 0)) {
            for (const char** p = ports; *p != nullptr; ++p) {
                const std::string port = *p;
                gone = gone && (port.rfind("system:", 0) == 0 || port.rfind(self, 0) == 0);
            }
            jack_free(ports);
        }
        if (gone || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (char* uuid = jack_get_uuid_for_client_name(own, jack_get_client_name(own))) jack_free(uuid);
    return gone;
}

// Closes a test's client of one of this process's servers. libjack closes a client by cancelling, among others, its
// thread that listens to the server; a notice the server sends at that moment (another client came or went, as the
// program's does when a test releases it) is handled under libjack's own locks, and the thread cancelled in the
// middle of it leaves them taken: the close then waits for good, and ending the server does not free it. So a client
// of a server that this process runs is only taken off the server here (stopped, its ports given back, as a closed
// client's would be) and closed once the server has ended (JackServer::stop), when that thread has ended by itself.
// A client of any other server is closed at once. A server that does not answer meanwhile is ended (as a crash
// would), which lets the call that waits for it return. libjack's calls stay on the calling thread: closing a client
// from another thread than the one that opened it can hang on its own locks.
inline void CloseClient(jack_client_t* client, const std::string& server) {
    if (client == nullptr) return;
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed; })) return;
        lock.unlock();
        std::fprintf(stderr, "closing a client of %s hung; the server is ended\n", server.c_str());
        if (JackServer* s = JackServer::Named(server)) s->crash();
    });
    JackServer* owner = JackServer::Named(server);
    bool kept = false;
    std::unique_ptr<std::atomic<bool>> shutDown;
    if (owner != nullptr) {
        jack_deactivate(client);
        const std::string own = std::string(jack_get_client_name(client)) + ":";
        if (const char** ports = jack_get_ports(client, nullptr, nullptr, 0)) {
            for (const char** p = ports; *p != nullptr; ++p)
                if (std::string(*p).rfind(own, 0) == 0)
                    if (jack_port_t* port = jack_port_by_name(client, *p)) jack_port_unregister(client, port);
            jack_free(ports);
        }
        // Set when the server has gone, on the client's listening thread, which then ends.
        shutDown = std::make_unique<std::atomic<bool>>(false);
        jack_on_info_shutdown(
            client, [](jack_status_t, const char*, void* told) { static_cast<std::atomic<bool>*>(told)->store(true); },
            shutDown.get());
        kept = owner->keepUntilEnd(client, shutDown);
    }
    if (!kept) jack_client_close(client);
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    changed.notify_all();
    watchdog.join();
}

// A client with eight inputs "rec_1" ... that can be connected to the program's outputs; keeps the last sample of
// each input, and counts port registrations and unregistrations of the server after it started listening.
class Recorder {
public:
    bool open(const std::string& server) {
        server_ = server;
        client_ = OpenClient("rec", server);
        if (client_ == nullptr) return false;
        for (int i = 0; i < 8; ++i)
            ports_[i] = jack_port_register(client_, ("rec_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput, 0);
        jack_set_process_callback(client_, &Recorder::Process, this);
        jack_set_port_registration_callback(client_, &Recorder::Registration, this);
        return jack_activate(client_) == 0;
    }
    ~Recorder() { CloseClient(client_, server_); }

    // Before open: every frame of the first input is kept from the start of listening, up to `seconds` of it (at the
    // server's rate of 48 kHz), for a look at what was heard over time.
    void keepFirstInput(double seconds) { kept_.assign(static_cast<size_t>(seconds * 48000), 0.0f); }
    // The frames kept so far (a copy; the recording goes on).
    std::vector<float> kept() const {
        return std::vector<float>(kept_.begin(), kept_.begin() + static_cast<long>(keptCount_.load()));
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
    // Waits until the other clients (the program's) have left the server; see WaitForOtherClientsToGo.
    bool waitForOthersToGo(int ms) { return WaitForOtherClientsToGo(client_, ms); }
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
            if (i == 0 && !r->kept_.empty()) {
                const size_t from = r->keptCount_.load(std::memory_order_relaxed);
                const size_t n = std::min<size_t>(frames, r->kept_.size() - from);
                std::copy(buf, buf + n, r->kept_.begin() + static_cast<long>(from));
                r->keptCount_.store(from + n, std::memory_order_release);
            }
        }
        return 0;
    }
    static void Registration(jack_port_id_t, int registered, void* self) {
        auto* r = static_cast<Recorder*>(self);
        (registered ? r->registrations_ : r->unregistrations_).fetch_add(1);
    }

    std::string server_;
    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, 8> ports_{};
    std::array<std::atomic<float>, 8> last_{};
    std::atomic<int> registrations_{0}, unregistrations_{0};
    std::vector<float> kept_;
    std::atomic<size_t> keptCount_{0};
};

// The program's JACK helper started through a script that first sleeps, as a server too busy to answer at once makes
// it: opening a driver then takes `seconds` longer, for the life of the object. The script stands in for the helper
// for the whole test program (it starts the helper at once while no SlowHelper asks otherwise) and is named in the
// environment by Install(), which a test program using SlowHelper calls as it starts, before any thread: the
// environment changed under a thread that reads it (the sound devices' threads do) can crash that thread.
class SlowHelper {
public:
    explicit SlowHelper(double seconds) {
        EXPECT_STREQ(std::getenv("ULVO_JACK_HOST"), Script().path.c_str())
            << "SlowHelper::Install() was not called as the test program started";
        testsupport::WriteFile(Script().delay, std::to_string(seconds) + "\n");
    }
    ~SlowHelper() { unlink(Script().delay.c_str()); }
    SlowHelper(const SlowHelper&) = delete;
    SlowHelper& operator=(const SlowHelper&) = delete;

    // For a namespace-scope constant of the test program, e.g. `const bool kSlowHelperNamed = SlowHelper::Install();`.
    static bool Install() {
        setenv("ULVO_JACK_HOST", Script().path.c_str(), 1);
        return true;
    }

private:
    struct Files {
        testsupport::TempDir dir{"ulvo-jack-host"};
        std::string path = (dir / "jack-host").string();
        std::string delay = (dir / "delay").string();
        Files() {
            testsupport::WriteFile(path, "#!/bin/sh\nif [ -s '" + delay + "' ]; then sleep \"$(cat '" + delay +
                                             "')\"; fi\nexec '" + std::string(ulvo_jack_host_build_path) +
                                             "' \"$@\"\n");
            chmod(path.c_str(), 0755);
        }
    };
    static Files& Script() {
        static Files files;
        return files;
    }
};

} // namespace jacktest
