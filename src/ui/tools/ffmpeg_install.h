#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

struct AppUiState;

// Installing FFmpeg from the media options ("stáhnout..."): the shell script beside the program runs on a thread of
// its own, what it writes is collected as it comes and shown in the installation window, and when it has ended the
// FFmpeg the player would use is looked up again and its version read. The lookup of "najít" and the version query of
// "zkusit" run on threads of their own too, so the window never waits for the file system or a program.
//
// Threads: the runs' threads write only their own records (texts under the record's mutex, the state last, with
// release ordering); everything else runs on the UI thread.
namespace ui {

struct FfmpegInstallRun {
    enum State : int { Running = 0, Ended = 1, NotStarted = 2 };
    std::atomic<int> state{Running};
    mutable std::mutex mutex;
    std::string output;  // what the script wrote so far (standard output and error together)
    std::string failure; // NotStarted: the system's reason
    int exitStatus = -1; // Ended: the script's exit status, -1 when it was killed
    std::string version; // Ended: the first line of "ffmpeg -version" of the FFmpeg found then; empty when none
};

// Starts the script (run by /bin/sh) unless a run is still going; ffmpegPath is the path set in the options (empty:
// the one on the search path), looked at again when the script has ended. Returns the run, new or still going.
std::shared_ptr<FfmpegInstallRun> StartFfmpegInstall(const std::string& script, const std::string& ffmpegPath);
// The last run started in this process, or null.
std::shared_ptr<FfmpegInstallRun> CurrentFfmpegInstall();

// A question about FFmpeg answered on a thread of its own: done is set (release) after text.
struct FfmpegQuery {
    std::atomic<bool> done{false};
    std::string text;
};
// "zkusit": the first line of "ffmpeg -version" of the path (empty: the one in use), empty when it does not run.
std::shared_ptr<FfmpegQuery> QueryFfmpegVersionInBackground(const std::string& ffmpegPath);
// "najít": the path of ffmpeg on the search path, empty when there is none.
std::shared_ptr<FfmpegQuery> FindFfmpegInBackground();

// One frame of the installation window: how the run goes or ended, the FFmpeg found after it, the script's output,
// and "Zavřít" (clears ui.ffmpegInstallWindowOpen; the run goes on).
void DrawFfmpegInstallWindow(AppUiState& ui);
// The window's content inside an ImGui window the caller began (tests read its text this way).
void DrawFfmpegInstallWindowContent(AppUiState& ui);

} // namespace ui
