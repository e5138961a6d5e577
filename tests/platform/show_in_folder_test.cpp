// Showing a file in the file manager and its properties dialog: the
// FileManager1 calls on a private session bus, and the xdg-open fallback (a
// stand-in script on PATH).
#include "fake_file_manager.h"
#include "platform/show_in_folder.h"
#include "private_bus.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dbus/dbus.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

using platformtest::FakeFileManager;

// PATH pointing first at a folder whose xdg-open writes its argument to a file.
class FakeXdgOpen {
public:
    FakeXdgOpen() {
        const std::string script = (dir_ / "xdg-open").string();
        testsupport::WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + (dir_ / "opened.tmp").string() +
                                           "'\nmv '" + (dir_ / "opened.tmp").string() + "' '" + output() + "'\n");
        chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        old_ = path ? path : "";
        setenv("PATH", (dir_.str() + ":" + old_).c_str(), 1);
    }
    ~FakeXdgOpen() { setenv("PATH", old_.c_str(), 1); }
    std::string output() const { return (dir_ / "opened").string(); }

private:
    testsupport::TempDir dir_;
    std::string old_;
};

TEST(ShowInFolder, UriEncodesEverythingButPlainCharacters) {
    EXPECT_EQ(platform::FileUri("/tmp/a b/píseň #1.mp3"), "file:///tmp/a%20b/p%C3%ADse%C5%88%20%231.mp3");
    EXPECT_EQ(platform::FileUri("/x/A-z_0.9~"), "file:///x/A-z_0.9~");
}

TEST(ShowInFolder, RefusesFoldersMissingFilesAndUnsafeNames) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "ok.wav", "x");
    FakeXdgOpen opener; // would record any attempt that got through
    for (const std::string& path :
         {std::string(), dir.str(), (dir / "missing.wav").string(), (dir / "tab\there.wav").string(),
          (dir / "quote\".wav").string(), (dir / "pipe|.wav").string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::ShowInExplorer(path));
    }
    EXPECT_FALSE(std::filesystem::exists(opener.output()));
}

TEST(ShowInFolder, AsksTheFileManagerToSelectTheFile) {
    platformtest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.ok());
    testsupport::TempDir dir;
    const std::string file = (dir / "a b.wav").string();
    testsupport::WriteFile(file, "x");
    EXPECT_TRUE(platform::ShowInExplorer(file));
    EXPECT_TRUE(platform::ShowFileProperties(file));
    EXPECT_FALSE(platform::ShowFileProperties(dir.str())); // a folder is refused as by ShowInExplorer
    const std::string uri = platform::FileUri(std::filesystem::canonical(file).string());
    EXPECT_EQ(manager.shown(), (std::vector<std::string>{"ShowItems " + uri, "ShowItemProperties " + uri}));
}

TEST(ShowInFolder, RequestsFromTheInterfaceDoNotWaitForTheFileManager) {
    platformtest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.ok());
    manager.answerSlowly();
    testsupport::TempDir dir;
    const std::string file = (dir / "song.wav").string();
    testsupport::WriteFile(file, "x");
    const auto start = std::chrono::steady_clock::now();
    platform::ShowInExplorerLater(file);
    platform::ShowFilePropertiesLater(file);
    // Asked in place, the two would take 1.4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    const std::string uri = platform::FileUri(std::filesystem::canonical(file).string());
    const std::vector<std::string> both{"ShowItems " + uri, "ShowItemProperties " + uri};
    EXPECT_TRUE(testsupport::WaitFor([&] { return manager.shown() == both; }, 10000));
}

TEST(ShowInFolder, WithoutAFileManagerTheFolderOpensWithXdgOpenForBothRequests) {
    platformtest::PrivateBus bus; // a bus without a file manager
    ASSERT_TRUE(bus.ok());
    FakeXdgOpen opener;
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "song.wav", "x");
    // Showing the file and asking for its properties both open its folder: no properties dialog without a file
    // manager, but the user sees the file.
    for (bool properties : {false, true}) {
        SCOPED_TRACE(properties ? "properties" : "show");
        std::filesystem::remove(opener.output());
        const std::string song = (dir / "song.wav").string();
        EXPECT_TRUE(properties ? platform::ShowFileProperties(song) : platform::ShowInExplorer(song));
        ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(opener.output()); }));
        EXPECT_EQ(testsupport::ReadFile(opener.output()), std::filesystem::canonical(dir.path()).string());
    }
}

} // namespace
