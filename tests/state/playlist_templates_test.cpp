// Playlist templates: saved from a playlist, applied to a new one, renamed and
// deleted through their file; odd values load tolerantly; a damaged file is
// set aside instead of being written over.

#include "audio/engine/playlist.h"
#include "state/playlist_templates.h"
#include "state_test_support.h"
#include "support/parse_json.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A playlist with every template setting away from its default.
void SetEverySetting(Playlist& p) {
// The settings tables call ULVO_X once per setting with its key and default, so a new table row is
// covered without touching this function. The macro is undefined after each use so that the next
// table can be expanded with another body.
#define ULVO_X(key, value) p.key = !(value);
    ULVO_TEMPLATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
    p.endOfTrackAction = 2;
    // Whole-number settings are set by hand because they must stay in the range the loader
    // accepts: a stopFadeoutShape of 6 survives a reload, while 7 would come back as 0.
    p.crossfadeCurve = 3;
    p.seekCrossfadeCurve = 0;
    p.stopFadeoutShape = 6;
// The added 0.1f moves each float off its default, for example crossfadeSeconds from 3 to 3.1. The
// variadic part swallows further columns of the table.
#define ULVO_X(key, value, ...) p.key = (value) + 0.1f;
    ULVO_TEMPLATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
}

// The test framework builds a new fixture for each test, so every test starts with its own folders
// object and path.
class Templates : public ::testing::Test {
protected:
    // Reads the file again instead of looking at a list in memory, so it shows what a save really
    // stored.
    std::vector<std::string> namesOnDisk() const {
        std::vector<std::string> names;
        for (const PlaylistTemplate& t : LoadPlaylistTemplates(path))
            names.push_back(t.name);
        return names;
    }
    // Finds the copies of damaged files by the fixed start of their names, as the rest varies.
    // Directory order is unspecified, so callers should rely only on the count or on a single
    // result. The data folder has to exist, or the iterator throws.
    std::vector<std::string> setAside() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folders.dataFolder()))
            if (entry.path().filename().string().starts_with("playlist_templates.json.bad-"))
                found.push_back(entry.path().string());
        return found;
    }

    testsupport::ScopedAppFolders folders;
    // Declared after folders, because members are initialised in this order and the path must be
    // computed once the scoped folders are in place.
    const std::string path = PlaylistTemplatesPath();
};

TEST_F(Templates, SaveApplyRenameAndDeleteThroughTheFile) {
    EXPECT_EQ(path, (folders.dataFolder() / "playlist_templates.json").string());
    EXPECT_TRUE(LoadPlaylistTemplates(path).empty());

    Playlist source("Večerní ples");
    SetEverySetting(source);
    std::vector<PlaylistTemplate> list = LoadPlaylistTemplates(path);
    // The result tells whether an existing template was replaced. False here means that the name
    // was new and the template was added at the end.
    EXPECT_FALSE(UpdatePlaylistTemplate(list, PlaylistTemplate::fromPlaylist(source, source.name)));
    Playlist other("Ranní");
    EXPECT_FALSE(UpdatePlaylistTemplate(list, PlaylistTemplate::fromPlaylist(other, other.name)));
    ASSERT_TRUE(SavePlaylistTemplates(list, path));

    // The file: every key, floats as the double of the float.
    const json file = testsupport::ParseJson(testsupport::ReadFile(path));
    EXPECT_EQ(file["version"], 1);
    ASSERT_EQ(file["templates"].size(), 2u);
    // Adding a setting to the tables changes this count, so it has to be updated along with them.
    EXPECT_EQ(file["templates"][0].size(), 29u) << "the name and 28 settings";
    // 3.1f is slightly below 3.1, about 3.0999999, so a comparison with the double 3.1 would fail.
    EXPECT_EQ(file["templates"][0]["crossfadeSeconds"].get<double>(), static_cast<double>(3.1f));

    // Applied to a new playlist: every setting, nothing else.
    const std::vector<PlaylistTemplate> loaded = LoadPlaylistTemplates(path);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], PlaylistTemplate::fromPlaylist(source, "Večerní ples")) << "floats come back exactly";
    auto player = statetest::MakePlayer();
    Playlist* target = player->createPlaylist("Nový", true);
    // The file, volume and the three fields below are not part of a template. They get distinct
    // values here so that the checks after applyTo can tell whether it touched them.
    target->addFile("/hudba/a.wav");
    target->engine.setVolume(0.4f);
    target->parallel = true;
    target->tabColorIdx = 2;
    target->crossfadeVideo = true;
    loaded[0].applyTo(*target);
// One body serves all three tables, whose rows differ in their number of columns. #key puts the
// setting's name in the failure message, since all these checks share the same lines.
#define ULVO_X(key, ...) EXPECT_EQ(target->key, source.key) << #key;
    ULVO_TEMPLATE_BOOL_SETTINGS(ULVO_X)
    ULVO_TEMPLATE_INT_SETTINGS(ULVO_X)
    ULVO_TEMPLATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
    EXPECT_EQ(target->name, "Nový");
    EXPECT_EQ(target->count(), 1);
    EXPECT_EQ(target->engine.volume(), 0.4f);
    EXPECT_TRUE(target->parallel);
    EXPECT_EQ(target->tabColorIdx, 2);
    EXPECT_TRUE(target->crossfadeVideo);

    // Delete, saved and read back.
    list = LoadPlaylistTemplates(path);
    PlaylistTemplate byName;
    // Only the name is filled in, so the saved template differs from this one in its settings. The
    // delete must still find it, and a second try finds nothing.
    byName.name = "Večerní ples";
    EXPECT_TRUE(DeletePlaylistTemplate(list, byName));
    EXPECT_FALSE(DeletePlaylistTemplate(list, byName));
    ASSERT_TRUE(SavePlaylistTemplates(list, path));
    EXPECT_EQ(namesOnDisk(), (std::vector<std::string>{"Ranní"}));
    EXPECT_EQ(LoadPlaylistTemplates(path)[0], PlaylistTemplate::fromPlaylist(other, "Ranní"));
    // Both saves found either no file or a good one, so neither may leave a copy behind.
    EXPECT_TRUE(setAside().empty());
}

TEST_F(Templates, NamesMatchExactlyAndTheFirstOfTwoIsTaken) {
    Playlist p("x");
    std::vector<PlaylistTemplate> list;
    UpdatePlaylistTemplate(list, PlaylistTemplate::fromPlaylist(p, "Ples"));
    p.loop = true;
    EXPECT_FALSE(UpdatePlaylistTemplate(list, PlaylistTemplate::fromPlaylist(p, "ples"))) << "another letter case";
    p.shuffle = true;
    // The first entry is replaced in place. The second was taken from p before shuffle was set and
    // must not follow later changes to the playlist.
    EXPECT_TRUE(UpdatePlaylistTemplate(list, PlaylistTemplate::fromPlaylist(p, "Ples")));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].shuffle);
    EXPECT_FALSE(list[1].shuffle);

    // Two of one name in a file: both load; update and delete take the first.
    testsupport::WriteFile(path, R"({"templates": [{"name": "A", "loop": true}, {"name": "A", "shuffle": true}]})");
    list = LoadPlaylistTemplates(path);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].loop);
    PlaylistTemplate a;
    a.name = "A";
    EXPECT_TRUE(DeletePlaylistTemplate(list, a));
    ASSERT_EQ(list.size(), 1u);
    // Only the second A has shuffle set, so this proves that the first one was deleted.
    EXPECT_TRUE(list[0].shuffle);
}

TEST_F(Templates, OddValuesLoadTolerantly) {
    const std::string longName(1500, 'x');
    testsupport::WriteFile(path, R"({"templates": [
        {"name": "Meze", "crossfadeCurve": 7, "seekCrossfadeCurve": -1, "endOfTrackAction": 3,
         "stopFadeoutShape": 7, "crossfadeSeconds": -5, "tailSilenceWindowSec": 1e30, "skipSilenceDb": -120},
        {"name": "Typy", "loop": "ano", "crossfadeCurve": "2", "playFadeInSeconds": null, "shuffle": 1},
        {"loop": true},
        {"name": ""},
        {"name": 5},
        "text",
        {"name": "Prázdná"},
        {"name": ")" + longName + R"("}
    ]})");
    const std::vector<PlaylistTemplate> list = LoadPlaylistTemplates(path);
    // Four of the eight entries have a usable name. A missing, empty or numeric name drops the
    // entry, as does plain text in place of an object.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].crossfadeCurve, 1);
    EXPECT_EQ(list[0].seekCrossfadeCurve, 1);
    EXPECT_EQ(list[0].endOfTrackAction, 0);
    EXPECT_EQ(list[0].stopFadeoutShape, 0);
    // Seconds and decibels are read as stored.
    EXPECT_EQ(list[0].crossfadeSeconds, -5.0f);
    EXPECT_EQ(list[0].tailSilenceWindowSec, 1e30f);
    EXPECT_EQ(list[0].skipSilenceDb, -120.0f);
    EXPECT_EQ(list[1].name, "Typy");
    // A value of the wrong type counts as missing: the text "2" is not read as a number, and null
    // leaves the fade-in at 1.5.
    EXPECT_FALSE(list[1].loop);
    EXPECT_EQ(list[1].crossfadeCurve, 1);
    EXPECT_EQ(list[1].playFadeInSeconds, 1.5f);
    PlaylistTemplate defaults;
    defaults.name = "Prázdná";
    EXPECT_EQ(list[2], defaults);
    EXPECT_EQ(list[3].name, longName) << "a long name is read whole";
}

// A file the user's templates may still be in is never written over: the
// next save sets it aside first, and it keeps every byte.
TEST_F(Templates, ADamagedFileIsSetAsideNotOverwritten) {
    // The first text breaks off in the middle of a value. The other two are valid JSON of the
    // wrong shape: an object where the list belongs, and a list at the top level.
    const char* damaged[] = {
        "{\"templates\": [{\"name\": \"Ples\", \"loop\": tru",
        R"({"templates": {"name": "Ples"}})",
        R"([{"name": "Ples"}])",
    };
    Playlist p("Nová");
    for (const char* text : damaged) {
        // Each round starts with an empty folder, so the count of copies below covers this round
        // alone.
        fs::remove_all(folders.dataFolder());
        fs::create_directories(folders.dataFolder());
        testsupport::WriteFile(path, text);
        EXPECT_TRUE(LoadPlaylistTemplates(path).empty()) << text;
        EXPECT_EQ(testsupport::ReadFile(path), text) << "loading changes nothing";

        std::vector<PlaylistTemplate> list;
        UpdatePlaylistTemplate(list, PlaylistTemplate::fromPlaylist(p, p.name));
        ASSERT_TRUE(SavePlaylistTemplates(list, path)) << text;
        const std::vector<std::string> aside = setAside();
        ASSERT_EQ(aside.size(), 1u) << text;
        EXPECT_EQ(testsupport::ReadFile(aside[0]), text);
        EXPECT_EQ(namesOnDisk(), (std::vector<std::string>{"Nová"}));
        // The new file is good: the next save replaces it without another copy.
        ASSERT_TRUE(SavePlaylistTemplates(list, path));
        EXPECT_EQ(setAside().size(), 1u);
    }
    // An empty file holds nothing to keep.
    fs::remove_all(folders.dataFolder());
    fs::create_directories(folders.dataFolder());
    testsupport::WriteFile(path, "");
    ASSERT_TRUE(SavePlaylistTemplates({}, path));
    EXPECT_TRUE(setAside().empty());
}

TEST_F(Templates, WhenADamagedFileCannotBeSetAsideNothingIsWritten) {
    // The superuser may write to a read-only folder, so the save would succeed and the test would
    // prove nothing.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    testsupport::WriteFile(path, "{nope");
    // Without write permission the folder still lets the file be read, but no file in it can be
    // renamed or created.
    fs::permissions(folders.dataFolder(), fs::perms::owner_read | fs::perms::owner_exec);
    Playlist p("Nová");
    const bool saved = SavePlaylistTemplates({PlaylistTemplate::fromPlaylist(p, p.name)}, path);
    // Restored before the first check, so the folder is writable again whatever the outcome.
    fs::permissions(folders.dataFolder(), fs::perms::owner_all);
    EXPECT_FALSE(saved);
    EXPECT_EQ(testsupport::ReadFile(path), "{nope");
}

} // namespace
