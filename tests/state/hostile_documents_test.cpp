// Damaged and hostile documents: nesting without end, huge strings, numbers beyond every range and documents cut at
// every byte. None may crash or grow the state; a refused state document is kept aside, never overwritten, and the
// last good one is used instead, as a healthy file would be read. What the program writes itself is read back whole.

#include "app/state_io.h"
#include "audio/engine/playlist.h"
#include "platform/log.h"
#include "state/export_import.h"
#include "state/json_readers.h"
#include "state/playlist_templates.h"
#include "state/sampler_json.h"
#include "state_test_support.h"
#include "support/parse_json.h"
#include "ui/state/app_ui_state.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using nlohmann::json;

namespace {

std::string Nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonLimits, EachLimitIsHeldOnTheTextAlone) {
    JsonLimits small;
    small.maxBytes = 200;
    small.maxDepth = 4;
    small.maxElements = 5;
    small.maxStringBytes = 10;
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        {"[[[[1]]]]", false},
        {"[[[[[1]]]]]", true},
        {R"({"a":{"b":{"c":{"d":{}}}}})", true},
        {"[1,2,3,4,5]", false},
        {"[1,2,3,4,5,6]", true},
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6})", true},
        {R"(["0123456789"])", false},
        {R"(["0123456789a"])", true},
        {R"(["\"\"\"\"\""])", false}, // escapes count as written: ten bytes
        {R"(["[[[[[,,,,"])", false},  // brackets and commas inside a string are text
        {"[" + std::string(300, ' ') + "]", true},
        {"[[1,2,3],[4,5,6],[7,8,9]]", false}, // counted per container
    };
    for (const auto& c : cases)
        EXPECT_EQ(!JsonLimitProblem(c.text, small).empty(), c.refused) << c.text;
    std::string problem;
    EXPECT_TRUE(ParseLimitedJson("[1,", &problem, small).is_discarded());
    EXPECT_EQ(problem, "neni platny JSON");
    EXPECT_EQ(ParseLimitedJson("[1,2]", &problem, small), testsupport::ParseJson("[1,2]"));
}

// A large document's reading can be given up at any stage (the program is asked to end while a state of tens of
// megabytes is read): the file is read in pieces, and a stop asked on the way ends the reading with the reason
// "cteni zastaveno", the text as it was; the looks over the text and the parse end the same way. Without a stop
// the file reads whole.
TEST(JsonLimits, AStopEndsTheReadingOfALargeDocumentOnTheWay) {
    testsupport::TempDir dir("ulvo-stopped-read");
    const std::string path = (dir / "large.json").string();
    std::string document = "[";
    for (int i = 0; i < 100; ++i)
        document += (i ? ",\"" : "\"") + std::string(120000, static_cast<char>('a' + i % 26)) + "\"";
    document += "]";
    testsupport::WriteFile(path, document);
    int asks = 0;
    // Answers true from its `n`th question on.
    auto stopAt = [&asks](int n) {
        asks = 0;
        return std::function<bool()>([&asks, n] { return ++asks >= n; });
    };
    for (const int n : {1, 2}) {
        std::string text = "before";
        std::string problem;
        EXPECT_FALSE(ReadLimitedDocument(path, text, &problem, JsonLimits{}, stopAt(n))) << n;
        EXPECT_EQ(problem, "cteni zastaveno");
        EXPECT_EQ(text, "before");
    }
    std::string text;
    EXPECT_TRUE(ReadLimitedDocument(path, text, nullptr, JsonLimits{}, stopAt(1000000)));
    EXPECT_TRUE(text == document);
    for (const int n : {1, 2, 3}) {
        std::string problem;
        EXPECT_TRUE(ParseLimitedJson(text, &problem, JsonLimits{}, stopAt(n)).is_discarded()) << n;
        EXPECT_EQ(problem, "cteni zastaveno");
    }
    EXPECT_EQ(ParseLimitedJson(text, nullptr, JsonLimits{}, stopAt(1000000)).size(), 100u);
}

// Whatever the program saves it reads back. A playlist of 200,001 tracks (as a user makes it by dragging rows onto its
// tab; more than any count of elements the reader once held) is taken whole by the reader's limits, as a start reads
// it; the start itself is the round trip's (a few tracks there, as reading each track costs the same). So is a plug-in's
// state of 25 MB (33 MB as text), more than the longest text the reader once took.
TEST(JsonLimits, WhatTheProgramSavesItReadsBack) {
    const testsupport::ScopedAppFolders folders;
    platform::OpenLog("test");
    testsupport::TempDir dir("ulvo-long-playlist");
    const std::string path = (dir / "state.json").string();
    constexpr size_t kTracks = 200001;
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("Dlouhy", true);
    p->tracks.resize(kTracks);
    for (size_t i = 0; i < kTracks; ++i)
        p->tracks[i].path = "/hudba/" + std::to_string(i) + ".mp3";
    AppUiState ui;
    ASSERT_TRUE(SaveAppState(*player, ui, path));
    std::string saved;
    std::string problem;
    ASSERT_TRUE(ReadLimitedDocument(path, saved, &problem)) << problem;
    const json read = ParseLimitedJson(saved, &problem);
    ASSERT_FALSE(read.is_discarded()) << problem;
    ASSERT_EQ(read["playlists"][0]["tracks"].size(), kTracks);
    EXPECT_EQ(read["playlists"][0]["tracks"][kTracks - 1]["path"], "/hudba/200000.mp3");

    // A plug-in's state of 25 MB: 33 MB as text.
    auto small = statetest::MakePlayer();
    Playlist* withPlugin = small->createPlaylist("Sal", true);
    withPlugin->engine.plugins().enqueue({"/vst/konvoluce.vst3", "", true, std::vector<uint8_t>(size_t(25) << 20, 7)});
    ASSERT_TRUE(SaveAppState(*small, ui, path));
    ASSERT_TRUE(ReadLimitedDocument(path, saved, &problem)) << problem;
    EXPECT_FALSE(ParseLimitedJson(saved, &problem).is_discarded()) << problem;
    platform::CloseLog();
}

// A start with a good document, then a start with a hostile one in its place.
struct HostileStart : ::testing::Test {
    testsupport::TempDir dir{"ulvo-hostile"};
    std::string path = (dir / "state.json").string();
    std::string good = R"({"version": 1, "selected": 0, "waveH": 80,
        "playlists": [{"name": "Dobry", "tracks": ["/a.wav"]}]})";

    void SetUp() override {
        testsupport::WriteFile(path, good);
        auto player = statetest::MakePlayer();
        AppUiState ui;
        ASSERT_EQ(LoadStateIntoApp(*player, ui, path), 1);
        ASSERT_TRUE(std::filesystem::exists(LastGoodStatePath(path)));
    }
};

// A saved document with every value turned into a value of another kind (numbers and booleans into texts, texts into
// numbers, lists and groups into numbers), its playlists into numbers and objects of nothing usable: it still passes
// for a state document, and is read as one.
json EveryValueOfAnotherKind(const json& saved) {
    json out = json::object();
    for (const auto& [key, value] : saved.items())
        out[key] = value.is_string() ? json(7) : json("x");
    out["playlists"] = json::array({1, "x", json{{"name", 5}, {"tracks", "x"}, {"volume", "x"}}});
    return out;
}

TEST_F(HostileStart, RefusedDocumentsAreKeptAsideAndTheLastGoodOneIsUsed) {
    // A full document as the program writes it, every value then of another kind.
    std::string saved;
    {
        auto player = statetest::MakePlayer();
        AppUiState ui;
        statetest::FillFixture(ui);
        statetest::FillPlaylists(*player);
        testsupport::TempDir scratch("ulvo-hostile-saved");
        const std::string savedPath = (scratch / "state.json").string();
        ASSERT_TRUE(SaveAppState(*player, ui, savedPath));
        saved = testsupport::ReadFile(savedPath);
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"deep nesting in a group", R"({"playlists": [], "dmx": )" + Nested(100000) + "}"},
        {"deep nesting in a playlist", R"({"playlists": [{"name": "x", "tracks": )" + Nested(5000) + "}]}"},
        {"cut off", good.substr(0, good.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(path, c.text);
        auto player = statetest::MakePlayer();
        AppUiState ui;
        EXPECT_EQ(LoadStateIntoApp(*player, ui, path), 1);
        ASSERT_EQ(player->playlistCount(), 1);
        EXPECT_EQ(player->playlist(0)->name, "Dobry");
        EXPECT_EQ(ui.waveH, 80.0f);
        // The refused file is kept aside whole, and the next save does not touch it.
        const std::string aside = ui.stateFileDamagedNotice;
        ASSERT_EQ(aside.rfind(path + ".bad-", 0), 0u);
        EXPECT_TRUE(ui.stateFileLastGoodLoaded) << "the notice would say the set-up starts from the defaults";
        EXPECT_EQ(testsupport::ReadFile(aside), c.text);
        ASSERT_TRUE(SaveAppState(*player, ui, path));
        EXPECT_EQ(testsupport::ReadFile(aside), c.text);
        EXPECT_LT(testsupport::ReadFile(path).size(), size_t(1) << 20);
        // The copy of the last good start stays: only a start that read the user's set-up replaces it.
        EXPECT_EQ(testsupport::ReadFile(LastGoodStatePath(path)), good);
        std::filesystem::remove(aside);
        testsupport::WriteFile(path, good);
    }

    // Valid documents, however little of them is usable, are the user's set-up: read as they are, never set aside.
    const struct {
        const char* name;
        std::string text;
        int playlists;
        const char* firstName;
    } valid[] = {
        {"nothing but a number beyond any range", R"({"playlists": [], "waveH": 1e999})", 0, ""},
        {"every value of another kind", EveryValueOfAnotherKind(testsupport::ParseJson(saved)).dump(2), 3, "Playlist"},
        {"nothing but an empty list of playlists", R"({"playlists": []})", 0, ""},
        {"huge string", R"({"playlists": [], "activeSkinPath": ")" + std::string((size_t(32) << 20) + 1, 'a') + "\"}", 0,
         ""},
        {"an empty list of playlists and a selection", R"({"playlists": [], "selected": 0})", 0, ""},
        {"an empty list of playlists and the version", R"({"playlists": [], "version": 1, "themeId": 0})", 0, ""},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(path, c.text);
        auto player = statetest::MakePlayer();
        AppUiState ui;
        EXPECT_EQ(LoadStateIntoApp(*player, ui, path), c.playlists);
        ASSERT_EQ(player->playlistCount(), c.playlists);
        if (c.playlists > 0) EXPECT_EQ(player->playlist(0)->name, c.firstName);
        EXPECT_EQ(ui.waveH, 56.0f);
        EXPECT_TRUE(ui.stateFileDamagedNotice.empty());
        EXPECT_FALSE(ui.stateFileLastGoodLoaded);
        EXPECT_EQ(testsupport::ReadFile(path), c.text);
        testsupport::WriteFile(path, good);
    }
}

// The last good copy holds pads 1, 4 and 5 (in a bank, or in the older form without banks) and a hidden strip;
// state.json is cut inside its sampler. The copy comes back as it would from a healthy state.json: the sampler's
// banks, active bank, pads and switches, with no bank of defaults before the user's, and the next save keeps them so.
TEST(LastGoodCopy, RestoresTheSamplerAsAHealthyFileWould) {
    const json pads = json::array({{{"path", "/s/gong.wav"}, {"label", "Gong"}},
                                   json::object(),
                                   json::object(),
                                   {{"path", "/s/zvon.wav"}},
                                   {{"path", "/s/potlesk.wav"}, {"group", 2}}});
    const json inBanks = {{"visible", false},
                          {"pads", json::array()},
                          {"banks", json::array({{{"name", "Prazdna"}}, {{"name", "Divadlo"}, {"pads", pads}}})},
                          {"activeBank", 1}};
    const json older = {{"visible", false}, {"pads", pads}};
    for (const json& sampler : {inBanks, older}) {
        SCOPED_TRACE(sampler.dump());
        testsupport::TempDir dir("ulvo-last-good-sampler");
        const std::string path = (dir / "state.json").string();
        const std::string good = json{
            {"version", 1},
            {"selected", 0},
            {"playlists", json::array({{{"name", "Sal"}}})},
            {"sampler", sampler}}.dump(2);
        // What a healthy file gives.
        testsupport::WriteFile(path, good);
        AppUiState healthy;
        ASSERT_EQ(LoadStateIntoApp(*statetest::MakePlayer(), healthy, path), 1);
        // A start with the file cut inside its sampler.
        testsupport::WriteFile(path, good.substr(0, good.find("/s/zvon.wav")));
        auto player = statetest::MakePlayer();
        AppUiState ui;
        ASSERT_EQ(LoadStateIntoApp(*player, ui, path), 1);
        ASSERT_TRUE(ui.stateFileLastGoodLoaded);
        EXPECT_EQ(WriteSamplerSettingsJson(ui.samplerSettings), WriteSamplerSettingsJson(healthy.samplerSettings));
        EXPECT_FALSE(ui.samplerVisible);
        ASSERT_TRUE(SaveAppState(*player, ui, path));
        const json saved = testsupport::ParseJson(testsupport::ReadFile(path))["sampler"];
        const size_t active = saved.value("activeBank", 0u);
        ASSERT_LT(active, saved["banks"].size()) << saved.dump();
        const json& bank = saved["banks"][active];
        EXPECT_EQ(saved["banks"].size(), sampler.contains("banks") ? 2u : 1u) << saved.dump();
        for (const json& p : {bank["pads"], saved["pads"]}) {
            EXPECT_EQ(p[0].value("path", ""), "/s/gong.wav");
            EXPECT_EQ(p[3].value("path", ""), "/s/zvon.wav");
            EXPECT_EQ(p[4].value("path", ""), "/s/potlesk.wav");
            EXPECT_EQ(p[4].value("group", 0), 2);
        }
        EXPECT_FALSE(saved.value("visible", true));
    }
}

// A damaged state.json that cannot be set aside (every name for it taken, as in a folder the user may not write):
// the log says what was loaded instead, as the notice does, and never that the defaults were.
TEST(LastGoodCopy, TheLogSaysWhatWasLoadedWhenTheDamagedFileStays) {
    const testsupport::ScopedAppFolders folders;
    platform::OpenLog("test");
    testsupport::TempDir dir("ulvo-last-good-log");
    const std::string path = (dir / "state.json").string();
    testsupport::WriteFile(path, R"({"version": 1, "playlists": [{"name": "Dobry"}]})");
    AppUiState first;
    ASSERT_EQ(LoadStateIntoApp(*statetest::MakePlayer(), first, path), 1);
    testsupport::WriteFile(path, R"({"version": 1, "playlists": [{"name": )");
    // The names a damaged file is set aside under, for the next seconds.
    for (std::time_t t = std::time(nullptr), end = t + 20; t < end; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        for (int n = 0; n < 100; ++n)
            testsupport::WriteFile(path + ".bad-" + stamp + (n ? "-" + std::to_string(n) : ""), "");
    }
    auto player = statetest::MakePlayer();
    AppUiState ui;
    EXPECT_EQ(LoadStateIntoApp(*player, ui, path), 1);
    platform::CloseLog();
    EXPECT_EQ(ui.stateFileDamagedNotice, path) << "the file was set aside after all";
    EXPECT_TRUE(ui.stateFileLastGoodLoaded);
    EXPECT_EQ(player->playlist(0)->name, "Dobry");
    const std::string log = testsupport::ReadFile((folders.dataFolder() / "ulvo.log").string());
    EXPECT_NE(log.find("stav: nacten posledni dobry stav"), std::string::npos) << log;
    EXPECT_EQ(log.find("vychozim stavem"), std::string::npos) << log;
}

// state.json kept in a synced folder through a symbolic link: saves change the file behind the link and the link
// stays; a damaged file behind it is kept aside beside the link, the last good start's copy is used, and the next
// save puts the set-up back behind the link.
TEST(StateFileLink, SavesGoThroughTheLinkAndTheLinkStays) {
    testsupport::TempDir dir{"ulvo-state-link"};
    std::filesystem::create_directories(dir / "synchronizovano");
    const std::filesystem::path behind = dir / "synchronizovano" / "state.json";
    const std::string path = (dir / "state.json").string();
    std::filesystem::create_symlink("synchronizovano/state.json", path);
    testsupport::WriteFile(behind, R"({"version": 1, "selected": 0, "playlists": [
        {"name": "Sál", "tracks": ["/hudba/a.flac", "/hudba/b.flac"]}, {"name": "Foyer", "tracks": ["/hudba/c.flac"]}]})");
    const auto expectLink = [&] {
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::read_symlink(path), "synchronizovano/state.json");
    };
    const auto playlistNames = [](const std::string& file) {
        std::vector<std::string> names;
        const json stored = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(file));
        if (stored.is_object() && stored["playlists"].is_array())
            for (const json& p : stored["playlists"])
                names.push_back(p.value("name", ""));
        return names;
    };
    {
        auto player = statetest::MakePlayer();
        AppUiState ui;
        ASSERT_EQ(LoadStateIntoApp(*player, ui, path), 2);
        ASSERT_EQ(player->playlist(0)->tracks.size(), 2u);
        player->createPlaylist("Nový", true);
        ASSERT_TRUE(SaveAppState(*player, ui, path));
        expectLink();
        EXPECT_EQ(playlistNames(behind.string()), (std::vector<std::string>{"Sál", "Foyer", "Nový"}));
        // The last good copy is the program's own, beside the link.
        EXPECT_FALSE(std::filesystem::is_symlink(LastGoodStatePath(path)));
        EXPECT_EQ(playlistNames(LastGoodStatePath(path)), (std::vector<std::string>{"Sál", "Foyer"}));
    }
    testsupport::WriteFile(behind, "{\"playlists\": [{\"name\": ");
    auto player = statetest::MakePlayer();
    AppUiState ui;
    ASSERT_EQ(LoadStateIntoApp(*player, ui, path), 2);
    expectLink();
    ASSERT_EQ(ui.stateFileDamagedNotice.rfind(path + ".bad-", 0), 0u);
    EXPECT_EQ(testsupport::ReadFile(ui.stateFileDamagedNotice), "{\"playlists\": [{\"name\": ");
    ASSERT_TRUE(SaveAppState(*player, ui, path));
    expectLink();
    EXPECT_EQ(playlistNames(behind.string()), (std::vector<std::string>{"Sál", "Foyer"}));
    for (const auto& entry : std::filesystem::directory_iterator(dir / "synchronizovano"))
        EXPECT_EQ(entry.path(), behind);
}

// The process's bytes read so far, from any file (the kernel's count).
uint64_t BytesReadByThisProcess() {
    const std::string io = testsupport::ReadFile("/proc/self/io");
    const size_t at = io.find("rchar:");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// A file of 300 MB (beyond the 256 MB any document may have) is refused by its size: not a byte of it is read, so the
// start does not wait for the disk; it is kept aside like any refused document.
TEST_F(HostileStart, AFileBeyondTheSizeLimitIsRefusedUnread) {
    std::filesystem::resize_file(path, uintmax_t(300) << 20); // sparse: no disk is used
    auto player = statetest::MakePlayer();
    AppUiState ui;
    const uint64_t readBefore = BytesReadByThisProcess();
    ASSERT_NE(readBefore, 0u) << "no /proc/self/io";
    EXPECT_EQ(LoadStateIntoApp(*player, ui, path), 1);
    EXPECT_LT(BytesReadByThisProcess() - readBefore, uint64_t(4) << 20);
    ASSERT_EQ(player->playlistCount(), 1);
    EXPECT_EQ(player->playlist(0)->name, "Dobry");
    ASSERT_EQ(ui.stateFileDamagedNotice.rfind(path + ".bad-", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(ui.stateFileDamagedNotice), uintmax_t(300) << 20);
    EXPECT_EQ(testsupport::ReadFile(LastGoodStatePath(path)), good);
}

// A write killed between creating its temporary file and renaming it leaves the temporary file behind; the next
// start removes those of the state and its last good copy, and nothing else. Every copy of the state the program
// makes (the temporary file of a save, the last good copy, a refused file kept aside) is its owner's only, as the
// state itself, whatever mode the user's file had.
TEST_F(HostileStart, LeftoversOfKilledWritesGoAndEveryCopyIsPrivate) {
    const std::string folder = dir.path().string() + "/";
    const std::vector<std::string> leftovers = {"state.json.tmp-Ab3dEfGh9j", "state.json.last-good.tmp-0123456789"};
    const std::vector<std::string> others = {"state.json.tmp-short", "state.json.tmp-Ab3dEfGh9j.x",
                                             "vst_index.json.tmp-Ab3dEfGh9j", "state.json.bad-20240101-120000"};
    for (const std::string& name : leftovers)
        testsupport::WriteFile(folder + name, good.substr(0, 20));
    for (const std::string& name : others)
        testsupport::WriteFile(folder + name, "x");
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    std::filesystem::remove(LastGoodStatePath(path));

    // The mode of every temporary file as it is renamed into place.
    static std::vector<std::pair<std::string, unsigned>> renamed;
    renamed.clear();
    platform::SetRenameFunctionForTesting([](const char* from, const char* to) {
        struct stat info {};
        ::stat(from, &info);
        renamed.emplace_back(to, info.st_mode & 0777);
        return ::rename(from, to);
    });
    auto player = statetest::MakePlayer();
    AppUiState ui;
    EXPECT_EQ(LoadStateIntoApp(*player, ui, path), 1);
    ASSERT_TRUE(SaveAppState(*player, ui, path));
    platform::SetRenameFunctionForTesting(nullptr);

    for (const std::string& name : leftovers)
        EXPECT_FALSE(std::filesystem::exists(folder + name)) << name;
    for (const std::string& name : others)
        EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
    ASSERT_EQ(renamed.size(), 2u);
    for (const auto& [to, mode] : renamed)
        EXPECT_EQ(mode, 0600u) << to;
    auto mode = [](const std::string& file) {
        return static_cast<unsigned>(std::filesystem::status(file).permissions()) & 0777;
    };
    EXPECT_EQ(mode(LastGoodStatePath(path)), 0600u);
    EXPECT_EQ(mode(path), 0600u);

    testsupport::WriteFile(path, "{");
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    auto second = statetest::MakePlayer();
    AppUiState again;
    EXPECT_EQ(LoadStateIntoApp(*second, again, path), 1);
    ASSERT_FALSE(again.stateFileDamagedNotice.empty());
    EXPECT_EQ(mode(again.stateFileDamagedNotice), 0600u);
}

TEST(HostileDocuments, NumbersBeyondEveryRangeKeepTheirDefaults) {
    auto player = statetest::MakePlayer();
    AppUiState ui;
    StateLoadTargets targets;
    PointStateTargets(ui, targets);
    StateFileStatus status = StateFileStatus::Missing;
    ASSERT_EQ(statetest::LoadText(*player,
                                  R"({"waveH": 1e300, "tipAlpha": -1e300, "embyMaxHeight": 99999999999999999999,
        "trackStartMode": -99999999999999999999, "dmx": {"universe": 1e300, "channels": [1e300, -1e300]},
        "videoCropPct": [1e300, -1e300, 0, 0], "selected": 1e20,
        "sampler": {"masterGain": 1e300},
        "playlists": [{"name": "x", "current": 1e300, "volume": 1e300, "crossfadeSeconds": -1e300,
            "tracks": [{"path": "/a.wav", "startOffset": 1e300, "fadeInSec": 1e300, "loopStart": 1, "loopEnd": 1e300}]}]})",
                                  targets, &status),
              1u);
    EXPECT_EQ(status, StateFileStatus::Read);
    EXPECT_EQ(ui.waveH, 56.0f);
    EXPECT_EQ(ui.tipAlpha, 1.0f);
    EXPECT_EQ(ui.embyMaxHeight, 0);
    EXPECT_EQ(ui.trackStartMode, 0);
    EXPECT_EQ(ui.dmx.universe, 1); // a number beyond the integers keeps the default
    EXPECT_EQ(ui.dmx.channels[0], 255);
    EXPECT_EQ(ui.dmx.channels[1], 0);
    EXPECT_EQ(ui.videoCropPct[0], 45.0f);
    EXPECT_EQ(ui.videoCropPct[1], 0.0f);
    // Gains beyond anything the program sets keep their defaults; times beyond any frame count are taken at the
    // longest one.
    const Playlist& p = *player->playlist(0);
    EXPECT_EQ(p.current, 0);
    EXPECT_EQ(p.engine.volume(), 1.0f);
    EXPECT_EQ(p.crossfadeSeconds, 3.0f);
    EXPECT_EQ(p.tracks[0].startOffset, kLongestStoredSeconds);
    EXPECT_EQ(p.tracks[0].fadeInSec, kLongestStoredSeconds);
    EXPECT_EQ(p.tracks[0].loopEnd, kLongestStoredSeconds);
    EXPECT_EQ(ui.samplerSettings.masterGain, 1.0f);
}

// Every cut of a small document either reads (only the whole one) or changes nothing.
TEST(HostileDocuments, ADocumentCutAtEveryByteChangesNothing) {
    const std::string whole = testsupport::ParseJson(R"({"version": 1, "selected": 0, "waveH": 90.0,
        "dmx": {"universe": 3, "channels": [1, 2, 3], "scenes": [{"name": "Pauza", "channels": [9]}]},
        "defaultOutput": {"kind": "asio", "asioDriver": "pult", "asioChannel": 2},
        "playlists": [{"name": "Sál", "device": "", "volume": 0.5, "tracks": ["/hudba/a.wav",
            {"path": "/hudba/\u00e9.wav", "pathBytes": "L2h1ZGJhL+kud2F2", "startOffset": 1.5},
            {"path": "http://radio.example.org/live", "radio": true, "title": "Rádio"}]}]})")
                                  .dump();
    auto player = statetest::MakePlayer();
    testsupport::TempDir dir("ulvo-cut");
    const std::string path = (dir / "state.json").string();
    for (size_t n = 0; n < whole.size(); ++n) {
        testsupport::WriteFile(path, whole.substr(0, n));
        float waveH = 56.0f;
        StateLoadTargets targets;
        targets.waveH = &waveH;
        StateFileStatus status = StateFileStatus::Read;
        ASSERT_EQ(LoadState(*player, path, targets, &status), 0u) << n;
        ASSERT_EQ(status, StateFileStatus::Damaged) << n;
        ASSERT_EQ(waveH, 56.0f) << n;
    }
    EXPECT_EQ(player->playlistCount(), 0);
    testsupport::WriteFile(path, whole);
    EXPECT_EQ(LoadState(*player, path, StateLoadTargets{}), 1u);
    ASSERT_EQ(player->playlist(0)->count(), 3);
    EXPECT_EQ(player->playlist(0)->tracks[1].path, "/hudba/\xe9.wav");
}

TEST(HostileDocuments, ImportsAndTemplatesRefuseThemWithAText) {
    testsupport::TempDir dir("ulvo-hostile-import");
    const std::string deep =
        R"({"kind": "ulvo-playlist", "version": 1, "playlist": {"tracks": )" + Nested(100000) + "}}";
    auto player = statetest::MakePlayer();
    {
        const std::string path = (dir / "p.ulvoplaylist").string();
        testsupport::WriteFile(path, deep);
        std::string error;
        EXPECT_EQ(ImportPlaylist(*player, path, &error), nullptr);
        EXPECT_EQ(error, "Soubor je příliš velký nebo příliš hluboko vnořený (je poškozený).");
        SamplerBank bank;
        EXPECT_FALSE(ImportSamplerBank(path, bank, &error));
        EXPECT_FALSE(ImportSettings(path, (dir / "tmp.json").string(), &error));
        const std::string templates = (dir / "templates.json").string();
        testsupport::WriteFile(templates, R"({"templates": )" + Nested(100000) + "}");
        EXPECT_TRUE(LoadPlaylistTemplates(templates).empty());
    }
    EXPECT_EQ(player->playlistCount(), 0);
}

} // namespace
