#pragma once

// A cache of the files ffmpeg and sox make for tests, shared by the test processes of one suite run. Many cases make
// the same media with the same commands; the first run of a command keeps what it wrote, and a later run of the same
// command, on input files with the same contents, gets copies of those files instead of running the tool again.
//
// The cache is on only while the environment variable ULVO_TEST_MEDIA_CACHE names a folder (made when missing).
// CTest gives every test the folder `test-media-cache` of the build tree, and tests that every test requires empty it
// before the first test of a run starts and after the last one ends, so what one ffmpeg or sox made never reaches a
// later run. Without the variable every command runs exactly as it did without the cache; so it does when the variable
// names a file, which is how a run is made without the cache to compare (a file in the folder's place, and
// `ctest -FA test_media_cache` so that the emptying leaves it there).
//
// Only runs that can be reproduced safely are kept:
// - the command is a single ffmpeg or sox found in PATH, with plain words (quoted or not), no variables,
//   substitutions, globs, pipes, lists or `%` patterns, and with redirections at most to /dev/null (or 2>&1);
// - every word that holds a '/' is an absolute, plain path of a regular file or of a file still to be made, in a
//   folder that exists; no other word names a file in the working folder; no word reads a list of further files (a
//   concat list, a playlist, a cue sheet);
// - the run exits with 0, and in the folders of those paths and in the working folder it created or changed only
//   files its words name (a tool that makes segments or numbered pictures is run every time).
// The key is the tool (its path, size and time), the words with those folders replaced by their order of first
// appearance, and the contents of every file the words named before the run. A hit copies the files (never links
// them: tests damage files in place) beside their places and renames them in. Entries are written into a folder of
// their own and renamed into place whole, so any number of processes may use the cache at once; should a hit fail
// half-way (the cache emptied under it), the command runs as on a miss. Of processes that miss on the same key at
// once, one runs the command while the others wait on a lock file of the key's and then take copies of what it made.
//
// Threads: any; nothing is kept in the process. Failures of the cache itself are never reported: the command then
// simply runs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr const char* kMediaCacheVariable = "ULVO_TEST_MEDIA_CACHE";

// The words the shell would pass to the program of commandLine when it is a plain command as described above, without
// its redirections to /dev/null; nullopt when it is anything else.
std::optional<std::vector<std::string>> PlainCommandWords(const std::string& commandLine);

// Runs the ffmpeg or sox command whose words are given through the cache: the exit status of the run the cache holds
// (0), else whatever run() returns, run() being the caller's way of running exactly that command (an exit status, -1
// when it could not run). Commands the cache cannot hold, and every command while the cache is off, just call run().
int RunThroughMediaCache(const std::vector<std::string>& words, const std::function<int()>& run);

} // namespace testsupport
