// The plug-in catalogue: scanning folders (with plug-ins that crash or hang while being described), the cache and
// its reuse, and reading a cache written by hand.
#include "platform/text_convert.h"
#include "plugin_test_support.h"
#include "plugins/plugin_catalog.h"
#include "support/parse_json.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace plugintest;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The catalogue is one process-wide instance, so what a test leaves in it would reach the next
// one. The fixture therefore resets it before and after each test and points the cache at a file
// in the test's own temporary directory.
class PluginCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        catalog().resetForTesting();
        catalog().setCachePath((dir_ / "vst_index.json").string());
    }
    void TearDown() override { catalog().resetForTesting(); }

    static vst::PluginCatalog& catalog() { return vst::PluginCatalog::instance(); }
    // Starts the scan and polls until scanRunning falls, so a caller sees the finished catalogue
    // on the next line. The ASSERT leaves only this helper when the 60 s run out; the test body
    // goes on.
    void scan(bool full) {
        catalog().startScan(full);
        ASSERT_TRUE(testsupport::WaitFor([] { return !catalog().scanRunning.load(); }, 60000));
    }
    // Takes a new copy of the file list and returns a pointer into it, or null when the path is
    // not listed. The next call replaces records_, so use the result before asking for another
    // record.
    const vst::PluginCatalog::FileRecord* record(const std::string& path) {
        records_ = catalog().files();
        for (const auto& r : records_)
            if (r.path == path) return &r;
        return nullptr;
    }
    // A plug-in folder: good plug-ins of both formats, one that crashes when loaded, a file that is no plug-in,
    // files that are not plug-in files at all, and a sub-folder.
    fs::path makePluginFolder() {
        const fs::path root = dir_ / "plugins";
        fs::create_directories(root / "more");
        fs::copy_file(ZamVst2("ZamEQ2"), root / "ZamEQ2-vst.so");
        // A VST3 plug-in is a bundle, a directory tree, and so needs a recursive copy where the
        // VST2 files need a plain one.
        fs::copy(ZamVst3("ZamEQ2"), root / "ZamEQ2.vst3", fs::copy_options::recursive);
        fs::copy_file(TestPlugin("gain"), root / "gain.so");
        fs::copy_file(TestPlugin("crash"), root / "crash.so");
        // The extension gets this file listed, but its content is no library: it must end as a
        // record without entries that is not marked as crashed.
        testsupport::WriteFile(root / "notes.so", std::string(4000, 'x'));
        testsupport::WriteFile(root / "readme.txt", "not a plug-in");
        fs::copy_file(TestPlugin("mono"), root / "more" / "mono.so");
        fs::create_directory_symlink(root, root / "more" / "loop"); // a link back up the tree
        return root;
    }

    testsupport::TempDir dir_{"ulvo-vst"};
    // Holds the records that the pointers returned by record() point into.
    std::vector<vst::PluginCatalog::FileRecord> records_;
};

// Keeps the order of entries(), so comparing the result checks the sorting too. The format is
// appended because ZamEQ2 exists in both formats under one name.
std::vector<std::string> EntryNames() {
    std::vector<std::string> names;
    for (const auto& e : vst::PluginCatalog::instance().entries())
        names.push_back(e.name + "/" + e.format);
    return names;
}

} // namespace

TEST_F(PluginCatalogTest, ScanDescribesGoodFilesMarksTheCrasherAndCachesEverything) {
    const fs::path root = makePluginFolder();
    // The same files reached through a folder and its sub-folder are described once.
    catalog().setScanFolders({root.string(), (root / "more").string(), "", "/a/../b"});
    // Four folders go in; the empty one and the one with ".." are dropped.
    EXPECT_EQ(catalog().scanFolders().size(), 2u);
    scan(false);
    EXPECT_EQ(catalog().progress.load(), 1.0f);

    std::vector<std::string> paths;
    for (const auto& r : catalog().files())
        paths.push_back(r.path);
    const std::string base = root.string() + "/";
    // The list is in byte order of the whole path: capitals come before small letters, '-' before
    // '.', and "more/mono.so" before "notes.so". readme.txt is absent, and the loop link adds no
    // second path for any file.
    EXPECT_EQ(paths, (std::vector<std::string>{base + "ZamEQ2-vst.so", base + "ZamEQ2.vst3", base + "crash.so",
                                               base + "gain.so", base + "more/mono.so", base + "notes.so"}));
    ASSERT_NE(record(base + "crash.so"), nullptr);
    EXPECT_TRUE(record(base + "crash.so")->entries.empty());
    // The flag is what tells a plug-in that crashed from a file that is no plug-in, since both
    // have no entries.
    EXPECT_TRUE(record(base + "crash.so")->crashed);
    EXPECT_TRUE(record(base + "notes.so")->entries.empty());
    EXPECT_FALSE(record(base + "notes.so")->crashed);
    EXPECT_NE(record(base + "gain.so")->mtime, 0u);
    EXPECT_EQ(record(base + "gain.so")->size, fs::file_size(root / "gain.so"));

    // Six files give four entries, ordered by name and then by format; crash.so and notes.so add
    // none.
    EXPECT_EQ(EntryNames(),
              (std::vector<std::string>{"Test gain/VST2", "Test mono/VST2", "ZamEQ2/VST2", "ZamEQ2/VST3"}));
    const auto entries = catalog().entries();
    const auto vst3 = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.format == "VST3"; });
    // A VST3 class ID has 16 bytes, written here as 32 hexadecimal digits.
    EXPECT_EQ(vst3->uid.size(), 32u);
    EXPECT_EQ(vst3->path, base + "ZamEQ2.vst3");
    EXPECT_NE(vst3->category.find("Fx"), std::string::npos);
    EXPECT_FALSE(vst3->instrument);
    EXPECT_EQ(catalog().entryCount(), 4);

    // The cache holds the same catalogue.
    const auto scanned = catalog().files();
    // The reset empties the catalogue in memory, so the equality below can only come from what the
    // scan wrote to the cache file.
    catalog().resetForTesting();
    catalog().setCachePath((dir_ / "vst_index.json").string());
    catalog().loadCache();
    EXPECT_EQ(catalog().files(), scanned);
}

TEST_F(PluginCatalogTest, IncrementalScansReuseUnchangedFilesAndFullScansDescribeAgain) {
    const fs::path root = makePluginFolder();
    catalog().setScanFolders({root.string()});
    scan(false);
    const std::string gain = (root / "gain.so").string();
    ASSERT_EQ(record(gain)->entries.size(), 1u);

    // Same size and time, other bytes: an incremental scan does not open the file again.
    struct stat before {};
    ASSERT_EQ(stat(gain.c_str(), &before), 0);
    testsupport::WriteFile(gain, std::string(static_cast<size_t>(before.st_size), '\0'));
    // utimensat takes the access time first and the modification time second. Writing the zeros
    // changed the modification time; unless it is put back, the incremental scan would see a
    // changed file and describe it again.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, gain.c_str(), times, 0), 0);
    scan(false);
    // The file now holds only zeros, so the one entry must come from the earlier record.
    EXPECT_EQ(record(gain)->entries.size(), 1u);
    EXPECT_TRUE(record((root / "crash.so").string())->crashed); // not retried either

    // A full scan does not trust size and time: it opens the zeroed file and finds no plug-in in
    // it.
    scan(true);
    EXPECT_TRUE(record(gain)->entries.empty());
    EXPECT_FALSE(record((root / "ZamEQ2.vst3").string())->entries.empty());

    // A changed file is described again by an incremental scan.
    fs::copy_file(TestPlugin("gain"), gain, fs::copy_options::overwrite_existing);
    // The copy brings back the same size as in the first scan, so only its new modification time
    // shows that the file changed.
    scan(false);
    EXPECT_EQ(record(gain)->entries.size(), 1u);
}

TEST_F(PluginCatalogTest, StopScanAbandonsAPluginThatHangsAndKeepsThePreviousCatalogue) {
    const fs::path root = dir_ / "hang";
    fs::create_directories(root);
    fs::copy_file(TestPlugin("gain"), root / "a_gain.so");
    catalog().setScanFolders({root.string()});
    scan(false);
    // The records and the bytes of the cache file are kept as they stand after a good scan, to be
    // compared once the second scan has been abandoned.
    const auto previous = catalog().files();
    const std::string cache = testsupport::ReadFile(dir_ / "vst_index.json");

    fs::copy_file(TestPlugin("hang"), root / "b_hang.so");
    catalog().startScan(true);
    // Waits until the hanging plug-in is the file being scanned. Stopping earlier would only show
    // that a scan can end between two files.
    ASSERT_TRUE(testsupport::WaitFor([] { return catalog().currentScanFile().ends_with("b_hang.so"); }, 10000));
    const auto started = std::chrono::steady_clock::now();
    catalog().stopScan();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // stopScan returns only when the scan is over, so the flag is checked without waiting.
    // Progress ends at 1 here too, as after a complete scan.
    EXPECT_FALSE(catalog().scanRunning.load());
    EXPECT_EQ(catalog().progress.load(), 1.0f);
    EXPECT_EQ(catalog().files(), previous);
    // An abandoned scan must not write a partial result: the cache is compared byte for byte.
    EXPECT_EQ(testsupport::ReadFile(dir_ / "vst_index.json"), cache);
}

// A scan reports what its folders hold: a folder without plug-ins, or no folder at all (the user took every folder
// away), empties the catalogue and its cache.
TEST_F(PluginCatalogTest, AScanEmptiesTheCatalogueWhenItsFoldersHoldNothing) {
    catalog().stopScan(); // nothing started: returns at once
    // One record for a path that loadCache takes over without a version key, so each case starts
    // with something to remove.
    const std::string before = R"({"files":[{"path":"/usr/lib/vst/x.so","mtime":1,"size":2,"entries":[]}]})";
    fs::create_directories(dir_ / "empty");
    const std::vector<std::string> cases[] = {{}, {(dir_ / "empty").string()}};
    for (const auto& folders : cases) {
        SCOPED_TRACE(folders.size());
        testsupport::WriteFile(dir_ / "vst_index.json", before);
        catalog().loadCache();
        ASSERT_EQ(catalog().files().size(), 1u);
        catalog().setScanFolders(folders);
        scan(false);
        EXPECT_TRUE(catalog().files().empty());
        EXPECT_EQ(catalog().progress.load(), 1.0f);
        const json cache = testsupport::ParseJson(testsupport::ReadFile(dir_ / "vst_index.json"));
        // Both sides are parsed, so neither the order of keys nor white space matters.
        EXPECT_EQ(cache, testsupport::ParseJson(R"({"files":[],"version":1})"));
    }
}

TEST_F(PluginCatalogTest, CacheReaderSkipsBadRecordsAndIgnoresKeyOrder) {
    // Of six records two survive. The others have an empty path, a "..", a leading "//" or the
    // extension .dll. The first one names its path only after its entries, so a reader that needs
    // the path first would lose it.
    testsupport::WriteFile(dir_ / "vst_index.json", R"({"version":1,"extra":true,"files":[
        {"size":5,"entries":[{"vendor":"V","name":"delay","uid":"","format":"VST2","category":"","instrument":false,
                              "more":1}],"path":"/opt/vst/a.so","mtime":7},
        {"path":"","entries":[{"name":"skipped"}]},
        {"path":"/opt/../vst/b.so","entries":[{"name":"skipped"}]},
        {"path":"//server/vst/c.so","entries":[{"name":"skipped"}]},
        {"path":"/opt/vst/d.dll","entries":[{"name":"skipped"}]},
        {"path":"/opt/vst3/E.vst3","entries":[{"name":"Delay","format":"VST3","uid":"0123"},{"name":"beta"},
                                              {"name":"Alpha","instrument":true}]}]})");
    catalog().loadCache();
    const auto files = catalog().files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].mtime, 7u);
    EXPECT_EQ(files[0].size, 5u);
    EXPECT_EQ(files[0].entries[0].vendor, "V");
    // The entries in the cache carry no path of their own; each one gets the path of the file
    // record around it.
    EXPECT_EQ(files[1].entries[0].path, "/opt/vst3/E.vst3");
    const auto entries = catalog().entries();
    // One entry from a.so and three from E.vst3, sorted without regard to case: Alpha, beta, then
    // the two delays. Byte order would put Delay before beta. The order of the two delays is left
    // open.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "Alpha");
    EXPECT_TRUE(entries[0].instrument);
    EXPECT_EQ(entries[1].name, "beta");
    EXPECT_EQ(platform::CompareAsciiNoCase(entries[2].name, "delay"), 0);
    EXPECT_EQ(platform::CompareAsciiNoCase(entries[3].name, "delay"), 0);

    // Caches that cannot be read leave the catalogue as it was.
    for (const char* bad : {"", "not json", "[1,2]", R"({"files":{}})"}) {
        // The four contents are an empty file, text that is no JSON, JSON whose root is an array,
        // and a "files" value that is an object.
        testsupport::WriteFile(dir_ / "vst_index.json", bad);
        catalog().loadCache();
        EXPECT_EQ(catalog().files(), files) << bad;
    }
}

TEST(PluginProbe, IsolatedProbeSurvivesACrashingPlugin) {
    std::vector<vst::PluginInfo> entries;
    bool crashed = false;
    EXPECT_FALSE(vst::ProbePluginFileIsolated(TestPlugin("crash"), entries, crashed, nullptr, 10000));
    EXPECT_TRUE(crashed);
    EXPECT_TRUE(entries.empty());
    // The flag and the vector still come from the crashing probe, so this call must also set
    // crashed back to false.
    EXPECT_TRUE(vst::ProbePluginFileIsolated(ZamVst3("ZamVerb"), entries, crashed, nullptr, 10000));
    EXPECT_FALSE(crashed);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "ZamVerb");
    EXPECT_EQ(entries[0].path, ZamVst3("ZamVerb"));
}

namespace {

// Whether a file lies in a plug-in folder is told for files that are missing too (a stored plug-in whose file is
// gone is no file from outside the folders); links and ".." are resolved as far as the path exists.
TEST_F(PluginCatalogTest, MissingFilesInsideTheFoldersAreCovered) {
    const fs::path folder = dir_ / "plugins";
    fs::create_directories(folder / "sub");
    fs::create_directories(dir_ / "elsewhere");
    testsupport::WriteFile(folder / "here.so", "x");
    fs::create_directory_symlink(dir_ / "elsewhere", folder / "out");
    // The second folder is in the list but does not exist, and a folder that does not exist covers
    // nothing.
    catalog().setScanFolders({folder.string(), (dir_ / "no-such-folder").string()});
    const struct {
        fs::path path;
        bool covered;
    } cases[] = {
        {folder / "here.so", true},
        {folder / "gone.so", true},
        {folder / "sub" / "gone.vst3", true},
        {folder / "missing-sub" / "gone.so", true},
        {folder / ".." / "gone.so", false},
        {folder / "out" / "gone.so", false},
        {dir_ / "elsewhere" / "gone.so", false},
        {dir_ / "no-such-folder" / "gone.so", false},
    };
    // The paths are judged after resolving: plugins/../gone.so lies beside the folder, and
    // plugins/out/gone.so leads through the link into elsewhere, so neither is covered though both
    // begin with the folder's path.
    for (const auto& c : cases)
        EXPECT_EQ(catalog().coversPath(c.path.string()), c.covered) << c.path;
}

} // namespace
