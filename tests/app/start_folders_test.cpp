// Without a home for its files (no HOME, no XDG base folders: a service or a kiosk autostart) the player refuses to
// start with a message instead of writing its log, markers and settings into the current directory.

#include "app/app_entry.h"
#include "platform/app_folders.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

class ScopedUnset {
public:
    explicit ScopedUnset(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
        unsetenv(name);
    }
    ~ScopedUnset() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(StartFolders, WithoutHomeTheProgramRefusesAndWritesNothingInTheCurrentDirectory) {
    testsupport::TempDir cwd("ulvo-nohome");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    int result = 0;
    std::string said;
    {
        ScopedUnset home("HOME"), data("XDG_DATA_HOME"), config("XDG_CONFIG_HOME");
        setenv("XDG_DATA_HOME", "relative/data", 1); // a relative base counts as none
        EXPECT_FALSE(platform::AppFoldersAvailable());
        EXPECT_EQ(platform::DataFolder(), "");
        EXPECT_EQ(platform::AppDataFolder("ulvo", "Vyx Player"), "");
        char name[] = "ulvo";
        char* argv[] = {name, nullptr};
        testing::internal::CaptureStderr();
        result = RunPlayer(1, argv);
        said = testing::internal::GetCapturedStderr();
        unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, 1);
    EXPECT_NE(said.find(platform::kNoAppFoldersMessage), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

} // namespace
