// The media options' "stáhnout...": the button asks the frame body, which runs the installation script shipped beside
// the program with stand-ins for pkexec and apt-get on the search path; what the script writes reaches the
// installation window, and when it has ended the options' status line shows the FFmpeg found then.

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "audio/engine/player.h"
#include "platform/build_paths.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/settings_harness.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/ffmpeg_install.h"
#include "ui/tools/frame_text.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_window.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

#ifdef ULVO_BINARY

void WriteProgram(const std::filesystem::path& path, const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

struct InstallCase {
    const char* name;
    bool pkexec;                     // a pkexec stand-in is on the path
    int aptStatus;                   // how the apt-get stand-in ends
    bool installs;                   // apt-get leaves an ffmpeg on the path
    std::vector<std::string> window; // lines the installation window must show
    std::string status;              // the options' status line afterwards ("" = none)
};

TEST(FfmpegInstall, TheButtonRunsTheScriptBesideTheProgramAndTheStatusLineIsReadAgain) {
    const std::string programFolder = std::filesystem::path(ULVO_BINARY).parent_path().string();
    ASSERT_TRUE(std::filesystem::exists(programFolder + "/get-ffmpeg.sh")) << "the build puts the script beside ulvo";
    testsupport::ScopedAppFolders folders;
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";

    const InstallCase cases[] = {
        {"through pkexec",
         true,
         0,
         true,
         {"Systém se zeptá na heslo správce.", "pkexec: /bin/sh -c apt-get update; apt-get install -y ffmpeg",
          "apt-get: update", "apt-get: install -y ffmpeg", "Hotovo: FFmpeg je nainstalovaný.", "Instalace skončila.",
          "Nalezen: ffmpeg version 9.9-standin"},
         "ffmpeg version 9.9-standin"},
        {"apt-get fails",
         true,
         100,
         false,
         {"apt-get: install -y ffmpeg", "Instalace skončila chybou (100).",
          "sudo apt update && sudo apt install ffmpeg", "Instalace skončila chybou (kód 1).", "FFmpeg se nenašel."},
         ""},
        {"without pkexec", // apt-get is not run: nothing gets installed
         false,
         0,
         true,
         {"Program pkexec tu není", "Spusťte v terminálu:  sudo apt install ffmpeg",
          "Instalace skončila chybou (kód 2).", "FFmpeg se nenašel."},
         ""},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir bin("ulvo-standins");
        WriteProgram(bin / "id", "echo 1000\n");
        if (c.pkexec) WriteProgram(bin / "pkexec", "echo \"pkexec: $*\"\nexec \"$@\"\n");
        std::string apt = "echo \"apt-get: $*\"\n";
        if (c.installs)
            apt += "printf '#!/bin/sh\\necho \"ffmpeg version 9.9-standin\"\\n' > \"" + (bin / "ffmpeg").string() +
                   "\"\n/bin/chmod 755 \"" + (bin / "ffmpeg").string() + "\"\n";
        apt += "exit " + std::to_string(c.aptStatus) + "\n";
        WriteProgram(bin / "apt-get", apt);
        setenv("PATH", bin.str().c_str(), 1);

        ui::ResetSettingsWindowState();
        Player player;
        AppUiState ui;
        settingstest::SectionHarness h([&] { ui::settings::DrawPlaybackSection(player, ui); });
        h.click({"stáhnout..."}, {"Cesta k ffmpeg"});
        ASSERT_TRUE(ui.runFfmpegDownloadRequested);
        platform::GuiWindow mainWindow; // never created: no window system is needed
        FrameContext ctx(mainWindow, player, ui);
        TakeFfmpegDownloadRequest(ctx, programFolder);
        EXPECT_FALSE(ui.runFfmpegDownloadRequested);
        EXPECT_TRUE(ui.ffmpegInstallWindowOpen);

        auto window = [&] {
            return uitest::FrameText(h.imgui, "##installtext", [&] { ui::DrawFfmpegInstallWindowContent(ui); });
        };
        ASSERT_TRUE(testsupport::WaitFor([&] { return !uitest::Shows(window(), "Instalace běží…"); }, 20000));
        const std::string shown = window();
        for (const std::string& line : c.window)
            EXPECT_TRUE(uitest::Shows(shown, line)) << line << "\n" << shown;

        const std::string options =
            uitest::FrameText(h.imgui, "##optionstext", [&] { ui::settings::DrawPlaybackSection(player, ui); });
        if (c.status.empty())
            EXPECT_FALSE(uitest::Shows(options, "ffmpeg version")) << options;
        else
            EXPECT_TRUE(uitest::Shows(options, c.status)) << options;
        setenv("PATH", savedPath.c_str(), 1);
    }
}

#endif

} // namespace
