#include "audio/core/multichannel_driver.h"

#include "audio/core/jack_host_link.h"
#include "platform/build_paths.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "platform/time_slice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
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
    // Posted already (a cycle that came while the last one was served): no clock to read, no sleep.
    if (sem_trywait(sem) == 0) return true;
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

// True when something listens on the server's socket. A server that died leaves the file behind, and connecting to
// it is refused at once.
bool ServerAnswers(const std::string& socketPath) {
    sockaddr_un addr{};
    if (socketPath.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    // A full backlog (EAGAIN) still means a live server.
    const bool alive = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return alive;
}

// Starts the helpers. A helper is ended by the kernel as soon as the program is gone (killed, crashed), so that none
// outlives it holding a server's client or the output of whoever started the program. That signal is tied to the
// thread that started the helper, not to the process, and servers are opened on threads that end right after: every
// helper is therefore started by this one thread, which lives as long as the program.
class HelperLauncher {
public:
    static HelperLauncher& Instance() {
        static std::mutex made;
        // Never destroyed: the thread may still wait on it while the process ends. A copy of the process made by
        // fork has none of the threads: it gets a launcher of its own.
        static HelperLauncher* launcher = nullptr;
        std::lock_guard<std::mutex> lock(made);
        if (launcher == nullptr || launcher->owner_ != getpid()) launcher = new HelperLauncher;
        return *launcher;
    }

    // The helper's process id, or -1 with errno's reason in *error.
    pid_t start(const std::string& path, const std::string& server, int memFd, int* error) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_) {
            *error = EAGAIN;
            return -1;
        }
        Request request{path.c_str(), server.c_str(), memFd};
        wait_.wait(lock, [&] { return pending_ == nullptr; });
        pending_ = &request;
        wake_.notify_all();
        wait_.wait(lock, [&] { return request.done; });
        *error = request.error;
        return request.pid;
    }

private:
    struct Request {
        const char* path;
        const char* server;
        int memFd;
        pid_t pid = -1;
        int error = 0;
        bool done = false;
    };

    HelperLauncher() {
        // Signals meant for the program are never taken on this thread.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread([this] { serve(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void serve() {
        pthread_setname_np(pthread_self(), "jack-launch");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return pending_ != nullptr; });
            Request& request = *pending_;
            request.pid = launch(request, &request.error);
            request.done = true;
            pending_ = nullptr;
            wait_.notify_all();
        }
    }

    // Between fork and exec only calls that are safe in a child of a threaded process.
    static pid_t launch(const Request& request, int* error) {
        const pid_t parent = getpid();
        const char* argv[] = {request.path, request.server, nullptr};
        const pid_t pid = fork();
        if (pid < 0) {
            *error = errno;
            return -1;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The program may have ended before the line above: then the signal never comes.
            if (getppid() != parent) _exit(127);
            // A session of its own. The kernel shares the processors out fairly between sessions first and between
            // a session's threads second; in the program's session the cycle thread would be one thread among the
            // decoders, the analysis and the window (and whatever else shares the session), and without real-time
            // scheduling it would wait behind them on a busy machine and finish the server's cycles late. Alone in
            // its session it wakes ahead of them. It still ends with the program (the signal above).
            setsid();
            // The shared memory becomes descriptor 3 (the duplicate is not closed on exec).
            if (dup2(request.memFd, 3) != 3) _exit(127);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(request.path, const_cast<char**>(argv), environ);
            _exit(127);
        }
        return pid;
    }

    std::mutex mutex_;
    std::condition_variable wake_, wait_;
    Request* pending_ = nullptr;
    bool running_ = false;
    const pid_t owner_ = getpid();
};

struct LossTotals {
    std::atomic<uint64_t> captureFrames{0}, captureEvents{0}, playbackFrames{0}, playbackEvents{0}, serverXruns{0};
};
LossTotals gTotals;

} // namespace

MultichannelDriver::Losses TotalDriverLosses() {
    MultichannelDriver::Losses l;
    l.captureFrames = gTotals.captureFrames.load();
    l.captureEvents = gTotals.captureEvents.load();
    l.playbackFrames = gTotals.playbackFrames.load();
    l.playbackEvents = gTotals.playbackEvents.load();
    l.serverXruns = gTotals.serverXruns.load();
    return l;
}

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
        if (!ServerAnswers("/dev/shm/" + name)) continue;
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
    linkBytes_ = sizeof(JackHostLink);
    // The new memory is zero already; only the parts the rings use get touched (at start), not all of the planes.
    link_ = new (mem) JackHostLink;
    for (sem_t* sem : {&link_->ready, &link_->commandPosted, &link_->commandDone, &link_->cycle})
        sem_init(sem, 1, 0);
    lost_ = false;
    exited_ = false;

    int startError = 0;
    pid_ = HelperLauncher::Instance().start(host, server, memFd_, &startError);
    if (pid_ < 0) {
        pid_ = -1;
        if (error) *error = "cannot start ulvo-jack-host";
        close();
        return false;
    }
    // One that ends without answering is not waited for.
    bool ready = false;
    for (int waited = 0; waited < answerLimitMs_ && !ready && !exited_ && !givenUp(); waited += 10) {
        ready = WaitFor(&link_->ready, 10);
        if (!ready) reap(false);
    }
    if (!ready || link_->state.load() != 1) {
        if (error) *error = "server '" + server + "' is not running";
        close();
        return false;
    }
    // The host made the memory large enough for the server's ports.
    const size_t bytes = JackHostLinkBytes(link_->inputs, link_->outputs);
    struct stat info {};
    void* grown = fstat(memFd_, &info) == 0 && static_cast<size_t>(info.st_size) >= bytes
                      ? mremap(link_, linkBytes_, bytes, MREMAP_MAYMOVE)
                      : MAP_FAILED;
    if (grown == MAP_FAILED) {
        if (error) *error = "no shared memory";
        close();
        return false;
    }
    link_ = static_cast<JackHostLink*>(grown);
    linkBytes_ = bytes;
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
    for (int waited = 0; waited < timeoutMs && !givenUp(); waited += 10)
        if (WaitFor(&link_->commandDone, std::min(10, timeoutMs - waited))) return link_->commandResult.load() == 1;
    return false;
}

void MultichannelDriver::layOutRings() {
    const int p = std::max(1, bufferSize_);
    // Inputs: at least eight periods and about 170 ms; outputs rendered two periods ahead, at least 256 frames.
    ringSlots_ = std::max(8, (8192 + p - 1) / p);
    ringSlots_ = std::max(1, std::min({ringSlots_, kJackMaxSlots, kJackRingFrames / p}));
    int ahead = std::max(2 * p, 256);
    if (const char* env = std::getenv("ULVO_JACK_AHEAD_PERIODS"); env != nullptr && std::atoi(env) > 0)
        ahead = std::atoi(env) * p;
    // The playback ring holds the largest lead the output may grow to; its size stays fixed while the helper runs.
    const int lead = std::min(ahead, kJackRingFrames - 2 * p);
    aheadFrames_.store(lead);
    maxAheadFrames_ = std::min(std::max(lead, kMaxOutputLeadFrames), kJackRingFrames - 2 * p);
    playFrames_ = std::min(maxAheadFrames_ + 2 * p, kJackRingFrames);
    link_->ringSlots = ringSlots_;
    link_->slotFrames = p;
    link_->playFrames = playFrames_;
    link_->aheadFrames = lead;
    link_->captureWrite.store(0);
    link_->captureRead.store(0);
    link_->playRead.store(0);
    for (int i = 0; i < ringSlots_; ++i) {
        link_->slots[i].frames.store(0);
        link_->slots[i].droppedBefore.store(0);
    }
    // Everything the driver thread and the helper touch is faulted in now (and locked where the limit allows):
    // the first pass over a page must not happen inside a cycle. The output starts with its lead of silence.
    const size_t captureBytes = static_cast<size_t>(ringSlots_) * p * sizeof(float);
    for (int c = 0; c < inputCount_; ++c) {
        float* plane = link_->captureFrame(c, 0);
        std::memset(plane, 0, captureBytes);
        mlock(plane, captureBytes);
    }
    for (int c = 0; c < outputCount_; ++c) {
        float* plane = link_->playPlane(c);
        std::memset(plane, 0, static_cast<size_t>(playFrames_) * sizeof(float));
        mlock(plane, static_cast<size_t>(playFrames_) * sizeof(float));
    }
    mlock(link_, sizeof(JackHostLink));
    outScratch_.assign(static_cast<size_t>(std::max(1, outputCount_)) * p, 0.0f);
    mlock(outScratch_.data(), outScratch_.size() * sizeof(float));
    playWrite_ = static_cast<uint64_t>(lead);
    link_->playWrite.store(playWrite_, std::memory_order_release);
    overflowing_ = false;
    behind_ = false;
    leadToRender_ = 0;
    currentSlot_ = -1;
    baseLead_ = lead;
    missingSeen_ = link_->playbackMissingFrames.load(std::memory_order_relaxed);
    quietFrames_ = 0;
    sinceStep_ = 0;
    quietFactor_ = 1;
    steppedSinceLoss_ = false;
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
    layOutRings();
    // The driver thread listens before the first cycle can arrive.
    quitCycles_ = false;
    while (sem_trywait(&link_->cycle) == 0) {
    }
    cycleThread_ = std::thread([this] { cycleLoop(); });
    const int priority = (link_->clientPriority > 1 ? link_->clientPriority : kJackHostFallbackPriority) - 1;
    std::string why;
    const bool realtime = platform::SetThreadRealtimePriority(cycleThread_.native_handle(), priority, &why);
    // Without it the thread asks for a short slice itself, before its first cycle (see cycleLoop).
    shortSlice_.store(!realtime, std::memory_order_release);
    if (!realtime)
        platform::Log("jack: vlakno cyklu serveru '%s' bez realtime planovani (SCHED_FIFO %d: %s) - bezi s beznou "
                      "prioritou, pri zatizeni stroje hrozi vypadky",
                      serverName_.c_str(), priority, why.c_str());
    if (!command(JackHostStart, answerLimitMs_)) {
        quitCycles_ = true;
        cycleThread_.join();
        if (error) *error = "cannot activate the client";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        quitWatch_ = false;
    }
    watchThread_ = std::thread([this] { watchLoop(); });
    running_ = true;
    return true;
}

void MultichannelDriver::cycleLoop() {
    // Named, so that a profile or /proc tells it from the program's other threads.
    pthread_setname_np(pthread_self(), "ulvo-render-jk");
    while (!quitCycles_.load(std::memory_order_acquire)) {
        if (!WaitFor(&link_->cycle, 50)) {
            reap(false);
            continue;
        }
        if (link_->lost.load(std::memory_order_acquire)) {
            lost_.store(true, std::memory_order_release);
            continue;
        }
        // Without real-time scheduling: a short slice, so that woken by the helper it takes a processor ahead of the
        // threads that run long (the window, the decoders, the rest of the machine) without taking more than its
        // share. Asked here, by the thread itself, once start() knows the real-time request was refused.
        if (shortSlice_.exchange(false, std::memory_order_acq_rel)) platform::AskShortTimeSlice(100);
        if (const int stall = stallPeriods_.exchange(0); stall > 0) {
            // Counted in the server's cycles, not in wall time: a server short of the processor runs its cycles
            // late, and a stall by the clock would then span fewer of them than asked.
            const uint64_t until = link_->hostCycles.load(std::memory_order_acquire) + static_cast<uint64_t>(stall);
            const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (link_->hostCycles.load(std::memory_order_acquire) < until &&
                   !quitCycles_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < cap)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        serve();
    }
}

// Drains every filled capture slot in order; each one, and each run of input lost before it, is rendered.
void MultichannelDriver::serve() {
    for (;;) {
        const uint64_t r = link_->captureRead.load(std::memory_order_relaxed);
        if (r == link_->captureWrite.load(std::memory_order_acquire)) return;
        const JackCaptureSlot& slot = link_->slots[r % static_cast<uint64_t>(ringSlots_)];
        uint64_t missing = slot.droppedBefore.load(std::memory_order_relaxed);
        while (missing > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(missing, bufferSize_));
            render(n, -1);
            missing -= n;
        }
        render(std::min<uint32_t>(slot.frames.load(std::memory_order_relaxed), bufferSize_), static_cast<int64_t>(r));
        link_->captureRead.store(r + 1, std::memory_order_release);
        if (leadToRender_ > 0 && r + 1 == link_->captureWrite.load(std::memory_order_acquire)) topUpLead();
    }
}

// After the lead grew: as much output as it grew by is rendered at once, in blocks without input.
void MultichannelDriver::topUpLead() {
    while (leadToRender_ > 0 && !quitCycles_.load(std::memory_order_relaxed)) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(leadToRender_, bufferSize_));
        leadToRender_ -= n;
        render(n, -1);
    }
}

void MultichannelDriver::render(uint32_t frames, int64_t slot) {
    if (frames == 0) return;
    currentSlot_ = slot;
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    std::fill(outScratch_.begin(), outScratch_.end(), 0.0f);
    if (process_ != nullptr) process_(user_, frames);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    blockNs_.fetch_add(static_cast<uint64_t>((t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec)),
                       std::memory_order_relaxed);
    blocks_.fetch_add(1, std::memory_order_relaxed);
    currentSlot_ = -1;

    // Into the playback ring: what the helper has already passed is dropped (it played silence there and counted
    // it); what would overrun the frames not yet played is counted as well.
    const uint64_t capacity = static_cast<uint64_t>(playFrames_);
    const uint64_t readPos = link_->playRead.load(std::memory_order_acquire);
    const uint64_t missing = link_->playbackMissingFrames.load(std::memory_order_relaxed);
    if (readPos > playWrite_ || missing != missingSeen_) {
        // Output went missing: the lead waits longer before its next step down when a step had come before.
        if (steppedSinceLoss_) quietFactor_ = std::min(quietFactor_ * 2, 32);
        steppedSinceLoss_ = false;
        quietFrames_ = 0;
        missingSeen_ = missing;
    } else {
        quietFrames_ += frames;
    }
    sinceStep_ += frames;
    if (readPos > playWrite_) {
        // Too late: the lead grows (once per dropout) by as much as was missing and a period more.
        if (!behind_) {
            const uint64_t p = static_cast<uint64_t>(bufferSize_);
            const uint64_t late = (readPos - playWrite_ + p - 1) / p * p + p;
            const uint64_t was = static_cast<uint64_t>(aheadFrames_.load(std::memory_order_relaxed));
            const uint64_t grown = std::min<uint64_t>(was + late, static_cast<uint64_t>(maxAheadFrames_));
            aheadFrames_.store(static_cast<int>(grown), std::memory_order_relaxed);
            leadToRender_ += grown - was;
        }
        behind_ = true;
    } else {
        behind_ = false;
    }
    // A step down: `drop` frames of the block are left out, its start crossfaded into the frames after them, so
    // that it still begins where the last block ended and ends where the next one begins.
    const uint64_t drop = leadStep(frames, slot, readPos);
    if (drop > 0) {
        const uint64_t kept = frames - drop;
        const float step = 1.0f / static_cast<float>(kept + 1);
        for (int c = 0; c < outputCount_; ++c) {
            float* block = outScratch_.data() + static_cast<size_t>(c) * bufferSize_;
            for (uint64_t i = 0; i < kept; ++i)
                block[i] += (block[i + drop] - block[i]) * (static_cast<float>(i + 1) * step);
        }
    }
    uint64_t begin = std::max(playWrite_, readPos);
    uint64_t end = playWrite_ + frames - drop;
    if (end > readPos + capacity) {
        const uint64_t limit = readPos + capacity;
        const uint64_t over = end - std::max(limit, playWrite_);
        link_->playbackOverflowFrames.fetch_add(over, std::memory_order_relaxed);
        if (!overflowing_) link_->playbackOverflowEvents.fetch_add(1, std::memory_order_relaxed);
        overflowing_ = true;
        end = std::max(limit, playWrite_);
    } else {
        overflowing_ = false;
    }
    for (uint64_t at = begin; at < end;) {
        const uint64_t index = at % capacity;
        const uint64_t n = std::min(end - at, capacity - index);
        const uint64_t from = at - playWrite_;
        for (int c = 0; c < outputCount_; ++c)
            std::memcpy(link_->playPlane(c) + index, outScratch_.data() + static_cast<size_t>(c) * bufferSize_ + from,
                        n * sizeof(float));
        at += n;
    }
    playWrite_ = end;
    link_->playWrite.store(playWrite_, std::memory_order_release);
}

uint64_t MultichannelDriver::leadStep(uint32_t frames, int64_t slot, uint64_t readPos) {
    const int lead = aheadFrames_.load(std::memory_order_relaxed);
    if (slot < 0 || frames < 2 || lead <= baseLead_ || leadToRender_ > 0 || behind_ || readPos > playWrite_) return 0;
    const double rate = sampleRate_ > 0.0 ? sampleRate_ : 48000.0;
    const double quiet = leadQuietSeconds_.load(std::memory_order_relaxed) * quietFactor_;
    if (static_cast<double>(quietFrames_) < quiet * rate ||
        static_cast<double>(sinceStep_) < leadStepSeconds_.load(std::memory_order_relaxed) * rate)
        return 0;
    // Half the block at most, so that the other half carries the crossfade.
    const uint64_t drop = std::min<uint64_t>(frames / 2, static_cast<uint64_t>(lead - baseLead_));
    aheadFrames_.store(lead - static_cast<int>(drop), std::memory_order_relaxed);
    sinceStep_ = 0;
    steppedSinceLoss_ = true;
    return drop;
}

MultichannelDriver::Losses MultichannelDriver::losses() const {
    Losses l;
    if (link_ == nullptr) return l;
    l.captureFrames = link_->captureDroppedFrames.load(std::memory_order_relaxed);
    l.captureEvents = link_->captureDropEvents.load(std::memory_order_relaxed);
    l.playbackFrames = link_->playbackMissingFrames.load(std::memory_order_relaxed) +
                       link_->playbackOverflowFrames.load(std::memory_order_relaxed);
    l.playbackEvents = link_->playbackMissingEvents.load(std::memory_order_relaxed) +
                       link_->playbackOverflowEvents.load(std::memory_order_relaxed);
    l.serverXruns = link_->serverXruns.load(std::memory_order_relaxed);
    return l;
}

// Reports losses at most once a second, and adds them to the process-wide totals.
void MultichannelDriver::watchLoop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastLine = Clock::now() - std::chrono::seconds(2);
    Losses logged = losses();
    Losses counted = logged;
    int leadLogged = aheadFrames_.load(std::memory_order_relaxed);
    int leadBefore = leadLogged;
    std::unique_lock<std::mutex> lock(watchMutex_);
    for (;;) {
        const bool quit = watchWake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return quitWatch_; });
        const Losses now = losses();
        gTotals.captureFrames += now.captureFrames - counted.captureFrames;
        gTotals.captureEvents += now.captureEvents - counted.captureEvents;
        gTotals.playbackFrames += now.playbackFrames - counted.playbackFrames;
        gTotals.playbackEvents += now.playbackEvents - counted.playbackEvents;
        gTotals.serverXruns += now.serverXruns - counted.serverXruns;
        counted = now;
        const bool changed = now.captureFrames != logged.captureFrames || now.playbackFrames != logged.playbackFrames ||
                             now.serverXruns != logged.serverXruns;
        if (changed && (quit || Clock::now() - lastLine >= std::chrono::seconds(1))) {
            platform::Log("jack: VYPADEK na serveru '%s' - vstup ztratil %llu ramcu (%llu x), vystup %llu ramcu "
                          "(%llu x), xrun serveru %llu x; celkem od otevreni vstup %llu, vystup %llu ramcu",
                          serverName_.c_str(),
                          static_cast<unsigned long long>(now.captureFrames - logged.captureFrames),
                          static_cast<unsigned long long>(now.captureEvents - logged.captureEvents),
                          static_cast<unsigned long long>(now.playbackFrames - logged.playbackFrames),
                          static_cast<unsigned long long>(now.playbackEvents - logged.playbackEvents),
                          static_cast<unsigned long long>(now.serverXruns - logged.serverXruns),
                          static_cast<unsigned long long>(now.captureFrames),
                          static_cast<unsigned long long>(now.playbackFrames));
            logged = now;
            lastLine = Clock::now();
        }
        // Growth is logged at once; a lead coming down once it has stopped moving (it steps down for a while).
        const int lead = aheadFrames_.load(std::memory_order_relaxed);
        if (lead > leadLogged) {
            platform::Log("jack: predstih vystupu na serveru '%s' zvetsen na %d ramcu (%.1f ms) po vypadku",
                          serverName_.c_str(), lead, sampleRate_ > 0.0 ? lead * 1000.0 / sampleRate_ : 0.0);
            leadLogged = lead;
        } else if (lead < leadLogged && lead == leadBefore) {
            platform::Log("jack: predstih vystupu na serveru '%s' zmensen na %d ramcu (%.1f ms) - vystup dlouho bez "
                          "vypadku",
                          serverName_.c_str(), lead, sampleRate_ > 0.0 ? lead * 1000.0 / sampleRate_ : 0.0);
            leadLogged = lead;
        }
        leadBefore = lead;
        if (quit) return;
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
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        quitWatch_ = true;
    }
    watchWake_.notify_all();
    if (watchThread_.joinable()) watchThread_.join();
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
        for (sem_t* s : {&link_->ready, &link_->commandPosted, &link_->commandDone, &link_->cycle})
            sem_destroy(s);
        link_->~JackHostLink();
        munmap(link_, linkBytes_);
        link_ = nullptr;
        linkBytes_ = 0;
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
    if (cycles) *cycles = blocks_.load(std::memory_order_relaxed);
    if (totalMicros) *totalMicros = static_cast<double>(blockNs_.load(std::memory_order_relaxed)) / 1000.0;
}

float* MultichannelDriver::outputBuffer(int channel, uint32_t) {
    if (link_ == nullptr || channel < 0 || channel >= outputCount_) return nullptr;
    return outScratch_.data() + static_cast<size_t>(channel) * bufferSize_;
}

const float* MultichannelDriver::inputBuffer(int channel, uint32_t) {
    if (link_ == nullptr || channel < 0 || channel >= inputCount_ || currentSlot_ < 0) return nullptr;
    return link_->captureFrame(channel, static_cast<uint64_t>(currentSlot_));
}

} // namespace audio::core
