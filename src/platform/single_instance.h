#pragma once

#include <string>

// One player per user: the first process holds an exclusive lock on
// "ulvo.lock" in $XDG_RUNTIME_DIR (the temporary folder when unset) and
// listens on a local socket (abstract namespace, named after the lock file,
// so a test with its own runtime folder never meets the user's player). A
// second start finds the lock taken and sends "show" over the socket; the
// first one then brings its main window forward. The lock belongs to the
// open file, so the system drops it when its process ends in any way: a
// stale lock of a dead process never blocks a start.
//
// Threads: AcquireSingleInstance and SignalExistingInstance on the UI thread
// at start-up; a small listener thread takes the connections and wakes the
// event pump; TakeShowExistingRequest is safe from any thread.
namespace platform {

// True when this process is the first instance, or when the lock cannot be
// made at all (a start is never refused for a failure of ours). Calling it
// again in the instance that holds the lock answers true.
bool AcquireSingleInstance();

// Tells the running instance to show itself; false when it cannot be reached.
bool SignalExistingInstance();

// True once for each "show" that arrived since the last call.
bool TakeShowExistingRequest();

// The lock file's path (for the log and tests).
std::string SingleInstanceLockPath();

} // namespace platform
