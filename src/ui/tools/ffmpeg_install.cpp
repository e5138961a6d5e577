/*
 * Runs the installation script and two short FFmpeg lookups on detached threads and draws the
 * window that reports on the script. A thread and the UI share ownership of a record, so either
 * may let go of it first. The thread fills in the texts and stores the state or done flag last
 * with release ordering; a reader that sees the flag with acquire ordering also sees the texts.
 * The last run is kept for the life of the process, so closing the window loses nothing.
 */
#include "ui/tools/ffmpeg_install.h"

#include "audio/decode/ffmpeg_reader.h"
#include "platform/child_process.h"
#include "platform/log.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/editor_controls.h"
#include "ui/tools/settings_widgets.h"

#include <functional>
#include <imgui.h>
#include <system_error>
#include <thread>
#include <utility>

namespace ui {

namespace {

// The window shows at most this much of the script's output: its end.
constexpr size_t kOutputLimit = 256 * 1024;

// Returned by reference so that StartFfmpegInstall can replace the pointer. No lock guards it,
// which is why only the UI thread may come here.
std::shared_ptr<FfmpegInstallRun>& LastRun() {
    static std::shared_ptr<FfmpegInstallRun> run;
    return run;
}

// Body of the run's thread: collects the output until the script ends, then looks FFmpeg up again.
// Both ways out store the state as their last step.
void RunScript(const std::shared_ptr<FfmpegInstallRun>& run, const std::string& script, const std::string& ffmpegPath) {
    platform::ChildProcess process;
    std::string error;
    if (!process.start("/bin/sh", {script}, true, &error)) {
        platform::Log("ffmpeg: stahovani se nepodarilo spustit (%s)", error.c_str());
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->failure = error;
        }
        run->state.store(FfmpegInstallRun::NotStarted, std::memory_order_release);
        return;
    }
    platform::Log("ffmpeg: spusteno stahovani (get-ffmpeg.sh)");
    char buffer[4096];
    for (;;) {
        // The limited wait lets a silent script bring the loop round to the exit check below.
        const long got = process.read(buffer, sizeof buffer, 250);
        if (got == 0) break; // every writer closed the pipe: the script ended
        // Nothing came: the script may have ended while a program it left behind keeps the pipe open.
        if (got < 0) {
            if (process.waitExit(0)) break;
            continue;
        }
        std::lock_guard<std::mutex> lock(run->mutex);
        run->output.append(buffer, static_cast<size_t>(got));
        if (run->output.size() > kOutputLimit) {
            // Drops the oldest text up to a line end, so the rest begins with a whole line. At 100
            // bytes over the limit the search starts at 100; a newline at 130 removes 131 bytes.
            // Without a newline exactly the surplus of 100 goes.
            const size_t cut = run->output.find('\n', run->output.size() - kOutputLimit);
            run->output.erase(0, cut == std::string::npos ? run->output.size() - kOutputLimit : cut + 1);
        }
    }
    // The script can close its output before it exits, so the status is read only after the exit
    // is confirmed.
    while (!process.waitExit(1000)) {
    }
    const int status = process.exitStatus();
    // The status line of the media options: the FFmpeg the player would use now.
    const std::string version = audio::QueryFfmpegVersion(ffmpegPath, 5000);
    platform::Log("ffmpeg: instalace skoncila (kod %d), %s", status,
                  version.empty() ? "ffmpeg nenalezen" : version.c_str());
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->exitStatus = status;
        run->version = version;
    }
    run->state.store(FfmpegInstallRun::Ended, std::memory_order_release);
}

} // namespace

std::shared_ptr<FfmpegInstallRun> StartFfmpegInstall(const std::string& script, const std::string& ffmpegPath) {
    std::shared_ptr<FfmpegInstallRun>& last = LastRun();
    if (last && last->state.load(std::memory_order_acquire) == FfmpegInstallRun::Running) return last;
    auto run = std::make_shared<FfmpegInstallRun>();
    try {
        // The lambda copies the pointer and both strings, since the detached thread outlives this
        // call and its references.
        std::thread([run, script, ffmpegPath] { RunScript(run, script, ffmpegPath); }).detach();
    } catch (const std::system_error& e) {
        platform::Log("ffmpeg: stahovani se nepodarilo spustit (%s)", e.what());
        // Needs no lock: the thread was not created, and the run has not been handed to anyone
        // yet.
        run->failure = e.what();
        run->state.store(FfmpegInstallRun::NotStarted, std::memory_order_release);
    }
    last = run;
    return run;
}

std::shared_ptr<FfmpegInstallRun> CurrentFfmpegInstall() {
    return LastRun();
}

namespace {

// The text has no mutex, so it may be read only once done is seen set.
std::shared_ptr<FfmpegQuery> AskInBackground(std::function<std::string()> question) {
    auto query = std::make_shared<FfmpegQuery>();
    try {
        std::thread([query, question = std::move(question)] {
            query->text = question();
            query->done.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        // With no thread to answer, the query finishes with an empty text, the same result as when
        // nothing is found, so a caller waiting for done does not wait for ever.
        query->done.store(true, std::memory_order_release);
    }
    return query;
}

} // namespace

std::shared_ptr<FfmpegQuery> QueryFfmpegVersionInBackground(const std::string& ffmpegPath) {
    return AskInBackground([ffmpegPath] { return audio::QueryFfmpegVersion(ffmpegPath, 5000); });
}

std::shared_ptr<FfmpegQuery> FindFfmpegInBackground() {
    return AskInBackground([] { return platform::FindOnSearchPath("ffmpeg"); });
}

void DrawFfmpegInstallWindow(AppUiState& ui) {
    if (BeginHostWindow("##ffmpeginstallhost")) DrawFfmpegInstallWindowContent(ui);
    ImGui::End();
}

void DrawFfmpegInstallWindowContent(AppUiState& ui) {
    settings::Heading("Instalace FFmpeg z balíčků systému");
    const std::shared_ptr<FfmpegInstallRun> run = CurrentFfmpegInstall();
    // Height of the button row; passed as a negative child height, it keeps that much free below
    // the output.
    const float reserve = ImGui::GetFrameHeightWithSpacing();
    if (!run) {
        settings::Dimmed("Instalace zatím neběžela.");
    } else {
        const int state = run->state.load(std::memory_order_acquire);
        // Held until the output is drawn, because the thread may append to the string and move its
        // buffer; the thread waits meanwhile.
        std::lock_guard<std::mutex> lock(run->mutex);
        if (state == FfmpegInstallRun::Running) {
            ImGui::TextUnformatted(Translate("Instalace běží…"));
        } else if (state == FfmpegInstallRun::NotStarted) {
            ImGui::TextWrapped(Translate("Skript se nepodařilo spustit: %s"), run->failure.c_str());
        } else {
            if (run->exitStatus == 0)
                ImGui::TextUnformatted(Translate("Instalace skončila."));
            else
                ImGui::Text(Translate("Instalace skončila chybou (kód %d)."), run->exitStatus);
            if (run->version.empty())
                settings::Dimmed("FFmpeg se nenašel.");
            else
                ImGui::TextWrapped("%s %s", Translate("Nalezen:"), run->version.c_str());
        }
        if (ImGui::BeginChild("##ffmpegoutput", ImVec2(0.0f, -reserve), true, ImGuiWindowFlags_HorizontalScrollbar)) {
            // Measured before the text is submitted, so new output is followed only if the view
            // was already at the end; a user who scrolled up stays there.
            const bool atEnd = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
            // Passing begin and end avoids format handling, so a percent sign in the script's
            // output is shown as it is.
            ImGui::TextUnformatted(run->output.data(), run->output.data() + run->output.size());
            if (state == FfmpegInstallRun::Running && atEnd) ImGui::SetScrollHereY(1.0f);
        }
        ImGui::EndChild();
    }
    const bool close = ImGui::Button(Translate("Zavřít"));
    ProbeItem("close");
    if (close) ui.ffmpegInstallWindowOpen = false;
}

} // namespace ui
