#include "platform/file_dialogs.h"
#include "platform/message_box.h"
#include "platform/stop_signals.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// The real chooser (and message box) on the test display: while it is open its
// timer keeps calling the render callback, and a cancel answers nothing.
TEST(GtkFileChooser, KeepsTheWindowsDrawingWhileOpenAndAnswersEmptyWhenCancelled) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display";
    // The chooser keeps its own settings; in a test they stay in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    struct Case {
        const char* name;
        std::function<bool()> run; // true when the dialog answered empty
    } cases[] = {
        {"media", [] { return platform::PickMediaFiles(nullptr).empty(); }},
        {"playlist", [] { return platform::PickPlaylistFile(nullptr).empty(); }},
        {"save", [] { return platform::SavePlaylistFileAs(nullptr, "Set: A/B").empty(); }},
        {"folder", [] { return platform::PickFolder(nullptr).empty(); }},
        {"program", [] { return platform::PickProgramFile(nullptr).empty(); }},
        {"message box",
         [] {
             platform::ShowMessageBox(nullptr, platform::MessageBoxKind::Warning, "VST pluginy", "Nenačteno.");
             return true;
         }},
    };
    for (const Case& c : cases) {
        int ticks = 0;
        platform::SetDialogRenderCallback([&] {
            if (++ticks == 4) platform::CancelOpenFileDialog();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.run()) << c.name;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(ticks, 4) << c.name << ": the dialog ends on the tick that cancels it";
        EXPECT_GE(ms, 3 * 30) << c.name << ": ticks come about every 33 ms, not faster";
    }
    platform::SetDialogRenderCallback(nullptr);
}

// A name typed without its extension is saved with it: an existing file of that full name is asked about before the
// dialog answers it, and "no" keeps the dialog open.
TEST(GtkFileChooser, AsksBeforeANameTypedWithoutExtensionReplacesAFile) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display";
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("ulvo-save-ask-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "show.ulvoplaylist") << "ORIGINAL";
    struct Case {
        const char* typed;
        int answer; // -1: no question expected; 0: "no" (then the dialog is cancelled); 1: "replace"
        std::string expected;
    } cases[] = {
        {"show", 0, ""},
        {"show", 1, (folder / "show.ulvoplaylist").string()},
        {"fresh", -1, (folder / "fresh.ulvoplaylist").string()},
    };
    for (const Case& c : cases) {
        int ticks = 0, accepted = 0, questions = 0;
        platform::SetDialogRenderCallback([&] {
            ++ticks;
            if (accepted == 0 && ticks >= 3 && platform::AcceptSaveDialogForTesting(folder.string(), c.typed))
                ++accepted;
            else if (accepted == 1 && platform::AnswerReplaceQuestionForTesting(c.answer == 1)) {
                ++questions;
                ++accepted;
            } else if (accepted == 2 && c.answer == 0) {
                platform::CancelOpenFileDialog(); // the "no" left it open: only a cancel answers nothing
            }
            if (ticks > 300) platform::CancelOpenFileDialog();
        });
        EXPECT_EQ(platform::SavePlaylistFileAs(nullptr, "Playlist"), c.expected) << c.typed << " " << c.answer;
        EXPECT_EQ(questions, c.answer < 0 ? 0 : 1) << c.typed << " " << c.answer;
        EXPECT_LT(ticks, 300) << c.typed << " " << c.answer;
    }
    platform::SetDialogRenderCallback(nullptr);
    std::ifstream kept(folder / "show.ulvoplaylist");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "ORIGINAL");
    fs::remove_all(folder);
}

// A stop asked by the system while the chooser is open (logout with a dialog left open) ends the chooser as a cancel,
// so that the program gets back to its main loop and ends. In a process of its own: the stop request cannot be
// taken back.
TEST(GtkFileChooser, AStopSignalEndsTheOpenChooser) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display";
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::InstallStopSignalHandlers();
            int ticks = 0;
            platform::SetDialogRenderCallback([&] {
                if (++ticks == 3) raise(SIGTERM);
                if (ticks > 60) std::_Exit(3); // still open two seconds after the signal
            });
            const bool empty = platform::PickMediaFiles(nullptr).empty();
            // Ended on the tick after the signal (or soon after), never left open until someone answers it.
            std::_Exit(empty && ticks >= 3 && ticks <= 20 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
