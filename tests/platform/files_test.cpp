/*
 * Exercises the file helpers on real files in temporary folders: questions about names, whole
 * reads, plain and atomic writes, cleaning up leftovers, renames, the program's folders and JSON
 * text. FilesTest opens the log before each test so that messages can be compared, and afterwards
 * puts the real rename back. Failures are provoked by a file size limit or by replaced rename and
 * suffix functions. These act on the whole process, as do the environment and the current
 * directory, so each change has to be undone before the next test.
 */
#include "log_test_support.h"
#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable changes, since the pointer from getenv may
        // not survive setenv.
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    // Tells a variable that was unset from one that was set to an empty string; the destructor
    // restores the two differently.
    bool had_ = false;
};

// Limits the size of files this process may write (write() then fails with
// EFBIG, for root too), restoring the limit afterwards.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
        // code under test can handle.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Lowers the soft limit alone. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(PathNames, TestsOnNames) {
    struct Case {
        std::string path;
        size_t partLength;
        const char* lowerExtension;
        bool media;
        bool image;
    };
    const std::string longAddress = "HTTPS://host/a/Song.MP3?x=1.2#frag.ogg";
    // Some rows mark borders: a dot in a folder name is no extension, with '\\' as a separator
    // too; a name ending in a dot has none; of two extensions the last decides. An m3u8 list is
    // not media, and a picture behind an http address is not an image path although its extension
    // is png.
    const Case cases[] = {
        {"/music/a.WAV", 12, "wav", true, false},
        {"/music/song.flac", 16, "flac", true, false},
        {"/music.d/track", 14, "", false, false},
        {"/music/noext", 12, "", false, false},
        {"", 0, "", false, false},
        {"C:\\music.d\\track", 16, "", false, false},
        {longAddress, 23, "mp3", true, false},
        {"http://h/live.m3u8#x", 18, "m3u8", false, false},
        {"ftp://h/a.mp3?x", 15, "mp3?x", false, false},
        {"/pics/photo.JPEG", 16, "jpeg", false, true},
        {"/pics/photo", 11, "", false, false},
        {"/pics/photo.", 12, "", false, false},
        {"/v/clip.MkV", 11, "mkv", true, false},
        {"/v/x.m2ts", 9, "m2ts", true, false},
        {"/v/x.ts.png", 11, "png", false, true},
        {"http://h/img.png?size=2", 16, "png", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::PathPartLength(c.path), c.partLength);
        EXPECT_EQ(platform::LowerExtension(c.path), c.lowerExtension);
        EXPECT_EQ(platform::IsMediaExtension(c.path), c.media);
        EXPECT_EQ(platform::IsImagePath(c.path), c.image);
    }

    struct SuffixCase {
        std::string path;
        const char* suffix;
        bool has;
    };
    // Case is ignored on both sides, and a query is cut off for web addresses but not for local
    // paths. A null suffix does not match, while an empty one does.
    const SuffixCase suffixes[] = {
        {longAddress, ".mp3", true},
        {longAddress, ".MP3", true},
        {longAddress, ".ogg", false},
        {"http://h/x.M3U8?t=1", ".m3u8", true},
        {"/a/x.m3u8?t=1", ".m3u8", false},
        {"/p/Plug.VST3", ".vst3", true},
        {"a", ".opus", false},
        {"/p/x.mpg", nullptr, false},
        {"/p/x.mpg", "", true},
    };
    for (const SuffixCase& c : suffixes) {
        SCOPED_TRACE(c.path + " " + (c.suffix ? c.suffix : "(null)"));
        EXPECT_EQ(platform::HasExtension(c.path, c.suffix), c.has);
    }
}

TEST(PathNames, TrimAndLongPathForm) {
    // A line feed is not blank by default: " \tx \r\n" loses only its front, because trimming from
    // the end stops at the '\n', whereas "\t a b \r" loses its '\r'.
    const std::pair<std::string, std::string> cases[] = {
        {" \tx \r\n", "x \r\n"}, {"\t a b \r", "a b"}, {" \t\r ", ""}, {"", ""}, {"\nx\n", "\nx\n"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(platform::Trim(input), expected) << input;
    // Other blank sets, and trimming the end only (NULs count when asked for).
    EXPECT_EQ(platform::Trim(" \tx \r", " \t"), "x \r");
    EXPECT_EQ(platform::Trim("\v\f a \t\v", " \t\v\f"), "a");
    EXPECT_EQ(platform::Trim(" \t ", " \t"), "");
    // The lengths are given because both literals contain NULs. From the seven characters the
    // trailing blanks and NULs go, and the leading blank stays.
    EXPECT_EQ(platform::TrimEnd(std::string(" ab \0 \0", 7), std::string_view(" \0", 2)), " ab");
    EXPECT_EQ(platform::TrimEnd("  ", " "), "");
    EXPECT_EQ(platform::TrimEnd("", " "), "");

    const std::string longPath = "relative/" + std::string(300, 'a') + "/b";
    // A relative path of 311 characters comes back unchanged here.
    EXPECT_EQ(platform::ToLongPath(longPath), longPath);
    EXPECT_EQ(platform::OpenFile(nullptr, "rb"), nullptr);
}

class FilesTest : public ::testing::Test, public platformtest::LogFixture {
protected:
    void SetUp() override { platform::OpenLog("Ulvo 1.0.0"); }
    // Runs also when an ASSERT ended the test early, so a replaced rename function cannot leak
    // into the next test.
    void TearDown() override {
        platform::SetRenameFunctionForTesting(nullptr);
        platform::CloseLog();
    }
    std::string target() const { return (dir.path() / "state.json").string(); }
    TempDir dir;
};

TEST_F(FilesTest, ReadWholeFileKeepsBytesAndFailsCleanly) {
    // A NUL, a byte that is not UTF-8 and a line feed, then enough data to reach 100005 bytes; the
    // explicit length keeps the constructor from stopping at the NUL.
    const std::string bytes = std::string("a\0b\xFF\n", 5) + std::string(100000, 'q');
    WriteFile(dir / "data.bin", bytes);
    // An old value that a successful read must replace, even with nothing, and a failed read must
    // leave alone.
    std::string out = "stare";
    ASSERT_TRUE(platform::ReadWholeFile((dir / "data.bin").string(), out));
    EXPECT_EQ(out, bytes);
    WriteFile(dir / "empty", "");
    ASSERT_TRUE(platform::ReadWholeFile((dir / "empty").string(), out));
    EXPECT_EQ(out, "");
    out = "stare";
    EXPECT_FALSE(platform::ReadWholeFile((dir / "missing").string(), out));
    EXPECT_EQ(out, "stare");
    EXPECT_FALSE(platform::ReadWholeFile(dir.str(), out));
    EXPECT_EQ(out, "stare");

    // A FIFO is refused at once, not waited on until a writer appears.
    {
        // Nobody writes to this FIFO, so an ordinary blocking open would hang; the two second
        // bound below tells a refusal from a wait.
        testsupport::ScopedFifo fifo(dir / "fifo");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::ReadWholeFile(fifo.str(), out));
        // Cleared first, so that the value checked can only come from the call that follows.
        errno = 0;
        EXPECT_EQ(platform::OpenRegularFileForReading(fifo.str()), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(out, "stare");
    }
    errno = 0;
    EXPECT_EQ(platform::OpenRegularFileForReading(dir.str()), nullptr);
    EXPECT_EQ(errno, EISDIR);
    if (FILE* regular = platform::OpenRegularFileForReading((dir / "data.bin").string())) {
        char first[2] = {};
        EXPECT_EQ(std::fread(first, 1, 2, regular), 2u);
        EXPECT_EQ(std::string(first, 2), bytes.substr(0, 2));
        std::fclose(regular);
    } else {
        ADD_FAILURE() << "a regular file must open";
    }

    FILE* file = platform::OpenFile((dir / "data.bin").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    // With a limit, a bigger file is not read; its size says why.
    uint64_t size = 0;
    EXPECT_FALSE(platform::ReadWholeFile((dir / "data.bin").string(), out, 1000, &size));
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(out, "stare");
    // The limit is inclusive: a file of exactly that size is still read.
    ASSERT_TRUE(platform::ReadWholeFile((dir / "data.bin").string(), out, bytes.size(), &size));
    EXPECT_EQ(out, bytes);
}

// What safe writes killed before their rename left behind goes; nothing else does: not a name of another form, not
// a folder or a link of that form, not what is in a subfolder.
TEST_F(FilesTest, LeftoverTemporariesOfSafeWritesAreRemovedAndNothingElse) {
    // A write that never got to its rename, as a kill would leave it.
    platform::SetRenameFunctionForTesting([](const char*, const char*) { return 0; });
    // The stub reports success without renaming, so the write returns true and its temporary file
    // stays under a name that the writer chose itself.
    ASSERT_TRUE(platform::WriteFileAtomic((dir / "vst_index.json").string(), "test", false, std::string("{}")));
    platform::SetRenameFunctionForTesting(nullptr);
    std::vector<std::string> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        leftovers.push_back(entry.path().filename().string());
    ASSERT_EQ(leftovers.size(), 1u);
    // A second leftover made by hand, with ten letters and digits after ".tmp-".
    leftovers.push_back("state.json.tmp-Ab3dEfGh9j");
    // Each name misses the form in one point: nothing before ".tmp-", nine characters after it, an
    // underscore among them, a further ending, eleven characters, or a place in a subfolder.
    const std::vector<std::string> kept = {".tmp-0123456789",      "x.tmp-012345678",   "x.tmp-01234567_9",
                                           "x.tmp-0123456789.bak", "x.tmp-0123456789a", "sub/y.tmp-0123456789"};
    std::filesystem::create_directory(dir / "sub");
    for (const std::string& name : leftovers)
        WriteFile(dir / name, "x");
    for (const std::string& name : kept)
        WriteFile(dir / name, "x");
    // These two fit the form by name, so only their being a folder and a link can save them.
    std::filesystem::create_directory(dir / "d.tmp-0123456789");
    std::filesystem::create_symlink(dir / "sub", dir / "l.tmp-0123456789");

    std::vector<std::string> removed = platform::RemoveLeftoverTemporariesInFolder(dir.str());
    // Both lists are sorted, because a folder is listed in no fixed order.
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected;
    for (const std::string& name : leftovers)
        expected.push_back((dir / name).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "d.tmp-0123456789"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "l.tmp-0123456789"));

    // For one file: only its own.
    WriteFile(dir / "a.json.tmp-0123456789", "x");
    WriteFile(dir / "b.json.tmp-0123456789", "x");
    // Takes the path of the written file, not of a temporary one, and matches names that begin
    // with it.
    EXPECT_EQ(platform::RemoveLeftoverTemporaries((dir / "a.json").string()),
              std::vector<std::string>{(dir / "a.json.tmp-0123456789").string()});
    EXPECT_TRUE(std::filesystem::exists(dir / "b.json.tmp-0123456789"));
}

TEST_F(FilesTest, WriteFileBytesWritesAndCleansUpAfterFailure) {
    const std::string path = (dir / "out.bin").string();
    // Empty content is a valid write and leaves an empty file.
    ASSERT_TRUE(platform::WriteFileBytes(path, "test", false, std::string("")));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    const std::vector<uint8_t> bytes = {1, 2, 0, 3};
    ASSERT_TRUE(platform::WriteFileBytes(path, "test", false, bytes));
    EXPECT_EQ(ReadFile(path), std::string("\x01\x02\x00\x03", 4));

    // A folder that does not exist: nothing to open.
    const std::string nowhere = (dir / "chybi" / "out.bin").string();
    EXPECT_FALSE(platform::WriteFileBytes(nowhere, nullptr, false, std::string("x")));
    // A null label appears as "(?)". The expected text stops after errno 2, ENOENT, because the
    // system's wording follows.
    const std::string openLine = "zapis souboru (?): nepodarilo se otevrit '" + nowhere + "' pro zapis (errno 2: ";
    EXPECT_NE(logText().find(openLine), std::string::npos) << logText();

    // A write cut short: the partial file must not stay behind.
    const std::string big(64 * 1024, 'z');
    {
        // 64 KiB against a limit of 4096 bytes: the file opens, then the write fails part-way.
        ScopedFileSizeLimit limit(4096);
        EXPECT_FALSE(platform::WriteFileBytes(path, "otisk logu", false, big));
        EXPECT_FALSE(platform::WriteFileBytes(path, "otisk logu", true, big));
    }
    // The file held four bytes before these calls. A failed plain write removes it altogether;
    // keeping the old content is what the atomic writer is for.
    EXPECT_FALSE(fs::exists(path));
    const auto all = messages();
    EXPECT_NE(std::find_if(all.begin(), all.end(),
                           [&](const std::string& m) {
                               // The two failing calls differ only in their third argument.
                               // Between them the log must hold a line with errno 27, EFBIG,
                               // compared up to the system's wording, and one that ends without an
                               // errno.
                               return m.rfind("zapis souboru (otisk logu): '" + path +
                                                  "' - zapis SELHAL, zavreni OK (errno 27: ",
                                              0) == 0;
                           }),
              all.end());
    EXPECT_NE(
        std::find(all.begin(), all.end(), "zapis souboru (otisk logu): '" + path + "' - zapis SELHAL, zavreni OK"),
        all.end());
}

// Temporary files of the safe writer left beside the target.
std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    // Looks at this folder alone, not below it, and takes ".tmp" anywhere in a name, which is
    // wider than the form that the cleanup accepts.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

mode_t ModeOf(const std::string& path) {
    // lstat describes a link itself and not its target. A path that cannot be examined gives 0,
    // which none of the expected modes equals.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(FilesTest, AtomicWriteReplacesTheFileCompletelyAndKeepsItsMode) {
    // A fixed umask makes the mode of a new file predictable: 0666 without the bits of 022 is
    // 0644. It belongs to the process and is put back at the end.
    const mode_t oldUmask = ::umask(022);
    WriteFile(target(), "stary obsah");
    ::chmod(target().c_str(), 0640);
    ASSERT_TRUE(platform::WriteFileAtomic(target(), "stav", false, std::string("{\"novy\": true}")));
    EXPECT_EQ(ReadFile(target()), "{\"novy\": true}");
    // The replaced file is a new one on disk, so the old mode has to be carried over to it.
    EXPECT_EQ(ModeOf(target()), 0640u);
    // A new file gets what a plain create gives it.
    const std::string fresh = (dir.path() / "fresh.json").string();
    ASSERT_TRUE(platform::WriteFileAtomic(fresh, "stav", false, std::string("")));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(ModeOf(fresh), 0644u);
    // A secret is the owner's alone, whatever the file it replaces allowed.
    ::chmod(fresh.c_str(), 0644);
    ASSERT_TRUE(platform::WriteFileAtomicPrivate(fresh, "prihlaseni", false, std::string("tajne")));
    EXPECT_EQ(ModeOf(fresh), 0600u);
    ASSERT_TRUE(platform::WriteFileAtomicPrivate((dir.path() / "new.bin").string(), "klic", false, std::string("k")));
    EXPECT_EQ(ModeOf((dir.path() / "new.bin").string()), 0600u);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
    ::umask(oldUmask);
}

// A file kept elsewhere through a symbolic link (a synced folder): the safe writer replaces the file behind the link,
// by a temporary file beside it, and the link stays as the user made it; a damaged file behind a link is copied aside
// and the link kept. Links are relative, absolute, and a link to a link.
TEST_F(FilesTest, WritesThroughSymbolicLinksKeepTheLinks) {
    fs::create_directories(dir.path() / "synced" / "deeper");
    const fs::path kept = dir.path() / "synced" / "deeper" / "state.json";
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links; // (link, what it points to), the first is the one written
    };
    // In the chain, state.json leads to synced/middle.json, whose own relative target counts from
    // synced, giving synced/deeper/state.json. A resolver that counted from the first link's
    // folder would miss the file.
    const Case cases[] = {
        {"relative", {{dir.path() / "state.json", "synced/deeper/state.json"}}},
        {"absolute", {{dir.path() / "state.json", kept}}},
        {"chain",
         {{dir.path() / "state.json", "synced/middle.json"},
          {dir.path() / "synced" / "middle.json", "deeper/state.json"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, to] : c.links) {
            // The previous case left its own link under the same name, and create_symlink does not
            // replace an existing one.
            fs::remove(link);
            fs::create_symlink(to, link);
        }
        WriteFile(kept, "stary obsah");
        ::chmod(kept.c_str(), 0640);
        const std::string written = c.links.front().first.string();
        EXPECT_EQ(platform::FileBehindLinks(written), kept.string());
        ASSERT_TRUE(platform::WriteFileAtomic(written, "stav", false, std::string("novy")));
        EXPECT_EQ(ReadFile(kept), "novy");
        EXPECT_EQ(ModeOf(kept.string()), 0640u);
        ASSERT_TRUE(platform::WriteFileAtomicPrivate(written, "stav", false, std::string("tajny")));
        EXPECT_EQ(ReadFile(kept), "tajny");
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            // The stored target is compared as text, so a relative link must not have come back as
            // an absolute one.
            EXPECT_EQ(fs::read_symlink(link), to) << link;
        }
        // Both folders are searched: the temporary file belongs beside the real file, but neither
        // place may keep one after a finished write.
        EXPECT_TRUE(Leftovers(dir.path()).empty());
        EXPECT_TRUE(Leftovers(dir.path() / "synced" / "deeper").empty());

        // A write killed before its rename left its temporary file beside the file behind the link.
        platform::SetRenameFunctionForTesting([](const char*, const char*) { return 0; });
        ASSERT_TRUE(platform::WriteFileAtomic(written, "stav", false, std::string("nedokonceno")));
        platform::SetRenameFunctionForTesting(nullptr);
        EXPECT_EQ(Leftovers(dir.path() / "synced" / "deeper").size(), 1u);
        // The cleanup is given the link's path and must follow it to the folder where the
        // temporary file lies.
        EXPECT_EQ(platform::RemoveLeftoverTemporaries(written).size(), 1u);
        EXPECT_TRUE(Leftovers(dir.path() / "synced" / "deeper").empty());

        // Damage behind the link is copied aside beside the link; the link and the file behind it stay.
        WriteFile(kept, "{poskozeny");
        const std::string aside = platform::SetDamagedFileAside(written);
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(fs::path(aside).parent_path(), c.links.front().first.parent_path());
        // The copy has to be a file of its own; a second link would change along with the repaired
        // file written below.
        EXPECT_FALSE(fs::is_symlink(aside));
        EXPECT_EQ(ReadFile(aside), "{poskozeny");
        EXPECT_TRUE(fs::is_symlink(written));
        ASSERT_TRUE(platform::WriteFileAtomic(written, "stav", false, std::string("opraveny")));
        EXPECT_EQ(ReadFile(kept), "opraveny");
        // Clears the copy away so that the next case starts without it.
        fs::remove(aside);
    }
    // A link to a file not there yet gets it written where it points; a loop of links names no file.
    fs::remove(kept);
    // target() is still the link chain of the last case, now leading to a file that has been
    // removed.
    ASSERT_TRUE(platform::WriteFileAtomic(target(), "stav", false, std::string("prvni")));
    EXPECT_EQ(ReadFile(kept), "prvni");
    EXPECT_TRUE(fs::is_symlink(target()));
    fs::remove(target());
    fs::create_symlink("loop-b.json", dir.path() / "loop-a.json");
    fs::create_symlink("loop-a.json", dir.path() / "loop-b.json");
    // When the links never end, the path comes back as it was given.
    EXPECT_EQ(platform::FileBehindLinks((dir.path() / "loop-a.json").string()), (dir.path() / "loop-a.json").string());
}

std::atomic<int> g_suffixCalls{0};
// Gives the writer a suffix that is already taken on the first call and free ones afterwards:
// "nastrazeno", then "volno2". The count lives outside because the hook is a plain function.
std::string PlantedThenFreeSuffix() {
    return ++g_suffixCalls == 1 ? "nastrazeno" : "volno" + std::to_string(g_suffixCalls.load());
}

TEST_F(FilesTest, AtomicWriteFailuresLeaveTheOldFile) {
    WriteFile(target(), "stary obsah");

    // The disk is full: the temporary file fails half-way.
    {
        // The temporary file hits the limit after 4096 of its 65536 bytes, so the failure comes
        // before any rename.
        ScopedFileSizeLimit limit(4096);
        EXPECT_FALSE(platform::WriteFileAtomic(target(), "stav", false, std::string(64 * 1024, 'n')));
    }
    EXPECT_EQ(ReadFile(target()), "stary obsah");
    EXPECT_TRUE(Leftovers(dir.path()).empty());

    // Someone planted a link at the temporary name, pointing at a file of the user's: the writer takes another
    // name and neither the link nor the file it points to changes.
    const std::string victim = (dir.path() / "obet.txt").string();
    WriteFile(victim, "cizi obsah");
    // The name is composed as the writer does it, the target's path, ".tmp-" and the suffix, so
    // that its first attempt meets the link.
    const std::string planted = target() + ".tmp-nastrazeno";
    fs::create_symlink(victim, planted);
    g_suffixCalls = 0;
    platform::SetTemporarySuffixFunctionForTesting(&PlantedThenFreeSuffix);
    EXPECT_TRUE(platform::WriteFileAtomic(target(), "stav", false, std::string("novy")));
    // TearDown restores the rename function but not this one, so it is reset here.
    platform::SetTemporarySuffixFunctionForTesting(nullptr);
    EXPECT_EQ(ReadFile(target()), "novy");
    // Had the writer used the planted link as its temporary file, the rename would have put that
    // link in the target's place.
    EXPECT_FALSE(fs::is_symlink(target()));
    EXPECT_EQ(ReadFile(victim), "cizi obsah");
    EXPECT_TRUE(fs::is_symlink(planted));
    // Removed first, because its name contains ".tmp" and would count as a leftover.
    fs::remove(planted);
    EXPECT_TRUE(Leftovers(dir.path()).empty());

    // The target's folder is missing.
    const std::string orphan = (dir.path() / "chybi" / "state.json").string();
    EXPECT_FALSE(platform::WriteFileAtomic(orphan, "stav", false, std::string("novy")));
    // The writer fails and does not create the missing folder.
    EXPECT_FALSE(fs::exists(dir.path() / "chybi"));
}

TEST_F(FilesTest, TwoAtomicWritersAtOnceLeaveOneWholeVersion) {
    // Each version consists of one repeated letter and is 256 KiB long, so a mixture, a short read
    // or an empty file equals neither of them.
    const std::string a(256 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    WriteFile(target(), a);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 40; ++i)
            if (!platform::WriteFileAtomic(target(), "stav", true, content)) ++failures;
    };
    // Filled by the reader alone and examined after it is joined, so it needs no lock. Three
    // samples of 16 characters keep a failure message short.
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (!stop) {
            const std::string seen = ReadFile(target());
            if (seen != a && seen != b && torn.size() < 3) torn.push_back(seen.substr(0, 16));
        }
    });
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();
    // Set after both writers are done, so the reader keeps checking through all 80 writes.
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    // The message is built only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(torn.empty()) << torn.front();
    const std::string last = ReadFile(target());
    EXPECT_TRUE(last == a || last == b);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
}

std::atomic<int> g_renameCalls{0};
// Renames still to fail. It is counted down until it is 0; starting from -1 it moves away from 0,
// so all the renames of a case fail.
std::atomic<int> g_failuresLeft{0};
std::atomic<int> g_renameError{0};

// Fails with the chosen errno as long as failures remain, then passes on to the real rename. It
// has to be a plain function, hence its state in globals, which each case sets anew.
int FailingRename(const char* from, const char* to) {
    ++g_renameCalls;
    if (g_failuresLeft.load() != 0) {
        --g_failuresLeft;
        errno = g_renameError.load();
        return -1;
    }
    return ::rename(from, to);
}

TEST_F(FilesTest, AtomicWriteRetriesTransientRenameFailures) {
    struct Case {
        const char* label;
        int error;
        int failures;       // how many renames fail (-1: all)
        bool ok;            // the write's result
        int calls;          // renames attempted
        int minimumSleepMs; // the pauses between attempts, at least
    };
    // With ETXTBSY and two failures, calls 1 and 2 fail and call 3 reaches the real rename, so
    // three calls and success are expected. EXDEV is not treated as passing and ends after one
    // call without a pause.
    const Case cases[] = {
        {"busy throughout: five attempts", EBUSY, -1, false, 5, 100},
        {"access denied throughout", EACCES, -1, false, 5, 100},
        {"busy twice, then free", ETXTBSY, 2, true, 3, 40},
        {"other error: no retry", EXDEV, -1, false, 1, 0},
    };
    platform::SetRenameFunctionForTesting(&FailingRename);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Restores the old content, since a case that succeeds leaves the new one behind.
        WriteFile(target(), "stary obsah");
        g_renameCalls = 0;
        g_failuresLeft = c.failures;
        g_renameError = c.error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::WriteFileAtomic(target(), "stav", false, std::string("novy obsah")), c.ok);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(g_renameCalls.load(), c.calls);
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.minimumSleepMs));
        EXPECT_EQ(ReadFile(target()), c.ok ? "novy obsah" : "stary obsah");
        EXPECT_TRUE(Leftovers(dir.path()).empty());
        const std::string line = "zapis souboru (stav): vymena '" + target() + "' selhala (GetLastError " +
                                 std::to_string(c.error) + ") - stary obsah zustava";
        const auto all = messages();
        // The log keeps growing from case to case, but the line contains the error number and no
        // two cases share one. A failed write must log it once, not once per attempt.
        EXPECT_EQ(std::count(all.begin(), all.end(), line), c.ok ? 0 : 1);
    }
}

TEST_F(FilesTest, RenameNoReplaceNeverOverwrites) {
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    errno = 0;
    // A plain rename would replace b silently; here both files must be left as they were, with
    // EEXIST as the reason.
    EXPECT_FALSE(platform::RenameNoReplace((dir / "a").string(), (dir / "b").string()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    ASSERT_TRUE(platform::RenameNoReplace((dir / "a").string(), (dir / "c").string()));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "c"), "A");

    // Folders too, also onto an empty folder (which a plain rename replaces).
    fs::create_directories(dir / "d1" / "x");
    fs::create_directories(dir / "d2");
    EXPECT_FALSE(platform::RenameNoReplace((dir / "d1").string(), (dir / "d2").string()));
    EXPECT_TRUE(fs::exists(dir / "d1" / "x"));
    EXPECT_FALSE(platform::RenameNoReplace((dir / "missing").string(), (dir / "d3").string()));
    EXPECT_EQ(errno, ENOENT);
}

TEST(AppFolders, SettingsFolderMovesTheOlderFolderOnce) {
    testsupport::ScopedAppFolders folders;
    const fs::path config = folders.root() / "config";
    fs::create_directories(config / "Vyx Player" / "skins");
    WriteFile(config / "Vyx Player" / "state.json", "{}");

    // The older folder moves as a whole, with its files and subfolders, and the path of the new
    // folder comes back.
    const std::string first = platform::AppDataFolder("ulvo", "Vyx Player");
    EXPECT_EQ(first, (config / "ulvo").string());
    EXPECT_EQ(ReadFile(config / "ulvo" / "state.json"), "{}");
    EXPECT_TRUE(fs::is_directory(config / "ulvo" / "skins"));
    EXPECT_FALSE(fs::exists(config / "Vyx Player"));

    // The folder exists: an older folder that reappears stays where it is.
    fs::create_directories(config / "Vyx Player");
    WriteFile(config / "Vyx Player" / "state.json", "stare");
    EXPECT_EQ(platform::AppDataFolder("ulvo", "Vyx Player"), first);
    EXPECT_EQ(ReadFile(config / "ulvo" / "state.json"), "{}");
    EXPECT_EQ(ReadFile(config / "Vyx Player" / "state.json"), "stare");

    // Neither exists: the folder is created (with missing parents).
    ScopedEnv configHome("XDG_CONFIG_HOME", (folders.root() / "new" / "cfg").c_str());
    // The null means that there is no older folder to look for.
    const std::string created = platform::AppDataFolder("ulvo", nullptr);
    EXPECT_EQ(created, (folders.root() / "new" / "cfg" / "ulvo").string());
    EXPECT_TRUE(fs::is_directory(created));
}

TEST(AppFolders, FoldersFollowTheEnvironment) {
    testsupport::ScopedAppFolders folders;
    const fs::path root = folders.root().path();
    // Without any base the folders are in the current directory: the test's own.
    const fs::path previous = fs::current_path();
    fs::create_directories(root / "cwd");
    fs::current_path(root / "cwd");
    struct Case {
        const char* label;
        const char* dataHome;
        const char* configHome;
        const char* home;
        std::string data;
        std::string settings;
    };
    // These strings must outlive the table, which keeps pointers into them.
    const std::string home = (root / "home").string();
    const std::string xdgData = (root / "xd").string();
    const std::string xdgConfig = (root / "xc").string();
    // An XDG folder counts only if it is an absolute path; otherwise the usual folder under HOME
    // is taken. With no base at all the data folder is the current directory itself, without
    // "ulvo", while the settings still get their own subfolder.
    const Case cases[] = {
        {"XDG set", xdgData.c_str(), xdgConfig.c_str(), home.c_str(), xdgData + "/ulvo", xdgConfig + "/ulvo"},
        {"HOME only", nullptr, nullptr, home.c_str(), home + "/.local/share/ulvo", home + "/.config/ulvo"},
        {"relative XDG ignored", "rel", "rel", home.c_str(), home + "/.local/share/ulvo", home + "/.config/ulvo"},
        {"empty XDG ignored", "", "", home.c_str(), home + "/.local/share/ulvo", home + "/.config/ulvo"},
        {"no base at all", nullptr, "rel", nullptr, ".", "./ulvo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A null in the table removes the variable for this round; the three objects restore the
        // old values when the round ends.
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv homeVar("HOME", c.home);
        EXPECT_EQ(platform::DataFolder(), c.data);
        EXPECT_TRUE(fs::is_directory(c.data));
        EXPECT_EQ(platform::LogFolder(), c.data);
        EXPECT_EQ(platform::AppDataFolder("ulvo", "Vyx Player"), c.settings);
        EXPECT_TRUE(fs::is_directory(c.settings));
    }
    // Without any base the log is ulvo.log in the current directory.
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv homeVar("HOME", nullptr);
        platform::OpenLog("bez domova");
        EXPECT_EQ(platform::LogFilePath(), "./ulvo.log");
        platform::CloseLog();
        EXPECT_TRUE(fs::is_regular_file(root / "cwd" / "ulvo.log"));
    }
    // Later tests in this process would otherwise resolve relative paths inside this test's
    // folder.
    fs::current_path(previous);
}

TEST(JsonText, DumpKeepsUtf8AndRepairsBadBytes) {
    // The literal is split before "da" because d and a are hexadecimal digits and would be read as
    // part of the \x9B escape.
    nlohmann::json value = {{"nazev", "N\xC3\xA1pov\xC4\x9B"
                                      "da"},
                            {"vadny", "a\xC3"},
                            {"n", 1}};
    // Keys come out sorted, as nlohmann's default object keeps them, and -1 puts everything on one
    // line. The lone C3 byte starts a character that never ends, so it is replaced by U+FFFD, the
    // bytes EF BF BD.
    EXPECT_EQ(JsonDump(value, -1), "{\"n\":1,\"nazev\":\"N\xC3\xA1pov\xC4\x9B"
                                   "da\",\"vadny\":\"a\xEF\xBF\xBD\"}");
    EXPECT_EQ(platform::JsonDump(nlohmann::json{{"a", {1, 2}}}, 2), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

} // namespace
