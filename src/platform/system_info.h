#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Small readings of the process and the system for the interface.
namespace platform {

// Free bytes for this user on the volume of folder, else of its parent folder
// (asked once, no further up); false (bytes 0) when neither can be asked or
// folder is empty.
// Waits as long as the file system does: never on the interface thread
// (FreeSpaceWatch asks for it); an answer that took 500 ms or more is logged.
bool GetFreeDiskSpace(const std::string& folder, uint64_t& bytes);

// The free space of a folder's volume, asked on a thread of its own, so that a
// mount that stopped answering never holds the caller: poll answers at once
// with the last answer that came. At most one question is out at a time; one
// that hangs is left to itself (it shares only its own record) and no other is
// asked until it returns. Any one thread at a time.
class FreeSpaceWatch {
public:
    FreeSpaceWatch();
    ~FreeSpaceWatch();
    FreeSpaceWatch(const FreeSpaceWatch&) = delete;
    FreeSpaceWatch& operator=(const FreeSpaceWatch&) = delete;

    // The last answer for folder: false while none came for it (or the volume
    // could not be asked). Asks again when the last question about it is older
    // than refreshMs or was about another folder, unless one is still out.
    bool poll(const std::string& folder, uint64_t& bytes, int64_t refreshMs = 2000);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Replaces GetFreeDiskSpace in FreeSpaceWatch's questions (tests: a volume
// that does not answer); null restores it.
using FreeSpaceFunction = bool (*)(const std::string& folder, uint64_t& bytes);
void SetFreeSpaceFunctionForTesting(FreeSpaceFunction function);

// The folder of the running executable (from /proc/self/exe): the path up to,
// without, its last slash ("" for a program in /, so that folder + "/velloq"
// still names the file beside it); "." when the path cannot be read or is too
// long, so that callers look in the current folder rather than in /.
std::string ExecutableFolder();
// The folder part of an executable's path as ExecutableFolder gives it: the
// path up to its last slash, the whole path when it has none.
std::string ExecutableFolderOf(const std::string& path);

// The executable's last-write time in local time as "day. month. HH:MM" (no
// leading zeros for day and month, no year), empty on failure.
std::string BuildDateText();
// The same text for the last-write time of any file (empty when it cannot be
// read or its path has 1024 characters or more).
std::string FileDateText(const std::string& path);

} // namespace platform
