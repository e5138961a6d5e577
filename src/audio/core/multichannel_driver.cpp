#include "audio/core/multichannel_driver.h"

#include "audio/core/jack_host_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace audio::core {

namespace {

timespec Deadline(int ms) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ++ts.tv_sec;
    }
    return ts;
}

// Waits on a semaphore until the deadline; false on time-out.
bool WaitFor(sem_t* sem, int ms) {
    const timespec until = Deadline(ms);
    for (;;) {
        if (sem_timedwait(sem, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool IsExecutable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string HostPath() {
    if (const char* env = std::getenv("ULVO_JACK_HOST"); env != nullptr && IsExecutable(env)) return env;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir.resize(dir.rfind('/') + 1);
        if (IsExecutable(dir + "ulvo-jack-host")) return dir + "ulvo-jack-host";
    }
#ifdef ULVO_JACK_HOST_BUILD_PATH
    if (IsExecutable(ULVO_JACK_HOST_BUILD_PATH)) return ULVO_JACK_HOST_BUILD_PATH;
#endif
    return {};
}

} // namespace

std::vector<std::string> ListDriverServers() {
    std::vector<std::string> servers;
    const std::string suffix = "_" + std::to_string(getuid()) + "_0";
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) return servers;
    while (dirent* e = readdir(dir)) {
        // The server's socket is "jack_<server>_<uid>_0".
        const std::string name = e->d_name;
        if (name.rfind("jack_", 0) != 0 || name.size() <= 5 + suffix.size()) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        servers.push_back(name.substr(5, name.size() - 5 - suffix.size()));
    }
    closedir(dir);
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

MultichannelDriver::~MultichannelDriver() {
    close();
}

bool MultichannelDriver::lost() const {
    return lost_.load(std::memory_order_acquire) || (link_ != nullptr && link_->lost.load(std::memory_order_acquire));
}

bool MultichannelDriver::open(const std::string& server, std::string* error) {
    close();
    const std::string host = HostPath();
    if (host.empty()) {
        if (error) *error = "ulvo-jack-host not found";
        return false;
    }
    // Close-on-exec, so that no other child process inherits it; the helper gets its own copy as descriptor 3 (kept
    // away from 3 here, where dup2 would not clear the flag).
    memFd_ = memfd_create("ulvo-jack-link", MFD_CLOEXEC);
    if (memFd_ >= 0 && memFd_ <= 3) {
        const int moved = fcntl(memFd_, F_DUPFD_CLOEXEC, 10);
        ::close(memFd_);
        memFd_ = moved;
    }
    if (memFd_ < 0 || ftruncate(memFd_, sizeof(JackHostLink)) != 0) {
        if (error) *error = "no shared memory";
        close();
        return false;
    }
    void* mem = mmap(nullptr, sizeof(JackHostLink), PROT_READ | PROT_WRITE, MAP_SHARED, memFd_, 0);
    if (mem == MAP_FAILED) {
        if (error) *error = "no shared memory";
        close();
        return false;
    }
    link_ = new (mem) JackHostLink();
    for (sem_t* sem : {&link_->ready, &link_->commandPosted, &link_->commandDone, &link_->cycle, &link_->cycleDone})
        sem_init(sem, 1, 0);
    lost_ = false;
    exited_ = false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, memFd_, 3);
    const char* argv[] = {host.c_str(), server.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, host.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        if (error) *error = "cannot start ulvo-jack-host";
        close();
        return false;
    }
    // The helper answers within milliseconds; one that ends without answering is not waited for.
    bool ready = false;
    for (int waited = 0; waited < 5000 && !ready && !exited_; waited += 10) {
        ready = WaitFor(&link_->ready, 10);
        if (!ready) reap(false);
    }
    if (!ready || link_->state.load() != 1) {
        if (error) *error = "server '" + server + "' is not running";
        close();
        return false;
    }
    serverName_ = server;
    clientName_ = link_->clientName;
    inputCount_ = link_->inputs;
    outputCount_ = link_->outputs;
    sampleRate_ = link_->sampleRate;
    bufferSize_ = link_->bufferSize;
    if (bufferSize_ <= 0 || bufferSize_ > kJackHostMaxFrames) {
        if (error) *error = "server reports no usable buffer size";
        close();
        return false;
    }
    return true;
}

bool MultichannelDriver::command(int32_t code, int timeoutMs) {
    if (link_ == nullptr || exited_) return false;
    link_->command.store(code);
    sem_post(&link_->commandPosted);
    return WaitFor(&link_->commandDone, timeoutMs) && link_->commandResult.load() == 1;
}

bool MultichannelDriver::start(ProcessFn process, void* user, std::string* error) {
    if (link_ == nullptr) {
        if (error) *error = "not open";
        return false;
    }
    if (running_) return true;
    if (lost()) {
        if (error) *error = "server went away";
        return false;
    }
    process_ = process;
    user_ = user;
    // The driver thread listens before the first cycle can arrive.
    quitCycles_ = false;
    cycleThread_ = std::thread([this] { cycleLoop(); });
    if (!command(JackHostStart, 5000)) {
        quitCycles_ = true;
        cycleThread_.join();
        if (error) *error = "cannot activate the client";
        return false;
    }
    running_ = true;
    return true;
}

void MultichannelDriver::cycleLoop() {
    uint64_t answered = link_->doneSeq.load();
    while (!quitCycles_.load(std::memory_order_acquire)) {
        if (!WaitFor(&link_->cycle, 50)) {
            reap(false);
            continue;
        }
        if (link_->lost.load(std::memory_order_acquire)) {
            lost_.store(true, std::memory_order_release);
            continue;
        }
        // Only the newest cycle is answered; a cycle the host gave up on is skipped.
        const uint64_t seq = link_->cycleSeq.load(std::memory_order_acquire);
        if (seq == answered) continue;
        if (process_ != nullptr) process_(user_, link_->frames.load(std::memory_order_acquire));
        answered = seq;
        link_->doneSeq.store(seq, std::memory_order_release);
        sem_post(&link_->cycleDone);
    }
}

void MultichannelDriver::reap(bool wait) {
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    if (waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) {
        exited_ = true;
        lost_.store(true, std::memory_order_release);
    }
}

void MultichannelDriver::stop() {
    if (link_ == nullptr || !running_) return;
    if (!lost()) command(JackHostStop, 2000);
    quitCycles_ = true;
    sem_post(&link_->cycle);
    if (cycleThread_.joinable()) cycleThread_.join();
    running_ = false;
}

void MultichannelDriver::close() {
    stop();
    if (cycleThread_.joinable()) {
        quitCycles_ = true;
        cycleThread_.join();
    }
    if (pid_ > 0) {
        if (!exited_) {
            // A helper that already ended (its server went away) is not waited for: only its exit is collected.
            link_->command.store(JackHostQuit);
            sem_post(&link_->commandPosted);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!exited_ && std::chrono::steady_clock::now() < until) {
                reap(false);
                if (!exited_) usleep(1000);
            }
            if (!exited_) {
                kill(pid_, SIGKILL);
                reap(true);
            }
        }
        pid_ = -1;
    }
    if (link_ != nullptr) {
        for (sem_t* s : {&link_->ready, &link_->commandPosted, &link_->commandDone, &link_->cycle, &link_->cycleDone})
            sem_destroy(s);
        link_->~JackHostLink();
        munmap(link_, sizeof(JackHostLink));
        link_ = nullptr;
    }
    if (memFd_ >= 0) {
        ::close(memFd_);
        memFd_ = -1;
    }
    running_ = false;
    inputCount_ = outputCount_ = bufferSize_ = 0;
    sampleRate_ = 0.0;
    clientName_.clear();
    serverName_.clear();
}

void MultichannelDriver::cycleStatistics(uint64_t* cycles, double* totalMicros) const {
    const uint64_t n = link_ != nullptr ? link_->answeredCycles.load(std::memory_order_acquire) : 0;
    const uint64_t ns = link_ != nullptr ? link_->roundTripNs.load(std::memory_order_relaxed) : 0;
    if (cycles) *cycles = n;
    if (totalMicros) *totalMicros = static_cast<double>(ns) / 1000.0;
}

float* MultichannelDriver::outputBuffer(int channel, uint32_t) {
    if (link_ == nullptr || channel < 0 || channel >= outputCount_) return nullptr;
    return link_->outputPlane(channel);
}

const float* MultichannelDriver::inputBuffer(int channel, uint32_t) {
    if (link_ == nullptr || channel < 0 || channel >= inputCount_) return nullptr;
    return link_->inputPlane(channel);
}

} // namespace audio::core
