/*
 * Exercises how an Emby sign-in and the device id are kept on disk, using real files in temporary
 * folders. The fixture supplies the folders and a log of its own, so the tests can open the token,
 * key and device files directly and search the log for what was or was not written. The device id
 * is also cached in the process, which is why a test that changes the device file resets that
 * cache before asking again. The text form of a sign-in is checked on plain strings, without
 * files.
 */
#include "net/emby/emby_login_store.h"
#include "platform/log.h"
#include "support/pattern.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

class EmbyLoginStoreTest : public ::testing::Test {
protected:
    // The id cache outlives a single test, so an id made earlier would otherwise be returned here
    // without touching this test's folders.
    void SetUp() override {
        net::ResetEmbyDeviceIdCacheForTesting();
        platform::OpenLog("tests");
    }
    void TearDown() override {
        platform::CloseLog();
        net::ResetEmbyDeviceIdCacheForTesting();
    }
    // Reads the log afresh on each call, so a test can note its size, act, and then search only
    // what was added.
    std::string log() const { return testsupport::ReadFile(platform::LogFilePath()); }

    // As a member it is built before SetUp and destroyed after TearDown, so the log is opened and
    // closed while the folders are in place.
    testsupport::ScopedAppFolders folders;
};

TEST_F(EmbyLoginStoreTest, SavedSignInRoundTripsForTheSameServerOnly) {
    // The space, plus, slash and equals sign in the token would show up any encoding on the way to
    // disk that mangles them.
    ASSERT_TRUE(net::SaveEmbyLogin("tok en+/=", "user-1", "http://Srv:8096/"));
    const std::string blob = testsupport::ReadFile(net::EmbyTokenFilePath());
    // Neither the token nor the marker that starts the text form may be readable in the file: it
    // holds the sealed form, not the text itself.
    EXPECT_EQ(blob.find("tok en+/="), std::string::npos);
    EXPECT_EQ(blob.find("ULVO-EMBY"), std::string::npos);

    // Starting from "old" shows whether a load really filled or cleared the strings or just left
    // them alone.
    std::string token = "old", user = "old";
    // Outer spaces, a closing slash and an "/emby" ending do not make a different server.
    for (const char* same : {"http://Srv:8096", " http://Srv:8096/emby/ "}) {
        EXPECT_TRUE(net::LoadSavedEmbyLogin(token, user, same)) << same;
        EXPECT_EQ(token, "tok en+/=");
        EXPECT_EQ(user, "user-1");
    }
    // The host is compared with its letter case, so "srv" is not "Srv"; another port or scheme is
    // another server too. A refused load clears both strings, so the sign-in of the previous load
    // cannot stay behind in them.
    for (const char* other : {"http://srv:8096", "http://Srv:8097", "https://Srv:8096", "not an address"}) {
        EXPECT_FALSE(net::LoadSavedEmbyLogin(token, user, other)) << other;
        EXPECT_EQ(token, "");
        EXPECT_EQ(user, "");
    }

    struct stat st {};
    ASSERT_EQ(stat(net::EmbyTokenKeyFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A key file someone widened is narrowed again at the next save.
    chmod(net::EmbyTokenKeyFilePath().c_str(), 0644);
    ASSERT_TRUE(net::SaveEmbyLogin("t2", "u2", "http://Srv:8096"));
    ASSERT_EQ(stat(net::EmbyTokenKeyFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(net::LoadSavedEmbyLogin(token, user, "http://Srv:8096"));
    EXPECT_EQ(token, "t2");
    EXPECT_NE(log().find("emby: prihlaseni ulozeno"), std::string::npos);
    // "tok en" is just the start of the token, so a shortened token in the log would be found as
    // well.
    EXPECT_EQ(log().find("tok en"), std::string::npos);

    net::DeleteSavedEmbyLogin();
    EXPECT_FALSE(fs::exists(net::EmbyTokenFilePath()));
    EXPECT_FALSE(net::LoadSavedEmbyLogin(token, user, "http://Srv:8096"));
    EXPECT_NE(log().find("emby: ulozene prihlaseni odstranen (odhlaseno)"), std::string::npos);
    // The second delete finds nothing to remove and must stay silent, hence the unchanged log
    // size.
    const size_t logSize = log().size();
    net::DeleteSavedEmbyLogin();
    EXPECT_EQ(log().size(), logSize);
}

TEST_F(EmbyLoginStoreTest, UnusableSignInsAreRefusedBeforeWriting) {
    // The text form has one value per line, so a line break inside a token would push the user
    // onto the wrong line. Control characters, empty values and schemes other than http and https
    // are refused before any file is made.
    struct Case {
        const char *token, *user, *server;
    } cases[] = {
        {"", "u", "http://s"},      {"t", "", "http://s"}, {"t\nx", "u", "http://s"},
        {"t", "u\x7f", "http://s"}, {"t", "u", "ftp://s"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(net::SaveEmbyLogin(c.token, c.user, c.server)) << c.token << "|" << c.user;
        EXPECT_EQ(net::FormatEmbyLoginText(c.token, c.user, c.server), "");
    }
    EXPECT_FALSE(fs::exists(net::EmbyTokenFilePath()));
}

// Whatever lies in the token file, loading means "not signed in" and never a crash.
TEST_F(EmbyLoginStoreTest, DamagedTruncatedOrForeignFilesMeanNotSignedIn) {
    ASSERT_TRUE(net::SaveEmbyLogin("token", "user", "http://s"));
    const std::string good = testsupport::ReadFile(net::EmbyTokenFilePath());
    const std::string key = testsupport::ReadFile(net::EmbyTokenKeyFilePath());
    std::string flipped = good;
    // One flipped bit in the middle must fail the whole load, not yield a slightly different
    // token.
    flipped[flipped.size() / 2] ^= 0x01;
    struct Case {
        const char* what;
        std::string blob;
        // An empty file counts as no sign-in and leaves no message; the other contents must be
        // reported.
        bool logged;
    } cases[] = {
        {"one bit changed", flipped, true},
        {"truncated", good.substr(0, good.size() - 1), true},
        {"only a nonce", good.substr(0, 12), true},
        {"plain text", "ULVO-EMBY-2\nhttp://s\ntoken\nuser", true},
        {"100 KiB", std::string(100 * 1024, 'x'), true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(net::EmbyTokenFilePath(), c.blob);
        // The log keeps growing through the loop, so the search starts here; otherwise the message
        // of an earlier case would match.
        const size_t before = log().size();
        std::string token, user;
        EXPECT_FALSE(net::LoadSavedEmbyLogin(token, user, "http://s"));
        EXPECT_EQ(token, "");
        EXPECT_EQ(log().find("emby: ulozene prihlaseni nelze precist", before) != std::string::npos, c.logged);
    }
    // Another user's file: the blob was sealed with a key this user does not have.
    testsupport::WriteFile(net::EmbyTokenFilePath(), good);
    std::string otherKey = key;
    // XOR with a non-zero value is sure to change the byte, so this key differs from the one that
    // sealed the blob.
    otherKey[0] ^= 0x55;
    testsupport::WriteFile(net::EmbyTokenKeyFilePath(), otherKey);
    std::string token, user;
    EXPECT_FALSE(net::LoadSavedEmbyLogin(token, user, "http://s"));
    fs::remove(net::EmbyTokenKeyFilePath());
    EXPECT_FALSE(net::LoadSavedEmbyLogin(token, user, "http://s"));
    // Saving again makes a new key and works.
    ASSERT_TRUE(net::SaveEmbyLogin("token", "user", "http://s"));
    EXPECT_TRUE(net::LoadSavedEmbyLogin(token, user, "http://s"));
}

TEST(EmbyLoginText, OnlyTheExactFourLinesForThisServerPass) {
    const std::string head = "ULVO-EMBY-2\nhttp://s\n";
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {head + "tok\nuser", true},
        {head + "tok\nuser\n", false},
        {head + "tok\nuser\nfifth", false},
        {head + "\nuser", false},
        {head + "tok\n", false},
        {head + "tok", false},
        {"ULVO-EMBY-1\nhttp://s\ntok\nuser", false},
        {"ULVO-EMBY-2\nhttp://other\ntok\nuser", false},
        {head + "t\tk\nuser", false},
    };
    for (const Case& c : cases) {
        std::string token = "x", user = "x";
        EXPECT_EQ(net::ParseEmbyLoginText(c.text, "http://s/emby", token, user), c.ok) << c.text;
        EXPECT_EQ(token, c.ok ? "tok" : "");
    }
    // The closing slash goes but the letter case stays, in step with the case-sensitive comparison
    // at load.
    EXPECT_EQ(net::FormatEmbyLoginText("tok", "user", "HTTP://S/"), "ULVO-EMBY-2\nHTTP://S\ntok\nuser");
}

TEST_F(EmbyLoginStoreTest, DeviceIdIsMadeOnceAndKeptBesideTheSavedSignIn) {
    EXPECT_EQ(fs::path(net::EmbyDeviceFilePath()).parent_path(), folders.dataFolder());
    EXPECT_EQ(fs::path(net::EmbyDeviceFilePath()).parent_path(), fs::path(net::EmbyTokenFilePath()).parent_path());
    // Up to 15 characters, a hyphen and 16 hex digits give an id of at most 32 characters.
    const testsupport::Pattern form("[A-Za-z0-9-]{1,15}-[0-9a-f]{16}");
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(form.Matches(net::GenerateEmbyDeviceId()));
    EXPECT_NE(net::GenerateEmbyDeviceId(), net::GenerateEmbyDeviceId());

    // Threads asking at the same first moment get one id, written once.
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element and the vector is not resized meanwhile, so no lock is
    // needed here; the joins come before the first read.
    for (auto& id : ids)
        threads.emplace_back([&id] { id = net::GetEmbyDeviceId(); });
    for (auto& t : threads)
        t.join();
    for (const std::string& id : ids)
        EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(testsupport::ReadFile(net::EmbyDeviceFilePath()), ids[0]);

    // The stored text is trimmed at its end and then judged: an underscore, 65 characters, nothing
    // left or an inner space each lead to a new id.
    struct Case {
        std::string stored;
        const char* kept; // null: replaced by a new id
    } cases[] = {
        {"Stage-PC-0123456789abcdef\r\n  ", "Stage-PC-0123456789abcdef"},
        {"abc_def", nullptr},
        {std::string(65, 'a'), nullptr},
        {"\r\n", nullptr},
        {"a b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        net::ResetEmbyDeviceIdCacheForTesting();
        testsupport::WriteFile(net::EmbyDeviceFilePath(), c.stored);
        const std::string id = net::GetEmbyDeviceId();
        if (c.kept) {
            EXPECT_EQ(id, c.kept);
        } else {
            EXPECT_TRUE(form.Matches(id)) << id;
            // The replacement must also reach the file, or the next start would make yet another
            // id.
            EXPECT_EQ(testsupport::ReadFile(net::EmbyDeviceFilePath()), id);
        }
    }

    // An id kept by an earlier version in the settings folder stays this device's id, now beside the sign-in.
    const fs::path older = folders.configFolder() / "emby-device.txt";
    fs::create_directories(folders.configFolder());
    testsupport::WriteFile(older.string(), "Old-PC-0123456789abcdef\n");
    // The file of the last case and the cached id must both go, or either could answer before the
    // older file is looked at.
    fs::remove(net::EmbyDeviceFilePath());
    net::ResetEmbyDeviceIdCacheForTesting();
    EXPECT_EQ(net::GetEmbyDeviceId(), "Old-PC-0123456789abcdef");
    EXPECT_EQ(testsupport::ReadFile(net::EmbyDeviceFilePath()), "Old-PC-0123456789abcdef");
}

// Without a data folder (no absolute XDG_DATA_HOME or HOME) no file is used: nothing lands in the current folder.
TEST_F(EmbyLoginStoreTest, WithoutADataFolderNoFileIsUsed) {
    const char* home = std::getenv("HOME");
    // Copied at once, because the pointer from getenv need not stay valid after the environment is
    // changed.
    const std::string oldHome = home ? home : "";
    // A relative XDG_DATA_HOME counts as unset, and with HOME gone there is nothing to fall back
    // on.
    setenv("XDG_DATA_HOME", "relative", 1);
    unsetenv("HOME");
    EXPECT_EQ(net::EmbyTokenFilePath(), "");
    EXPECT_EQ(net::EmbyDeviceFilePath(), "");
    EXPECT_FALSE(net::SaveEmbyLogin("tok", "user", "http://s"));
    // An id is still handed out for this run, though there is nowhere to keep it.
    EXPECT_FALSE(net::GetEmbyDeviceId().empty());
    // The environment belongs to the whole process, so it is put back for later tests. The checks
    // above use EXPECT because a failing ASSERT would return before this point.
    if (home) setenv("HOME", oldHome.c_str(), 1);
    setenv("XDG_DATA_HOME", folders.root().str().append("/data").c_str(), 1);
    EXPECT_FALSE(fs::exists("emby-token.bin"));
    EXPECT_FALSE(fs::exists("emby-device.txt"));
}

} // namespace
