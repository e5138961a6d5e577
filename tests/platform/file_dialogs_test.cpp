/*
 * Checks what the dialog functions ask for and what they make of the answer, with no chooser on
 * screen. The InjectedDialog fixture installs a backend that stores the request in last and
 * returns answer; a test sets answer, calls a pick or save function, then looks at the result and
 * at last. The name helpers and the render tick are called directly. One test leaves the backend
 * alone and runs it in a child process that has no usable display.
 */
#include "platform/file_dialogs.h"
#include "platform/files.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using platform::FileDialogKind;
using platform::FileDialogRequest;

// Answers every dialog with the given paths and remembers the last request.
class InjectedDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // The backend captures this, so TearDown has to take it out before the fixture is
        // destroyed.
        platform::SetFileDialogBackendForTesting([this](const FileDialogRequest& request) {
            last = request;
            ++shown;
            return answer;
        });
    }
    void TearDown() override {
        platform::SetFileDialogBackendForTesting(nullptr);
        platform::SetDialogRenderCallback(nullptr);
    }

    // Returned by every dialog until a test changes it; left empty, it plays a cancelled dialog.
    std::vector<std::string> answer;
    FileDialogRequest last;
    int shown = 0;
};

TEST(MakeDefaultFileName, ReplacesWhatNoFileNameMayHoldAndCutsLongNames) {
    // 300 letters of two bytes make 600 bytes. The expected cut keeps 259 letters, which is 518
    // bytes.
    const std::string longCzech = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "\xC4\x8D"; // č, two bytes each
        return s;
    }();
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"", ""},
        {"Set: A/B", "Set_ A_B"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"Večer - sál 1", "Večer - sál 1"},
        {std::string(300, 'x'), std::string(259, 'x')},
        // 259 characters, not 259 bytes, and never half a character.
        {longCzech, longCzech.substr(0, 259 * 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MakeDefaultFileName(c.name), c.expected) << c.name.substr(0, 40);
}

// A name that already has an extension keeps it even if it is a different one, and an empty path
// stays empty, so a cancelled dialog does not turn into a bare extension.
TEST(ApplyDefaultExtension, AddsTheExtensionOnlyToANameWithout) {
    struct Case {
        const char *path, *expected;
    } cases[] = {
        {"/home/u/Set", "/home/u/Set.ulvoplaylist"},
        {"/home/u/Set.json", "/home/u/Set.json"},
        {"/home/u.old/Set", "/home/u.old/Set.ulvoplaylist"}, // a dot in a folder name does not count
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ApplyDefaultExtension(c.path, "ulvoplaylist"), c.expected) << c.path;
}

TEST_F(InjectedDialog, MediaDialogAllowsSeveralFilesAndListsEveryPlayableAndPictureType) {
    answer = {"/m/b.mp3", "/m/A.wav", "/m/sub"};
    EXPECT_EQ(platform::PickMediaFiles(nullptr), answer); // in the order the chooser gave them
    EXPECT_EQ(last.kind, FileDialogKind::OpenFiles);
    // Asserted, because the lines below index both filters.
    ASSERT_EQ(last.filters.size(), 2u);
    EXPECT_EQ(last.filters[0].description, "Audio, video a obrazky");
    EXPECT_EQ(last.filters[1], (platform::FileDialogFilter{"Vsechny soubory", "*.*"}));
    // The added semicolons let each pattern be sought as a whole entry; otherwise "*.tif" would
    // also be found inside "*.tiff".
    const std::string patterns = ";" + last.filters[0].patterns + ";";
    for (const std::string& extension : platform::MediaExtensions())
        EXPECT_NE(patterns.find(";*" + extension + ";"), std::string::npos) << extension;
    for (const char* picture : {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif", "*.tif", "*.tiff", "*.webp"})
        EXPECT_NE(patterns.find(std::string(";") + picture + ";"), std::string::npos) << picture;
    EXPECT_EQ(patterns.find(' '), std::string::npos);
}

// For each dialog the first filter holds its own types and the last one matches all files. The
// plugin dialog has two more in between.
TEST_F(InjectedDialog, OpenDialogsAnswerOnePathWithTheirTypeListFirst) {
    struct Case {
        std::function<std::string()> open;
        const char* firstPatterns;
        size_t filterCount;
    } cases[] = {
        {[] { return platform::PickPlaylistFile(nullptr); }, "*.ulvoplaylist;playlist.json", 2},
        {[] { return platform::PickM3uFile(nullptr); }, "*.m3u;*.m3u8", 2},
        {[] { return platform::PickBankFile(nullptr); }, "*.ulvobank;bank.json", 2},
        {[] { return platform::PickSettingsFile(nullptr); }, "*.ulvosettings", 2},
        {[] { return platform::PickPluginFile(nullptr); }, "*.so;*.vst3", 4},
        {[] { return platform::PickProgramFile(nullptr); }, "", 2},
    };
    for (const Case& c : cases) {
        answer = {"/x/chosen"};
        EXPECT_EQ(c.open(), "/x/chosen");
        EXPECT_EQ(last.kind, FileDialogKind::OpenFile);
        ASSERT_EQ(last.filters.size(), c.filterCount);
        EXPECT_EQ(last.filters.front().patterns, c.firstPatterns);
        EXPECT_EQ(last.filters.back().patterns, "*.*");
        // The same dialog is opened a second time with no answer, to show that cancelling gives an
        // empty string and not the earlier path.
        answer.clear();
        EXPECT_EQ(c.open(), "") << "a cancelled dialog answers nothing";
    }
    // Programs carry no extension here: the program list matches executables.
    platform::PickProgramFile(nullptr);
    EXPECT_TRUE(last.filters.front().executables);
}

// The extension is added in two places: to the suggested name, after characters such as ':' and
// '/' became '_', and to the path that comes back if it has none.
TEST_F(InjectedDialog, SaveDialogsOfferASafeNameAndAddTheirExtension) {
    answer = {"/out/Party"};
    EXPECT_EQ(platform::SavePlaylistFileAs(nullptr, "Set: A/B"), "/out/Party.ulvoplaylist");
    EXPECT_EQ(last.kind, FileDialogKind::SaveFile);
    EXPECT_EQ(last.suggestedName, "Set_ A_B.ulvoplaylist");
    EXPECT_EQ(last.defaultExtension, "ulvoplaylist");
    EXPECT_EQ(last.filters.front().patterns, "*.ulvoplaylist");

    answer = {"/out/bank.json"}; // a name with its own extension keeps it
    EXPECT_EQ(platform::SaveBankFileAs(nullptr, "Pads"), "/out/bank.json");
    EXPECT_EQ(last.suggestedName, "Pads.ulvobank");

    answer = {"/out/s"};
    EXPECT_EQ(platform::SaveSettingsFileAs(nullptr), "/out/s.ulvosettings");
    EXPECT_EQ(last.suggestedName, "Ulvo - nastaveni.ulvosettings");

    // Cancelling must give an empty result although an extension is otherwise added to the answer.
    answer.clear();
    EXPECT_EQ(platform::SavePlaylistFileAs(nullptr, "x"), "");
    platform::SavePlaylistFileAs(nullptr, "");
    EXPECT_EQ(last.suggestedName, "") << "no name, no suggestion";
}

TEST_F(InjectedDialog, ALongSuggestionStillFitsOneFileNameWithItsExtension) {
    // The limit of 259 characters is not enough here: with the 13 bytes of ".ulvoplaylist" the
    // name would have 272 bytes, and NAME_MAX is 255 on Linux. The stem has to be cut further and
    // the extension kept.
    platform::SavePlaylistFileAs(nullptr, std::string(300, 'n'));
    EXPECT_LE(last.suggestedName.size(), static_cast<size_t>(NAME_MAX));
    EXPECT_TRUE(platform::HasExtension(last.suggestedName, ".ulvoplaylist"));

    // 200 letters are below the character limit but take 400 bytes. Beside the 9 bytes of
    // ".ulvobank" at most 246 remain, or 123 letters.
    std::string czech;
    for (int i = 0; i < 200; ++i)
        czech += "\xC5\xA1"; // š
    platform::SaveBankFileAs(nullptr, czech);
    EXPECT_LE(last.suggestedName.size(), static_cast<size_t>(NAME_MAX));
    const std::string stem = last.suggestedName.substr(0, last.suggestedName.size() - std::string(".ulvobank").size());
    // Each letter has two bytes, so an odd length would mean a split letter.
    EXPECT_EQ(stem.size() % 2, 0u) << "cut between characters";
    EXPECT_EQ(stem, czech.substr(0, stem.size()));
}

TEST_F(InjectedDialog, FolderDialogHasNoTypeListAndStartsWhereAsked) {
    answer = {"/music"};
    EXPECT_EQ(platform::PickFolder(nullptr), "/music");
    EXPECT_EQ(last.kind, FileDialogKind::PickFolder);
    EXPECT_TRUE(last.filters.empty());
    EXPECT_EQ(last.startFolder, "");
    EXPECT_EQ(platform::PickFolder(nullptr, "/rec/takes"), "/music");
    EXPECT_EQ(last.startFolder, "/rec/takes");
}

TEST(DialogRenderTick, RunsTheCallbackOnceAtATimeAndSurvivesAThrow) {
    int calls = 0;
    platform::DialogRenderTick(); // nothing installed: nothing happens
    // The callback ticks again from inside itself. Were that tick not skipped, it would recurse
    // without end; two outer ticks must count exactly two calls.
    platform::SetDialogRenderCallback([&] {
        ++calls;
        platform::DialogRenderTick(); // a tick arriving while drawing is skipped
    });
    platform::DialogRenderTick();
    platform::DialogRenderTick();
    EXPECT_EQ(calls, 2);

    // The first tick throws and the second does not, taking calls from 2 to 4. If the mark for a
    // running callback stayed set after the throw, the second tick would be skipped and the count
    // would stop at 3.
    bool fail = true;
    platform::SetDialogRenderCallback([&] {
        ++calls;
        if (fail) throw std::runtime_error("draw failed");
    });
    platform::DialogRenderTick();
    fail = false;
    platform::DialogRenderTick();
    EXPECT_EQ(calls, 4) << "a failed draw must not stop the later ticks";

    // The callback refers to this test's local variables, so it must be gone before they are.
    platform::SetDialogRenderCallback(nullptr);
    platform::DialogRenderTick();
    EXPECT_EQ(calls, 4);
}

TEST(GtkFileDialog, WithoutADisplayEveryDialogAnswersEmpty) {
    // The threadsafe style starts the test program afresh for the child, so the changed
    // environment and GTK's failed start do not reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            bool empty = platform::PickMediaFiles(nullptr).empty() && platform::PickFolder(nullptr).empty() &&
                         platform::SaveSettingsFileAs(nullptr).empty();
            // A display that cannot be reached: GTK fails to start.
            setenv("DISPLAY", ":7731", 1);
            empty = empty && platform::PickMediaFiles(nullptr).empty() && platform::PickPlaylistFile(nullptr).empty();
            std::_Exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
