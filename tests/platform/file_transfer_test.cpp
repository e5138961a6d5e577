/*
 * Checks how paths become file URIs and back, how lists of them are written and read in two text
 * forms, and which paths of a list survive the check for existence. The first two tests settle
 * single URIs, and the list tests build on the same escaping. In the parsing direction an empty
 * path means the URI was refused, and a list simply leaves such entries out.
 */
#include "platform/file_transfer.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The buffer is zeroed and one byte is held back, so the name is terminated even if the system
// cuts it short.
std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Each pair is checked both ways. Letters, digits, '/', '-', '.', '_' and '~' stay as they are;
// other bytes become upper-case escapes one by one, so "ř", the bytes C5 99, is written %C5%99.
TEST(FileUri, PathsSurviveTheRoundTrip) {
    struct Case {
        std::string path, uri;
    } cases[] = {
        {"/music/a.wav", "file:///music/a.wav"},
        {"/music/Open Air 2024/01 intro.mp3", "file:///music/Open%20Air%202024/01%20intro.mp3"},
        {"/m/100%.flac", "file:///m/100%25.flac"},
        {"/m/Dvořák – Largo.flac", "file:///m/Dvo%C5%99%C3%A1k%20%E2%80%93%20Largo.flac"},
        {"/m/a#b?c&d+e;f", "file:///m/a%23b%3Fc%26d%2Be%3Bf"},
        {"/m/x~y_z-1.ogg", "file:///m/x~y_z-1.ogg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::FileUriFromPath(c.path), c.uri);
        EXPECT_EQ(platform::PathFromFileUri(c.uri), c.path) << c.uri;
    }
}

TEST(FileUri, ReadsTheFormsOtherProgramsWriteAndRefusesTheRest) {
    const std::string host = HostName();
    struct Case {
        std::string uri, path;
    } cases[] = {
        {"file:/m/a.wav", "/m/a.wav"},                     // a single slash
        {"FILE:///m/a.wav", "/m/a.wav"},                   // the scheme in any case
        {"file://localhost/m/a.wav", "/m/a.wav"},          // a host that is this machine
        {"file://" + host + "/m/a%20b.wav", "/m/a b.wav"}, // this machine by name
        {"file:///m/%c5%99.wav", "/m/\xC5\x99.wav"},       // lower-case escapes
        {"file:///m/50%-off.wav", "/m/50%-off.wav"},       // a '%' that starts no escape stays
        {"file:///m/a.wav#frag", "/m/a.wav"},              // a fragment is not part of the name
        {"file://otherhost.example/m/a.wav", ""},          // a file on another machine
        {"http://example.com/a.mp3", ""},
        {"file://", ""},
        {"file:relative/a.wav", ""},
        {"file:///m/a%00b.wav", ""}, // a zero byte would cut the path short
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::PathFromFileUri(c.uri), c.path) << c.uri;
}

TEST(UriList, BuildsAndParsesBothListForms) {
    const std::vector<std::string> paths = {"/a/one two.wav", "/a/čtyři.mp3", "/b/3"};
    const std::string list = platform::BuildUriList(paths);
    // Each entry ends with CR LF, the last one too.
    EXPECT_EQ(list, "file:///a/one%20two.wav\r\nfile:///a/%C4%8Dty%C5%99i.mp3\r\nfile:///b/3\r\n");
    EXPECT_EQ(platform::ParseUriList(list), paths);

    const std::string gnome = platform::BuildGnomeCopiedFiles(paths);
    // This form starts with a line naming the operation and separates lines with a bare LF.
    EXPECT_EQ(gnome.substr(0, 5), "copy\n");
    EXPECT_EQ(gnome.find('\r'), std::string::npos);
    EXPECT_EQ(platform::ParseGnomeCopiedFiles(gnome), paths);
    // A "cut" list gives its paths just as a "copy" list does; the operation alone, with no lines
    // after it, gives none.
    EXPECT_EQ(platform::ParseGnomeCopiedFiles("cut\nfile:///x/y.wav\n"), std::vector<std::string>{"/x/y.wav"});
    EXPECT_TRUE(platform::ParseGnomeCopiedFiles("copy").empty());

    // Comments, blank lines, bare LF endings, stray blanks and foreign URIs.
    const std::string mixed = "# from a browser\r\n\r\n  file:///x/a.wav \nhttp://h/b.mp3\nfile:///x/c.wav";
    // The comment, the blank line and the http address drop out, the blanks around a.wav are
    // trimmed, and c.wav counts although no line end follows it.
    EXPECT_EQ(platform::ParseUriList(mixed), (std::vector<std::string>{"/x/a.wav", "/x/c.wav"}));
    EXPECT_TRUE(platform::ParseUriList("").empty());
    EXPECT_EQ(platform::BuildUriList({"", "/x"}), "file:///x\r\n") << "empty paths are left out";
}

TEST(ExistingPaths, KeepsFilesAndFoldersThatExistInOrder) {
    testsupport::TempDir dir("ulvo-transfer");
    const std::string a = (dir / "a.wav").string(), b = (dir / "b c.wav").string();
    // The unnamed stream is closed at the end of its statement, so the file exists before the
    // check below.
    std::ofstream(a) << "x";
    std::ofstream(b) << "y";
    // The order of the request is kept, b before a, and a folder counts as existing; the missing
    // file and the empty path are dropped.
    EXPECT_EQ(platform::ExistingPaths({b, (dir / "gone.wav").string(), "", dir.str(), a}),
              (std::vector<std::string>{b, dir.str(), a}));
    EXPECT_TRUE(platform::ExistingPaths({(dir / "gone.wav").string()}).empty());
}

} // namespace
