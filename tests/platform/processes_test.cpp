// Starting programs beside the player.

#include "platform/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <filesystem>
#include <gtest/gtest.h>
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

} // namespace
