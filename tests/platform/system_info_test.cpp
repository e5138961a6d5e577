#include "platform/system_info.h"
#include "support/temp_dir.h"

#include <climits>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// The skin editor and the FFmpeg script are looked for as folder + "/velloq":
// a folder that is "" by mistake would send the caller to the root.
TEST(ExecutableFolder, IsTheFolderOfTheRunningProgramOrTheCurrentOne) {
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/usr/lib/ulvo/ulvo", "/usr/lib/ulvo"},
        {"/ulvo", ""}, // folder + "/velloq" is still the file beside it
        {"ulvo", "ulvo"},
        {"/opt/ulvo dir/ulvo", "/opt/ulvo dir"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ExecutableFolderOf(c.path), c.folder) << c.path;

    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string exe(self, static_cast<size_t>(n));
    EXPECT_EQ(platform::ExecutableFolder(), exe.substr(0, exe.find_last_of('/')));
}

TEST(BuildDateText, DayAndMonthWithoutLeadingZerosHourAndMinuteWithTwoDigits) {
    testsupport::TempDir dir;
    const std::string file = (dir / "ulvo").string();
    std::ofstream(file) << "x";
    struct tm local {};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 2; // March
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 7;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    ASSERT_NE(when, static_cast<time_t>(-1));
    const struct utimbuf times { when, when };
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    EXPECT_EQ(platform::FileDateText(file), "5. 3. 09:07");

    EXPECT_EQ(platform::FileDateText((dir / "missing").string()), "");
    EXPECT_EQ(platform::FileDateText(""), "");
    EXPECT_EQ(platform::FileDateText("/" + std::string(1100, 'a')), "");
    EXPECT_FALSE(platform::BuildDateText().empty()); // the test program's own file
}

} // namespace

namespace {

// The folder, else once its parent: never further up, and never "/" for a folder right under it.
TEST(FreeDiskSpace, AsksTheFolderOrOnceItsParent) {
    testsupport::TempDir dir;
    const std::string root = dir.path().string();
    const struct {
        std::string folder;
        bool answers;
    } cases[] = {
        {root, true},
        {root + "/not-yet", true},
        {root + "/missing/not-yet", false},
        {"/ulvo-missing-folder", false},
        {"", false},
    };
    for (const auto& c : cases) {
        uint64_t bytes = 7;
        EXPECT_EQ(platform::GetFreeDiskSpace(c.folder, bytes), c.answers) << c.folder;
        if (!c.answers) {
            EXPECT_EQ(bytes, 0u) << c.folder;
        }
    }
}

} // namespace
