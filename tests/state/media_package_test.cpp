// Packed exports: the package folder and document names, distinct copy names
// for files of the same name from different folders, relinking when the
// package is opened somewhere else, and media that could not be copied.

#include "audio/engine/playlist.h"
#include "audio/sampler/sampler_records.h"
#include "state/export_import.h"
#include "state/media_package.h"
#include "state_test_support.h"
#include "support/parse_json.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(MediaPackage, PackageFolderAndDocumentNameFollowTheChosenPath) {
    // The fallback for the base name runs in steps: the last part of the target, then the item
    // name, then the word passed as third argument. "/show/.ulvoplaylist" loses its extension,
    // leaves "/show/" and so takes "P"; with an empty item name "/show/" gives "playlist".
    // Trailing dots and spaces are dropped too, and a target with nothing left is refused.
    struct Case {
        const char* target;
        const char* itemName;
        bool ok;
        const char* folder;
        const char* base;
    } cases[] = {
        {"/show/Party.ulvoplaylist", "P", true, "/show/Party", "Party"},
        {"/show/Party.ULVOPLAYLIST", "P", true, "/show/Party", "Party"},
        {"/show/Party.json", "P", true, "/show/Party", "Party"},
        {"/show/Party.ulvobank", "P", true, "/show/Party", "Party"},
        {"/show/Party.txt", "P", true, "/show/Party.txt", "Party.txt"},
        {"/show/Party.json.ulvoplaylist", "P", true, "/show/Party.json", "Party.json"}, // one extension only
        {"/show/Party. .", "P", true, "/show/Party", "Party"},
        {"/show/.ulvoplaylist", "P", true, "/show/", "P"}, // only an extension: the folder itself
        {"/show/", "Ples", true, "/show/", "Ples"},
        {"/show/", "", true, "/show/", "playlist"},
        {". . .", "P", false, "", ""},
        {"", "P", false, "", ""},
        {".ulvoplaylist", "P", true, ".ulvoplaylist", ".ulvoplaylist"}, // not longer than the extension: kept
    };
    for (const Case& c : cases) {
        // The question marks make a call that reports success without setting its outputs fail the
        // checks below.
        std::string folder = "?", base = "?";
        EXPECT_EQ(SplitPackagePath(c.target, c.itemName, "playlist", folder, base), c.ok) << c.target;
        if (!c.ok) continue;
        EXPECT_EQ(folder, c.folder) << c.target;
        EXPECT_EQ(base, c.base) << c.target;
    }
}

TEST(MediaPackage, CopyNamesAreDistinctWithoutRegardToLetterCase) {
    // The set carries the names already given out from call to call, including numbered ones. The
    // second "Intro.mp3" finds both the plain name and number 2 in use and becomes "Intro
    // (3).mp3", and the later "intro (2).mp3" clashes with a generated name and gets a second
    // number. The number goes before the last dot, or at the end when the only dot is the leading
    // one. Č and č count as different letters.
    std::set<std::string> taken;
    std::vector<std::string> got;
    for (const char* name : {"Intro.mp3", "intro.MP3", "Intro.mp3", ".hidden", ".hidden", "intro (2).mp3", "a.b.wav",
                             "A.B.wav", "Čau.wav", "čau.wav"})
        got.push_back(UniqueMediaName(name, taken));
    EXPECT_EQ(got, (std::vector<std::string>{"Intro.mp3", "intro (2).MP3", "Intro (3).mp3", ".hidden", ".hidden (2)",
                                             "intro (2) (2).mp3", "a.b.wav", "A.B (2).wav", "Čau.wav", "čau.wav"}));
}

TEST(MediaPackage, RelativePathsAreJoinedToTheDocumentFolder) {
    // The order matters: the first ten entries are compared by index with the expected paths
    // below, the last three with the untouched record.
    json record = {{"tracks", json::array({
                                  json{{"path", "media/a.mp3"}},
                                  json{{"path", "media\\b c.wav"}}, // made on Windows
                                  json{{"path", "../c.flac"}},
                                  json{{"path", "x"}},
                                  json{{"path", "/abs/d.wav"}},
                                  json{{"path", "D:\\Show\\e.wav"}},
                                  json{{"path", "\\\\server\\share\\f.wav"}},
                                  json{{"path", "media/r"}, {"radio", true}},
                                  json{{"path", "media/s"}, {"stream", true}},
                                  json{{"path", ""}},
                                  json{{"path", 5}},
                                  json("media/plain.wav"),
                                  json{{"path", "HTTPS://example.org/a.mp3"}},
                              })}};
    json relinked = record;
    RelinkPlaylistMedia(relinked, "/copy/Party");
    // Backslashes become slashes only in the relative path that gets joined; the drive and share
    // paths count as absolute and keep theirs. "../" is joined as it stands, without being
    // resolved, and an empty path stays empty instead of turning into the folder.
    const char* expected[] = {"/copy/Party/media/a.mp3",
                              "/copy/Party/media/b c.wav",
                              "/copy/Party/../c.flac",
                              "/copy/Party/x",
                              "/abs/d.wav",
                              "D:\\Show\\e.wav",
                              "\\\\server\\share\\f.wav",
                              "media/r",
                              "media/s",
                              ""};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(relinked["tracks"][i]["path"], expected[i]) << i;
    // A path that is a number, and a track that is a bare string rather than an object, must pass
    // through unchanged without ending the relinking.
    EXPECT_EQ(relinked["tracks"][10], record["tracks"][10]);
    EXPECT_EQ(relinked["tracks"][11], record["tracks"][11]);
    EXPECT_EQ(relinked["tracks"][12], record["tracks"][12]) << "an address is not a file beside the document";

    json bank = {{"pads", json::array({json{{"path", "media/p.wav"}, {"radio", true}}})}};
    RelinkBankMedia(bank, "/b");
    EXPECT_EQ(bank["pads"][0]["path"], "/b/media/p.wav") << "pads know no radio entries";

    EXPECT_EQ(ParentFolder("/copy/Party/Party.ulvoplaylist"), "/copy/Party");
    EXPECT_EQ(ParentFolder("Party.ulvoplaylist"), "");
    // The root keeps its slash. An empty result would mean "no folder" to RelinkPlaylistMedia,
    // which then leaves relative paths alone.
    EXPECT_EQ(ParentFolder("/Party.ulvoplaylist"), "/");
    json unchanged = record;
    RelinkPlaylistMedia(unchanged, "");
    EXPECT_EQ(unchanged, record) << "a document opened by a bare name is not relinked";
}

// A playlist whose files come from several folders, three of them named alike.
class PackedExport : public ::testing::Test {
protected:
    // Creates the parent folders as well and returns the full path, ready to be added as a track
    // or pad.
    std::string make(const std::string& relative, const std::string& content) {
        const fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        testsupport::WriteFile(path.string(), content);
        return path.string();
    }
    // Only builds a path and creates nothing, so it also serves for files that are meant to be
    // missing.
    std::string at(const std::string& relative) const { return (dir / relative).string(); }

    // GoogleTest constructs the fixture anew for each test, so files made in one test do not
    // affect the names or folders of another.
    testsupport::TempDir dir{"ulvo-packed"};
};

TEST_F(PackedExport, SameNamesFromDifferentFoldersGetDistinctCopiesAndAreRelinkedAfterAMove) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("Ples", true);
    // The contents differ so that a swapped or overwritten copy shows up when the bytes are
    // compared.
    const std::string a = make("src/sal/intro.wav", "intro ze salu");
    const std::string b = make("src/foyer/intro.wav", "intro z foyer");
    const std::string c = make("src/zahrada/Intro.WAV", "intro ze zahrady");
    const std::string d = make("src/jiny/píseň.flac", "píseň");
    // The first file is added twice on purpose: a repeated source is not shared but copied again,
    // as "intro (4).wav".
    for (const std::string& path : {a, b, c, d, a})
        p->addFile(path);
    // An offset on the second track shows that the other track data survive the rewriting of
    // paths.
    p->setStartOffset(1, 2.5);
    p->addRadio("http://radio.example.org/live", "Rádio");
    p->addFile("https://example.org/stream.mp3");

    // The export creates only the package folder itself, so its parent has to exist beforehand.
    fs::create_directories(at("out"));
    std::string error;
    std::vector<std::string> notCopied;
    ASSERT_TRUE(ExportPlaylist(*player, p, at("out/Ples.ulvoplaylist"), &error, true, &notCopied)) << error;
    // The radio and the web address are no files to copy, so they must not be reported as failures
    // either.
    EXPECT_TRUE(notCopied.empty());
    const std::string document = at("out/Ples/Ples.ulvoplaylist");
    ASSERT_TRUE(fs::exists(document));
    EXPECT_FALSE(fs::exists(at("out/Ples.ulvoplaylist"))) << "a packed export names its document itself";
    const json written = testsupport::ParseJson(testsupport::ReadFile(document));
    const json& tracks = written["playlist"]["tracks"];
    const char* expectedPaths[] = {"media/intro.wav", "media/intro (2).wav", "media/Intro (3).WAV", "media/píseň.flac",
                                   "media/intro (4).wav"};
    // Sources in track order, matching expectedPaths index by index; the first appears again for
    // the repeated track.
    const std::string* sources[] = {&a, &b, &c, &d, &a};
    for (size_t i = 0; i < std::size(expectedPaths); ++i) {
        EXPECT_EQ(tracks[i]["path"], expectedPaths[i]) << i;
        // Each copy holds its own source, none overwrote another.
        EXPECT_EQ(testsupport::ReadFile(at("out/Ples/") + expectedPaths[i]), testsupport::ReadFile(*sources[i])) << i;
    }
    EXPECT_EQ(tracks[5]["path"], "http://radio.example.org/live");
    EXPECT_EQ(tracks[6]["path"], "https://example.org/stream.mp3");

    // The package moves to another place (another machine); the sources go away.
    fs::create_directories(at("jinde"));
    // After the rename and the removal of the sources, neither an absolute path into the old
    // package nor a source path leads to a file, so the import can pass only by resolving against
    // the document's new folder.
    fs::rename(at("out/Ples"), at("jinde/Kopie"));
    fs::remove_all(at("src"));
    Playlist* imported = ImportPlaylist(*player, at("jinde/Kopie/Ples.ulvoplaylist"), &error);
    ASSERT_NE(imported, nullptr) << error;
    // Five files, the radio and the stream; the addresses keep their places after the files.
    ASSERT_EQ(imported->count(), 7);
    for (size_t i = 0; i < std::size(expectedPaths); ++i) {
        const std::string path = imported->tracks[i].path;
        EXPECT_EQ(path, at("jinde/Kopie/") + expectedPaths[i]) << i;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_EQ(imported->tracks[1].startOffset, 2.5);
    EXPECT_EQ(imported->tracks[5].path, "http://radio.example.org/live");
    EXPECT_TRUE(imported->tracks[5].radio);
    EXPECT_EQ(imported->tracks[6].path, "https://example.org/stream.mp3");
}

// An imported package exported again to the same place: its media are
// already in the media folder and must survive, and a file from elsewhere
// with the same name gets a name of its own instead of replacing one.
TEST_F(PackedExport, ExportingAPackageOntoItselfKeepsItsMedia) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("Ples", true);
    p->addFile(make("src/intro.wav", "intro puvodni"));
    fs::create_directories(at("out"));
    std::string error;
    ASSERT_TRUE(ExportPlaylist(*player, p, at("out/Ples.ulvoplaylist"), &error, true)) << error;
    // The imported tracks point into the package's own media folder, so in the next export their
    // source and destination are the same file.
    Playlist* imported = ImportPlaylist(*player, at("out/Ples/Ples.ulvoplaylist"), &error);
    ASSERT_NE(imported, nullptr) << error;
    // Put first so that it asks for "intro.wav" before the track that already owns it. Names of
    // media already in the package therefore have to be reserved before any other file is named;
    // numbering purely in track order would overwrite the original.
    imported->insertFile(0, make("jinde/intro.wav", "jine intro"));

    std::vector<std::string> notCopied;
    ASSERT_TRUE(ExportPlaylist(*player, imported, at("out/Ples.ulvoplaylist"), &error, true, &notCopied)) << error;
    EXPECT_TRUE(notCopied.empty());
    EXPECT_EQ(testsupport::ReadFile(at("out/Ples/media/intro.wav")), "intro puvodni");
    EXPECT_EQ(testsupport::ReadFile(at("out/Ples/media/intro (2).wav")), "jine intro");
    const json written = testsupport::ParseJson(testsupport::ReadFile(at("out/Ples/Ples.ulvoplaylist")));
    // The track order is kept even though the first track received the numbered name.
    EXPECT_EQ(written["playlist"]["tracks"][0]["path"], "media/intro (2).wav");
    EXPECT_EQ(written["playlist"]["tracks"][1]["path"], "media/intro.wav");
}

TEST_F(PackedExport, AFileThatCannotBeCopiedIsReportedAndKeepsItsPath) {
    auto player = statetest::MakePlayer();
    // The empty name together with the target "out/" leads to the last fallback: the package goes
    // into that folder itself and the document is named "playlist".
    Playlist* p = player->createPlaylist("", true);
    const std::string present = make("src/ok.wav", "ok");
    const std::string missing = at("src/chybi.wav");
    const std::string unreadable = make("src/zamceny.wav", "zamceny");
    chmod(unreadable.c_str(), 0);
    // Permission bits do not stop root from reading, so under root the copy succeeds and the
    // expectations for this file are left out.
    const bool canStillRead = access(unreadable.c_str(), R_OK) == 0; // running as root
    p->addFile(present);
    p->addFile(missing);
    p->addFile(unreadable);
    std::string error;
    std::vector<std::string> notCopied;
    // Failed copies do not fail the export; they are listed in notCopied, in track order, while
    // the document is still written.
    ASSERT_TRUE(ExportPlaylist(*player, p, at("out/"), &error, true, &notCopied)) << error;
    chmod(unreadable.c_str(), 0644);
    std::vector<std::string> expected = {missing};
    if (!canStillRead) expected.push_back(unreadable);
    EXPECT_EQ(notCopied, expected);
    const json written = testsupport::ParseJson(testsupport::ReadFile(at("out/playlist.ulvoplaylist")));
    EXPECT_EQ(written["playlist"]["tracks"][0]["path"], "media/ok.wav");
    // The full original path stays in the document, so the track still works wherever that file
    // exists, unlike the relative path of a copied one.
    EXPECT_EQ(written["playlist"]["tracks"][1]["path"], missing);
    EXPECT_FALSE(fs::exists(at("out/media/chybi.wav")));
    if (!canStillRead) {
        EXPECT_FALSE(fs::exists(at("out/media/zamceny.wav"))) << "no half copy is left";
    }
}

TEST_F(PackedExport, BankPadsArePackedAndRelinked) {
    SamplerBank bank;
    bank.name = "Znělky";
    // Pads with gaps between them: the index has to survive the round trip, and unused pads must
    // neither be reported nor receive a path.
    bank.pads[0].path = make("a/gong.wav", "gong a");
    bank.pads[4].path = make("b/gong.wav", "gong b");
    bank.pads[8].path = at("a/neni.wav");
    fs::create_directories(at("banky"));
    std::string error;
    std::vector<std::string> notCopied;
    ASSERT_TRUE(ExportSamplerBank(bank, at("banky/Znělky.ulvobank"), &error, true, &notCopied)) << error;
    EXPECT_EQ(notCopied, (std::vector<std::string>{at("a/neni.wav")}));
    SamplerBank back;
    ASSERT_TRUE(ImportSamplerBank(at("banky/Znělky/Znělky.ulvobank"), back, &error)) << error;
    EXPECT_EQ(back.pads[0].path, at("banky/Znělky/media/gong.wav"));
    EXPECT_EQ(back.pads[4].path, at("banky/Znělky/media/gong (2).wav"));
    EXPECT_EQ(testsupport::ReadFile(back.pads[4].path), "gong b");
    // This path was never made relative, so the import must not join it to the package folder.
    EXPECT_EQ(back.pads[8].path, at("a/neni.wav"));
    EXPECT_EQ(back.pads[1].path, "");
}

TEST_F(PackedExport, FolderFailuresEndTheExport) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("P", true);
    std::string error;
    // Spaces and dots are trimmed away until nothing is left, the same refusal as for ". . ." in
    // the table above.
    EXPECT_FALSE(ExportPlaylist(*player, p, " . ", &error, true));
    EXPECT_EQ(error, "Cílová cesta je prázdná.");
    EXPECT_FALSE(ExportPlaylist(*player, p, at("chybi/rodic/P.ulvoplaylist"), &error, true));
    EXPECT_EQ(error, "Složku balíčku se nepodařilo vytvořit.") << "only the last folder is created";
    // A name that exists counts as made, even a file's: the media folder then cannot be made inside it.
    make("soubor", "a file named like the package folder");
    // Without its extension the target is "soubor", the name of the plain file just made.
    EXPECT_FALSE(ExportPlaylist(*player, p, at("soubor.ulvoplaylist"), &error, true));
    EXPECT_EQ(error, "Podsložku \"media\" pro soubory skladeb se nepodařilo vytvořit.");
    EXPECT_FALSE(ExportSamplerBank(SamplerBank(), at("soubor.ulvobank"), &error, true));
    EXPECT_EQ(error, "Podsložku \"media\" pro soubory padů se nepodařilo vytvořit.");
    // A file where the media folder goes: the package is written, its copies fail.
    make("plny/media", "a file where the media folder should be");
    // The playlist was empty until now; it needs a track here so that there is a copy that can
    // fail.
    p->addFile(make("zdroj/a.wav", "a"));
    std::vector<std::string> notCopied;
    EXPECT_TRUE(ExportPlaylist(*player, p, at("plny.ulvoplaylist"), &error, true, &notCopied)) << error;
    EXPECT_EQ(notCopied, (std::vector<std::string>{at("zdroj/a.wav")}));
    // With no track left there is nothing to copy, so the next failure can only come from writing
    // the document.
    p->removeTrack(0);
    // The target "doc" has no extension to remove, so both folder and document take that name, and
    // the document would be "doc/doc.ulvoplaylist". Making the media folder beforehand lets the
    // folder steps succeed.
    fs::create_directories(at("doc/media"));
    fs::create_directories(at("doc/doc.ulvoplaylist")); // a folder where the document goes
    EXPECT_FALSE(ExportPlaylist(*player, p, at("doc"), &error, true));
    EXPECT_EQ(error, "Soubor playlistu se nepodařilo zapsat do složky balíčku.");
    // An empty playlist still gets its media folder.
    ASSERT_TRUE(ExportPlaylist(*player, p, at("prazdny.ulvoplaylist"), &error, true));
    EXPECT_TRUE(fs::is_directory(at("prazdny/media")));
}

} // namespace
