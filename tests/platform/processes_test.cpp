// Starting programs beside the player, and the stored key numbers' scancodes.

#include "platform/key_codes.h"
#include "platform/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <SDL_scancode.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

// Arguments reach the program as given, one each, with no shell in between;
// the program runs in the folder asked for.
TEST(StartDetachedProcess, ArgumentsVerbatimAndWorkingFolder) {
    testsupport::TempDir dir("ulvo-spawn");
    const std::string program = (dir / "zapis").string();
    testsupport::WriteFile(program, "#!/bin/sh\n{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > "
                                    "vystup.tmp && mv vystup.tmp vystup\n");
    chmod(program.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(platform::StartDetachedProcess(program, {"a b", "$HOME", "'x';ls", ""}, dir.str(), &error)) << error;
    const auto out = dir / "vystup";
    ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(out); }));
    EXPECT_EQ(testsupport::ReadFile(out),
              std::filesystem::canonical(dir.path()).string() + "\n4\n[a b]\n[$HOME]\n['x';ls]\n[]\n");
}

TEST(StartDetachedProcess, MissingProgramFailsWithTheReason) {
    std::string error;
    EXPECT_FALSE(platform::StartDetachedProcess("/nonexistent/velloq", {}, "", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(platform::StartDetachedProcess("/bin/true", {}, "/nonexistent-folder", &error));
}

// Anchors spread over the whole table: a row missing or doubled anywhere
// shifts every key after it.
TEST(KeyCodes, StoredNumbersMapToScancodes) {
    namespace k = platform::key;
    struct Case {
        int key, scancode;
    } cases[] = {{k::Tab, SDL_SCANCODE_TAB},
                 {k::LeftArrow, SDL_SCANCODE_LEFT},
                 {k::Space, SDL_SCANCODE_SPACE},
                 {k::Enter, SDL_SCANCODE_RETURN},
                 {k::Menu, SDL_SCANCODE_APPLICATION},
                 {k::Num0, SDL_SCANCODE_0},
                 {k::A, SDL_SCANCODE_A},
                 {k::Z, SDL_SCANCODE_Z},
                 {k::F1, SDL_SCANCODE_F1},
                 {k::F24, SDL_SCANCODE_F24},
                 {k::GraveAccent, SDL_SCANCODE_GRAVE},
                 {k::Pause, SDL_SCANCODE_PAUSE},
                 {k::Keypad9, SDL_SCANCODE_KP_9},
                 {k::KeypadDecimal, SDL_SCANCODE_KP_PERIOD},
                 {k::KeypadMultiply, SDL_SCANCODE_KP_MULTIPLY},
                 {k::KeypadEqual, SDL_SCANCODE_KP_EQUALS},
                 {k::None, -1},
                 {k::Tab - 1, -1},
                 {k::KeypadEqual + 1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(platform::key::ScancodeOf(c.key), c.scancode) << c.key;
    std::set<int> seen;
    for (int key = k::Tab; key <= k::KeypadEqual; ++key) {
        const int scancode = platform::key::ScancodeOf(key);
        EXPECT_TRUE(seen.insert(scancode).second) << key;
        EXPECT_GT(scancode, 0);
        EXPECT_LT(scancode, 512); // fits the input layer's key array
    }
}

} // namespace
