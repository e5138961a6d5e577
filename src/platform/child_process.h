#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <vector>

// A helper program (the external FFmpeg decoder) started with an argument array, never through a shell, whose
// standard output the player reads through a pipe. Standard input is /dev/null, or a channel the player writes into
// (writeInput); standard error goes to the same pipe or to /dev/null. One owner thread at a time, except that one
// other thread may feed the input (writeInput, closeInput) while the owner reads; the cancel flag of the reading
// calls may be set from any thread. Destroying the object kills the program and collects it.
namespace platform {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The size asked for the pipe the program writes into.
    static constexpr int kPipeBytes = 1 << 20;

    // Starts program (an absolute path) with the arguments (program itself is not repeated among them). A program
    // already running is killed first. False with the system's reason in *error when it could not be started (a
    // missing program included).
    // With withInput the program's standard input is a channel that writeInput feeds (closeInput ends it).
    bool start(const std::string& program, const std::vector<std::string>& arguments, bool stderrToPipe,
               std::string* error = nullptr, bool withInput = false);
    bool isRunning() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Hands bytes to the program's standard input, waiting up to timeoutMs for room. Returns the bytes taken, -1 when
    // there was no room within the time, 0 when the program no longer reads (it ended or closed its input; never a
    // signal) or was started without input.
    long writeInput(const void* data, size_t size, int timeoutMs);
    // The program sees the end of its input.
    void closeInput();

    // Reads what the program wrote, waiting up to timeoutMs for the first byte. Returns the bytes read, 0 when the
    // program has closed its output (it ended), -1 when nothing came within the time (or no program runs).
    long read(void* buffer, size_t size, int timeoutMs);

    // All the output until the program ends, byteLimit bytes have come (the program is then left running), timeoutMs
    // have passed or *cancel is set (both kill it).
    std::string readAll(size_t byteLimit, int timeoutMs, const std::atomic<bool>* cancel);

    // Waits up to timeoutMs for the program to end by itself and collects it; false when it still runs.
    bool waitExit(int timeoutMs);
    // The exit status of the program waitExit collected last; -1 when it was ended by a signal or none was collected.
    int exitStatus() const { return exitStatus_; }
    // Kills the program (no graceful end) and closes the pipe. Never waits for it to go: a program that has not
    // ended at once (one stuck in the kernel on a hung mount) is collected by the process's reaper thread.
    void kill();

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    int input_ = -1;
    int exitStatus_ = -1;
};

// Killed programs not collected yet (the reaper still waits for them to go). Any thread.
unsigned ChildrenAwaitingReap();
// Ends the reaper thread at exit: waits up to limitMs for the killed programs still going, then joins the thread
// (which never blocks: it asks without waiting). Returns how many were left uncollected; the system collects them
// when the program ends. A kill after this collects in passing, without a thread. Any thread.
unsigned StopChildReaper(unsigned limitMs);

// The absolute path of an executable file named `name` on the search path (PATH), or empty.
std::string FindOnSearchPath(const std::string& name);
// Whether path names an existing regular file the player may execute.
bool IsExecutableFile(const std::string& path);

} // namespace platform
