/*
 * Builds small folder trees on disk and checks which paths platform::CollectMediaFiles returns for
 * them, and in what order. Each test fills its own TempDir through Put, scans it, and compares
 * whole vectors, so a missing, extra or misplaced path fails alike. Relative strips the temporary
 * root first, which keeps the expected lists independent of where that root lies.
 */
#include "platform/folder_scan.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// Writes a small file, making its folders first.
void Put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    WriteFile(path, "data");
}

// Paths relative to the scanned root, for readable expectations.
std::vector<std::string> Relative(const std::vector<std::string>& paths, const TempDir& root) {
    std::vector<std::string> out;
    // lexically_relative works on the path text alone and resolves no links, so a file reached
    // through a link keeps the link's name. The scan's order is kept too.
    for (const auto& p : paths)
        out.push_back(fs::path(p).lexically_relative(root.path()).string());
    return out;
}

TEST(FolderScan, FilesOfAFolderComeSortedBeforeItsSubfolders) {
    TempDir root;
    for (const char* name : {"b.mp3", "A.wav", "notes.txt", ".hidden.flac", "x/c.flac", "x/y/d.ogg", "B/e.m4a",
                             "a/f.MP3", "x/readme", "cover.jpg"})
        Put(root / name);
    // Names compare by byte value: '.' before 'A' before 'b', and folder B before a before x. The
    // extension alone is matched without regard to case, so a/f.MP3 is listed.
    EXPECT_EQ(
        Relative(platform::CollectMediaFiles(root.str()), root),
        (std::vector<std::string>{".hidden.flac", "A.wav", "b.mp3", "B/e.m4a", "a/f.MP3", "x/c.flac", "x/y/d.ogg"}));
}

TEST(FolderScan, LinksAreFollowedButAFolderIsNeverEnteredTwice) {
    TempDir root;
    Put(root / "music/one.wav");
    Put(root / "music/deep/two.wav");
    Put(root / "elsewhere/three.flac");
    fs::create_directory_symlink(root / "music", root / "music/deep/loop"); // back into its own tree
    fs::create_directory_symlink(root / "music", root / "music/self");      // points at itself
    fs::create_symlink(root / "elsewhere/three.flac", root / "music/linked.flac");
    fs::create_symlink(root / "missing.wav", root / "music/dangling.wav");

    // linked.flac appears under its link's name, while one.wav and two.wav appear once each
    // despite loop and self; the dangling link gives nothing.
    EXPECT_EQ(Relative(platform::CollectMediaFiles((root / "music").string()), root),
              (std::vector<std::string>{"music/linked.flac", "music/one.wav", "music/deep/two.wav"}));
}

TEST(FolderScan, WhatIsNotAReadableFolderGivesNothing) {
    TempDir root;
    Put(root / "song.mp3");
    Put(root / "closed/hidden.mp3");
    fs::permissions(root / "closed", fs::perms::none);

    EXPECT_TRUE(platform::CollectMediaFiles((root / "song.mp3").string()).empty());
    EXPECT_TRUE(platform::CollectMediaFiles((root / "nothing-here").string()).empty());
    EXPECT_TRUE(platform::CollectMediaFiles("").empty());
    EXPECT_FALSE(platform::IsDirectory((root / "song.mp3").string()));
    EXPECT_TRUE(platform::IsDirectory(root.str()));
    // A folder that cannot be read is skipped (root reads everything, so only check when it really is closed).
    auto found = Relative(platform::CollectMediaFiles(root.str()), root);
    if (::access((root / "closed").c_str(), R_OK) != 0) {
        EXPECT_EQ(found, std::vector<std::string>{"song.mp3"});
    }
    // Removing the folder's contents needs these permissions back. The EXPECT checks above don't
    // end the test, so a failed one still gets here.
    fs::permissions(root / "closed", fs::perms::owner_all);
}

} // namespace
