/*
 * Runs another program with its output on a pipe and, on request, its input on a socket, and lets
 * the caller read, write and wait with time limits. One ChildProcess holds one program at a time:
 * start ends the previous one, waitExit collects the exit status, and kill ends the program
 * without waiting for it. A killed program that cannot be collected at once goes to the shared
 * Reaper, whose thread asks again until it is gone. StopChildReaper ends that thread; programs
 * killed later are no longer taken over.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// Collects killed programs that did not go at once, so that no caller waits for one. Its thread asks without
// waiting, every few milliseconds while it has programs, and sleeps otherwise. Created on first use and never
// destroyed (a ChildProcess may be destroyed during the program's static destruction); StopChildReaper ends its
// thread.
class Reaper {
public:
    // False after the reaper was stopped: the caller leaves the program to the system.
    bool add(pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return false;
        pending_.push_back(pid);
        // The thread starts with the first program. It blocks on the mutex until this call
        // releases it, and so finds the list filled.
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // Taken back, since without a thread nobody would collect it and pending() would
                // count it forever.
                pending_.pop_back();
                return false;
            }
        }
        wake_.notify_all();
        return true;
    }

    unsigned pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<unsigned>(pending_.size());
    }

    unsigned stop(unsigned limitMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives the thread up to limitMs to empty the list; what remains afterwards is only
        // counted and returned.
        drained_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return pending_.empty(); });
        stopped_ = true;
        wake_.notify_all();
        const unsigned left = static_cast<unsigned>(pending_.size());
        // Released before the join: run needs the mutex to wake up, see stopped_ and return.
        lock.unlock();
        if (thread_.joinable()) thread_.join();
        return left;
    }

private:
    void run() {
        // The mutex is held except during the waits. That is short, because waitpid with WNOHANG
        // does not block.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_) {
            if (pending_.empty()) {
                wake_.wait(lock, [this] { return stopped_ || !pending_.empty(); });
                continue;
            }
            for (size_t i = 0; i < pending_.size();) {
                int status = 0;
                const pid_t r = waitpid(pending_[i], &status, WNOHANG);
                // ECHILD means there is no such child left to collect, so the entry goes too. Any
                // other outcome keeps it for the next round.
                if (r == pending_[i] || (r < 0 && errno == ECHILD)) {
                    // The last entry fills the gap, so i stays where it is to check the moved one.
                    pending_[i] = pending_.back();
                    pending_.pop_back();
                } else {
                    ++i;
                }
            }
            // An empty list wakes stop(). Otherwise the next round follows in 10 ms; a program
            // added meanwhile does not shorten that wait, as only stopped_ ends it.
            if (pending_.empty())
                drained_.notify_all();
            else
                wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopped_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::vector<pid_t> pending_;
    std::thread thread_;
    bool stopped_ = false;
};

Reaper& TheReaper() {
    static Reaper* reaper = new Reaper(); // deliberately never destroyed, see Reaper
    return *reaper;
}

} // namespace

unsigned ChildrenAwaitingReap() {
    return TheReaper().pending();
}

unsigned StopChildReaper(unsigned limitMs) {
    return TheReaper().stop(limitMs);
}

ChildProcess::~ChildProcess() {
    kill();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments, bool stderrToPipe,
                         std::string* error, bool withInput) {
    kill();
    exitStatus_ = -1;
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; an inherited write
    // end would hold back the end of output. The copies made by dup2 below do not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // Room for the program to run ahead of its reader. The system may hold a user's pipes to less (its pipe limits):
    // the pipe then keeps the size it was given.
    fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    // The input is a socket pair rather than a pipe: a write to a program that has gone then fails with EPIPE
    // (MSG_NOSIGNAL) instead of raising SIGPIPE in the player.
    int in[2] = {-1, -1};
    if (withInput && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        if (error) *error = std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    std::vector<std::string> argvStore;
    argvStore.reserve(arguments.size() + 1);
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once argvStore is complete, because a later insertion could move the
    // strings.
    std::vector<char*> argv;
    for (std::string& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput)
        posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (stderrToPipe)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or read would never see the end of output after
    // the program exits.
    close(fds[1]);
    if (withInput) {
        close(in[1]);
        // The socket works in both directions, but only writing to the program is wanted.
        shutdown(in[0], SHUT_RD);
    }
    if (rc != 0) {
        close(fds[0]);
        if (withInput) close(in[0]);
        // posix_spawn returns its error number, so errno is not consulted here.
        if (error) *error = std::strerror(rc);
        return false;
    }
    pid_ = pid;
    pipe_ = fds[0];
    input_ = withInput ? in[0] : -1;
    return true;
}

// Returns the bytes accepted, which may be fewer than size; -1 when nothing could be sent yet and
// a retry makes sense; 0 when there is no input, nothing to send, or the connection failed.
long ChildProcess::writeInput(const void* data, size_t size, int timeoutMs) {
    if (input_ < 0) return 0;
    if (size == 0) return 0;
    pollfd p{input_, POLLOUT, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready == 0) return -1;
    if (ready < 0) return errno == EINTR ? -1 : 0;
    for (;;) {
        // Being writable promises only some room. Without MSG_DONTWAIT a large block could wait
        // past timeoutMs for the program to read.
        const ssize_t sent = ::send(input_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) return static_cast<long>(sent);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
        return 0;
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

// Returns the bytes read, 0 at the end of output or on a read error, and -1 when nothing came in
// time or no pipe is open.
long ChildProcess::read(void* buffer, size_t size, int timeoutMs) {
    if (pipe_ < 0) return -1;
    pollfd p{pipe_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) return -1;
    for (;;) {
        const ssize_t got = ::read(pipe_, buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return 0;
    }
}

std::string ChildProcess::readAll(size_t byteLimit, int timeoutMs, const std::atomic<bool>* cancel) {
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    char buffer[4096];
    for (;;) {
        if (cancel != nullptr && cancel->load()) {
            kill();
            break;
        }
        // Waits in slices of 20 ms, so that a cancel and the overall time limit are noticed even
        // while the program is silent.
        const long got = read(buffer, sizeof buffer, 20);
        if (got == 0) break; // the program closed its output
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            // Tested after appending, so the text may exceed the limit by up to 4095 bytes. The
            // program is not killed here and stays held by the object.
            if (text.size() >= byteLimit) break;
        }
        // Counts from the start of the call, so a program that keeps writing is ended as well; the
        // text read so far is still returned.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            kill();
            break;
        }
    }
    return text;
}

bool ChildProcess::waitExit(int timeoutMs) {
    if (pid_ <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            // -1 also stands for a program ended by a signal or one whose status could not be
            // obtained.
            exitStatus_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            // Output still in the pipe is lost here, so it has to be read before waiting for the
            // exit.
            if (pipe_ >= 0) close(pipe_);
            pipe_ = -1;
            closeInput();
            return true;
        }
        // Checked after waitpid, so a timeout of 0 still asks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::kill() {
    // The guard matters: the system's kill takes 0 as the whole process group and -1 as every
    // process it may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Usually gone at once; else the reaper collects it (after a stopped reaper, the system does at exit).
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        // Zero means the program has not ended yet; after an error there is nothing left to
        // collect.
        if (r == 0) (void)TheReaper().add(pid_);
        pid_ = -1;
    }
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    closeInput();
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Folders can carry the execute permission too, hence the test for a regular file.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindOnSearchPath(const std::string& name) {
    const char* env = std::getenv("PATH");
    // The default applies only when PATH is unset; a PATH that is set but empty finds nothing.
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        const std::string dir = path.substr(start, colon - start);
        start = colon + 1;
        if (dir.empty() || dir[0] != '/') continue; // relative entries depend on the current folder
        const std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

} // namespace platform
