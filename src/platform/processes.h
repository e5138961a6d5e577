#pragma once

#include <string>
#include <vector>

// Starting other programs that run on their own (the skin editor, the FFmpeg
// download script) and the player's own scheduling priority. Any thread;
// nothing here waits for another program.
namespace platform {

// Starts program with the given arguments (program itself is passed as the
// first one) as a process of its own: an argument array, never a shell; its own
// session, standard input from /dev/null, none of the player's other file
// descriptors, the player's environment, and workDir as its current folder
// (empty: the player's). The player keeps no connection to it; a small detached
// thread collects its exit status so it never lingers as a zombie.
// False when it could not be started, with the system's reason in *error.
bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workDir, std::string* error = nullptr);

// Raises the player's main thread a little above normal scheduling (nice -5),
// or puts it back to normal (nice 0). Threads that lowered themselves keep
// their priority. False when the system refuses (raising needs the right to);
// never fatal.
bool SetProcessPriorityRaised(bool raised);

} // namespace platform
