#include "app/state_io.h"
#include "platform/files.h"
#include "platform/log.h"
#include "state/json_readers.h"
#include "state/playlist_templates.h"
#include "state_test_support.h"
#include "ui/state/app_ui_state.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// One settings value read from a document with one playlist (so that the
// document holds something usable whatever the case's members are) and the
// settings' own defaults as the targets' current values.
struct ToleranceCase {
    const char* name;
    const char* members; // root members besides "playlists", as JSON text without braces
    std::function<void(const AppUiState&)> check;
};

void RunToleranceCase(const ToleranceCase& c) {
    auto player = statetest::MakePlayer();
    AppUiState ui;
    StateLoadTargets targets;
    PointStateTargets(ui, targets);
    const std::string document =
        std::string("{") + c.members + (*c.members ? ", " : "") + "\"playlists\": [{\"name\": \"Sal\"}]}";
    StateFileStatus status = StateFileStatus::Missing;
    EXPECT_EQ(statetest::LoadText(*player, document, targets, &status), 1u) << c.name;
    EXPECT_EQ(status, StateFileStatus::Read) << c.name;
    c.check(ui);
}

TEST(StateDocument, ValuesOfTheWrongTypeOrRangeFallBackPerKey) {
    const AppUiState d;
    const ToleranceCase cases[] = {
        {"missing keys keep the defaults", "",
         [&](const AppUiState& ui) {
             EXPECT_EQ(ui.topTimeFontSize, d.topTimeFontSize);
             EXPECT_EQ(ui.windowGeom.main.w, 0);
             EXPECT_TRUE(ui.windowGeom.playlistVisible);
             EXPECT_EQ(ui.tabColorPresets.size(), d.tabColorPresets.size());
         }},
        {"a boolean written as 1, a text as a number", R"("showCpuRam": 1, "activeSkinPath": 5, "tipsEnabled": false)",
         [](const AppUiState& ui) {
             EXPECT_TRUE(ui.showCpuRam);
             EXPECT_EQ(ui.activeSkinPath, "");
             EXPECT_FALSE(ui.tipsEnabled);
         }},
        {"an integer written as a fraction is cut", R"("trackStartMode": 1.9, "uiLanguage": -1)",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.trackStartMode, 1);
             EXPECT_EQ(ui.uiLanguage, 0);
         }},
        {"range-or-fallback and clamp", R"("tipAlpha": 0.2, "tabFontSize": 4, "topTimeFontSize": 4, "waveH": 1e9)",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.tipAlpha, 1.0f);
             EXPECT_EQ(ui.tabFontSize, 8.0f);
             EXPECT_EQ(ui.topTimeFontSize, 26.0f);
             EXPECT_EQ(ui.waveH, 56.0f);
         }},
        {"sizes the settings sliders reach come back; values without a range as read",
         R"("tabFontSize": 48, "trackFontSize": 60, "samplerPadFontSize": 41, "playedThresholdSeconds": 200)",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.tabFontSize, 48.0f);
             EXPECT_EQ(ui.trackFontSize, 48.0f);
             EXPECT_EQ(ui.samplerPadFontSize, 40.0f);
             EXPECT_EQ(ui.playedThresholdSeconds, 200.0f);
         }},
        {"choices",
         R"("playerSkin": 3, "trackStartMode": 2, "videoFit": 4, "videoCropMode": -1, "djTempoRangePct": 12)",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.playerSkin, 0);
             EXPECT_EQ(ui.trackStartMode, 0);
             EXPECT_EQ(ui.videoFit, 0);
             EXPECT_EQ(ui.videoCropMode, 0);
             EXPECT_EQ(ui.djTempoRangePct, 8);
         }},
        {"bit-rate cap", R"("embyMaxBitrateKbps": -5, "embyMaxHeight": 4321)",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.embyMaxBitrateKbps, 200);
             EXPECT_EQ(ui.embyMaxHeight, 0);
         }},
        {"a colour holding a text is kept, the rest is read",
         R"("borderColor": [1, "x", 0], "topClockColor": [1, 0, true], "parallelNamesColor": [0, 0, 0, 1], "waveH": 100)",
         [&](const AppUiState& ui) {
             EXPECT_EQ(ui.borderColor[1], d.borderColor[1]);
             EXPECT_EQ(ui.topClockColor[2], 1.0f);
             EXPECT_EQ(ui.parallelNamesColor[0], 1.0f);
             EXPECT_EQ(ui.waveH, 100.0f);
         }},
        {"a palette with a broken colour and a foreign member",
         R"("palette": {"text": [1, 1, 1], "accent": [null, 0, 0], "nonsense": [0, 0, 0]})",
         [&](const AppUiState& ui) {
             EXPECT_EQ(ui.palette.text.r, 1.0f);
             EXPECT_EQ(ui.palette.accent.r, d.palette.accent.r);
         }},
        {"unknown keys and another version are ignored", R"("version": 2, "futureThing": {"a": 1}, "waveH": 30)",
         [](const AppUiState& ui) { EXPECT_EQ(ui.waveH, 30.0f); }},
        {"lists: only qualifying elements",
         R"("playlistTabOrder": [2, 0, 1.5, "x", 1], "vstScanFolders": ["/a", 3, "rel"])",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.playlistTabOrder, (std::vector<int>{2, 0, 1}));
             EXPECT_EQ(ui.vstScanFolders, (std::vector<std::string>{"/a"}));
         }},
        {"groups of the wrong type", R"("windowGeom": [1, 2], "shortcuts": "x", "midi": 5, "defaultOutput": true)",
         [&](const AppUiState& ui) {
             EXPECT_EQ(ui.windowGeom.main.x, -1);
             EXPECT_EQ(ui.shortcuts.playPause.primary.key, d.shortcuts.playPause.primary.key);
             EXPECT_TRUE(ui.midiProfiles.dj.enabled);
         }},
        {"Emby values are validated",
         R"("embyServerUrl": "  http://srv.local:8096/emby/ ", "embyUserId": "bad id!", "embyUserName": "A\tB")",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.embyServerUrl, "http://srv.local:8096");
             EXPECT_EQ(ui.embyUserId, "");
             EXPECT_EQ(ui.embyUserName, "AB");
         }},
        {"an Emby address without a scheme is dropped", R"("embyServerUrl": "srv.local")",
         [](const AppUiState& ui) { EXPECT_EQ(ui.embyServerUrl, ""); }},
        {"a refused FFmpeg path is emptied, a missing one kept",
         R"("ffmpegPath": "bin/ffmpeg", "preferredAudioLangs": "cze")",
         [](const AppUiState& ui) { EXPECT_EQ(ui.ffmpegPath, ""); }},
        {"video keys", R"("videoZoomX": 0.05, "subtitleOffsetSec": -75, "videoCropPct": [50, -3, "x", 12.5, 9],
                          "videoPicture": {"": {}, "/a": 5, "/b": {"fit": 9}})",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.videoZoomX, 1.0f);
             EXPECT_EQ(ui.subtitleOffsetSec, -60.0f);
             EXPECT_EQ(ui.videoCropPct[0], 45.0f);
             EXPECT_EQ(ui.videoCropPct[1], 0.0f);
             EXPECT_EQ(ui.videoCropPct[2], 0.0f);
             EXPECT_EQ(ui.videoCropPct[3], 12.5f);
             ASSERT_EQ(ui.videoPicture.size(), 1u);
             EXPECT_EQ(ui.videoPicture.at("/b").fit, 0);
             EXPECT_TRUE(ui.videoPicture.at("/b").keepAspect);
         }},
        {"default output", R"("defaultOutput": {"kind": "ASIO", "wasapiDevice": "Sluchatka USB", "asioChannel": -2})",
         [](const AppUiState& ui) {
             EXPECT_EQ(ui.defaultOutput.kind, 1);
             EXPECT_EQ(ui.defaultOutput.startChannel, 0);
         }},
    };
    for (const ToleranceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunToleranceCase(c);
    }
}

// A stored plug-in folder the scan would refuse is left out at load, and the log names the scan's own reason.
TEST(StateDocument, RefusedPluginFoldersAreLoggedWithTheirReason) {
    const testsupport::ScopedAppFolders folders;
    platform::OpenLog("test");
    auto player = statetest::MakePlayer();
    AppUiState ui;
    StateLoadTargets targets;
    PointStateTargets(ui, targets);
    statetest::LoadText(*player,
                        R"({"vstScanFolders": ["/usr/lib/vst3", "/tmp/../usr/lib/vst", "", "vst", "//server/vst"],)"
                        R"( "playlists": [{"name": "Sal"}]})",
                        targets);
    platform::CloseLog();
    EXPECT_EQ(ui.vstScanFolders, (std::vector<std::string>{"/usr/lib/vst3"}));
    const std::string log = testsupport::ReadFile((folders.dataFolder() / "ulvo.log").string());
    for (const char* line : {"VST slozka ze stavu ODMITNUTA (cesta obsahuje ..): /tmp/../usr/lib/vst",
                             "VST slozka ze stavu ODMITNUTA (prazdna cesta): \n",
                             "VST slozka ze stavu ODMITNUTA (neni absolutni cesta): vst",
                             "VST slozka ze stavu ODMITNUTA (sitova cesta (DLL z ciziho stroje)): //server/vst"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A file that is not a state document changes nothing; the status tells a
// first start from a damaged file.
TEST(StateDocument, DamagedFilesChangeNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        bool create;
        StateFileStatus status;
    } cases[] = {
        {"no file", "", false, StateFileStatus::Missing},
        {"empty file", "", true, StateFileStatus::Damaged},
        {"truncated file", R"({"waveH": 30, "playlists": [{"name": "A", "trac)", true, StateFileStatus::Damaged},
        {"not JSON", "waveH = 30", true, StateFileStatus::Damaged},
        {"root is an array", "[1, 2]", true, StateFileStatus::Damaged},
        {"no playlists array", R"({"waveH": 30, "selected": 0})", true, StateFileStatus::Damaged},
        {"comment", "{\"waveH\": 30, \"playlists\": []} // x", true, StateFileStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = statetest::MakePlayer();
        AppUiState ui;
        StateLoadTargets targets;
        PointStateTargets(ui, targets);
        testsupport::TempDir dir("ulvo-state");
        const std::string path = (dir / "state.json").string();
        if (c.create) testsupport::WriteFile(path, c.bytes);
        StateFileStatus status = StateFileStatus::Read;
        EXPECT_EQ(LoadState(*player, path, targets, &status), 0u);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ui.selected, -1);
        EXPECT_EQ(ui.waveH, 56.0f);
        EXPECT_EQ(player->playlistCount(), 0);
        // A first start gives the sampler its first bank; a damaged file leaves it to what is read after it.
        EXPECT_EQ(ui.samplerSettings.banks.size(), c.status == StateFileStatus::Missing ? 1u : 0u);
    }
}

// A byte that is not UTF-8 (a hand edit in another encoding) costs only its
// own character: the document is read, the character becomes U+FFFD.
TEST(StateDocument, InvalidUtf8InTheFileIsReadAsReplacementCharacters) {
    auto player = statetest::MakePlayer();
    AppUiState ui;
    StateLoadTargets targets;
    PointStateTargets(ui, targets);
    StateFileStatus status = StateFileStatus::Missing;
    EXPECT_EQ(statetest::LoadText(*player,
                                  "{\"waveH\": 30, \"parallelTabMarker\": \"\xE8\", \"playlists\": "
                                  "[{\"name\": \"S\xE1l\"}]}",
                                  targets, &status),
              1u);
    EXPECT_EQ(status, StateFileStatus::Read);
    EXPECT_EQ(ui.waveH, 30.0f);
    EXPECT_EQ(ui.parallelTabMarker, "\xEF\xBF\xBD");
    EXPECT_EQ(player->playlist(0)->name, "S\xEF\xBF\xBDl");
}

// An escaped half of a surrogate pair without its other half (which a hand edit or another program's writer can
// leave) costs its own character, U+FFFD, not the document; pairs and escaped backslashes stay as they are.
TEST(StateDocument, ALoneSurrogateEscapeIsReadAsAReplacementCharacter) {
    const struct {
        const char* stored; // the escaped text inside the name's quotes
        const char* read;
    } cases[] = {
        {R"(A\ud800B)", "A\xEF\xBF\xBD"
                        "B"},
        {R"(\udc00)", "\xEF\xBF\xBD"},
        {R"(\ud800\u0041)", "\xEF\xBF\xBD"
                            "A"},
        {R"(\ud800\ud800\udc00)", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
        {R"(\\ud800)", "\\ud800"},
        {R"(\"\ud800\")", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto player = statetest::MakePlayer();
        AppUiState ui;
        StateLoadTargets targets;
        PointStateTargets(ui, targets);
        StateFileStatus status = StateFileStatus::Missing;
        const std::string document = std::string(R"({"parallelTabMarker": ")") + c.stored +
                                     R"(", "playlists": [{"name": ")" + c.stored + R"("}]})";
        ASSERT_EQ(statetest::LoadText(*player, document, targets, &status), 1u);
        EXPECT_EQ(status, StateFileStatus::Read);
        EXPECT_EQ(player->playlist(0)->name, c.read);
        EXPECT_EQ(ui.parallelTabMarker, c.read);
    }
}

// A name of any length in a file (a playlist's of 20 MB here) reaches the program cut to the cap, on a character
// boundary, wherever names are read: it would otherwise be measured by every frame that draws it and written by every
// save.
TEST(StateDocument, NamesAreCutToTheirCapOnACharacterBoundary) {
    // "a" and two-byte characters: the cap falls inside a character, which is dropped whole.
    auto name = [](size_t characters) {
        std::string text = "a";
        for (size_t i = 0; i < characters; ++i)
            text += "\xC5\xBE";
        return text;
    };
    const std::string cut = name((kMaxNameBytes - 1) / 2);
    ASSERT_EQ(cut.size(), kMaxNameBytes - 1);
    const json longName = name(3000);
    json document = {
        {"playlists", json::array({{{"name", name(10u << 20)}}})},
        {"tabColorPresets", json::array({{{"name", longName}, {"color", {1, 0, 0}}}})},
        {"savedPalettes", json::array({{{"name", longName}, {"colors", json::object()}}})},
        {"sampler",
         {{"banks", json::array({{{"name", longName},
                                  {"pads", json::array({{{"label", longName}}})},
                                  {"groups", json::array({{{"name", longName}}})}}})}}},
        {"dmx", {{"scenes", json::array({{{"name", longName}}})}, {"channelNames", json::array({longName})}}},
        {"recording", {{"channels", json::array({{{"name", longName}}})}}},
    };
    auto player = statetest::MakePlayer();
    AppUiState ui;
    StateLoadTargets targets;
    PointStateTargets(ui, targets);
    ASSERT_EQ(statetest::LoadText(*player, document.dump(), targets), 1u);
    const struct {
        const char* where;
        std::string read;
    } names[] = {
        {"playlist", player->playlist(0)->name},
        {"tab colour", ui.tabColorPresets.at(0).name},
        {"saved palette", ui.savedPalettes.at(0).name},
        {"bank", ui.samplerSettings.banks.at(0).name},
        {"pad", ui.samplerSettings.banks.at(0).pads[0].label},
        {"pad group", ui.samplerSettings.banks.at(0).groups[0].name},
        {"lighting scene", ui.dmx.scenes.at(0).name},
        {"lighting channel", ui.dmx.channelNames.at(0)},
        {"recorder channel", ui.recording.channels.at(0).name},
    };
    for (const auto& n : names)
        EXPECT_EQ(n.read, cut) << n.where;

    testsupport::TempDir dir("ulvo-names");
    const std::string templates = (dir / "templates.json").string();
    testsupport::WriteFile(templates, json{{"templates", json::array({{{"name", longName}}})}}.dump());
    const std::vector<PlaylistTemplate> read = LoadPlaylistTemplates(templates);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, longName.get<std::string>()) << "a template's name is read whole";
    // A name within the cap stays whole.
    EXPECT_EQ(CappedName(cut + "b"), cut + "b");
}

TEST(StateDocument, APlaylistElementThatIsNoObjectStillYieldsAPlaylist) {
    auto player = statetest::MakePlayer();
    StateLoadTargets targets;
    int selected = 0;
    targets.selected = &selected;
    EXPECT_EQ(statetest::LoadText(*player, R"({"selected": 7, "playlists": [42, {"name": "B"}]})", targets), 2u);
    EXPECT_EQ(selected, 7); // the caller range-checks it
    EXPECT_EQ(player->playlist(0)->name, "Playlist");
    EXPECT_EQ(player->playlist(1)->name, "B");
}

// The written form: two-space indent, sorted keys, raw UTF-8, no final line
// break, floats as the double of the float, only the stored shortcut actions.
TEST(StateDocument, TheWrittenDocumentHasItsFixedForm) {
    auto player = statetest::MakePlayer();
    StateSnapshot s;
    s.tipAlpha = 0.85f;
    s.activeSkinPath = "/skiny/Žlutý";
    s.windowGeom.unused = WindowPlacement{1, 2, 3, 4};
    std::string text;
    json doc = statetest::SaveAndParse(*player, s, &text);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(text.rfind("{\n  \"activeSkinPath\": \"/skiny/Žlutý\",\n  \"allowStayOnTrack\": true,", 0), 0u);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"tipAlpha\": 0.8500000238418579"), std::string::npos);
    EXPECT_NE(text.find("\"waveH\": 56.0"), std::string::npos);
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["themeId"], 0);
    EXPECT_FALSE(doc.contains("playlistTabOrder"));
    EXPECT_FALSE(doc.contains("videoPicture"));
    EXPECT_FALSE(doc.contains("djTracks"));
    EXPECT_EQ(doc["windowGeom"].size(), 17u + 6u);
    EXPECT_EQ(doc["windowGeom"]["dj"], (json{{"x", -1}, {"y", -1}, {"w", 0}, {"h", 0}}));
    EXPECT_EQ(doc["shortcuts"].size(), 29u + 1u);
    EXPECT_EQ(doc["shortcuts"]["stop"].size(), 2u);
    EXPECT_EQ(doc["midi"]["dj"]["map"], json::array());
    EXPECT_EQ(doc["playlists"], json::array());
}

// Texts cut or damaged elsewhere never make the save throw: invalid UTF-8 is
// stored as U+FFFD and reads back as such; a path keeps its bytes.
TEST(StateDocument, InvalidUtf8IsRepairedOnSave) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist(std::string("Sa\xC5") + "l", true);
    p->addFile("/hudba/\xFF.mp3");
    StateSnapshot s;
    s.parallelTabMarker = "\xE2\x82";
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    ASSERT_TRUE(SaveState(*player, path, s));
    auto loaded = statetest::MakePlayer();
    StateLoadTargets targets;
    std::string marker;
    targets.parallelTabMarker = &marker;
    ASSERT_EQ(LoadState(*loaded, path, targets), 1u);
    EXPECT_EQ(loaded->playlist(0)->name, "Sa\xEF\xBF\xBDl");
    EXPECT_EQ(loaded->playlist(0)->tracks[0].path, "/hudba/\xFF.mp3");
    EXPECT_EQ(marker, "\xEF\xBF\xBD");
}

// A write that fails at the swap (as a crash between writing the temporary
// file and replacing the old one would) leaves the old file whole and no
// temporary file behind, and the failure is reported.
TEST(StateDocument, AFailedSaveLeavesTheOldFile) {
    auto player = statetest::MakePlayer();
    player->createPlaylist("Stary", true);
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    ASSERT_TRUE(SaveState(*player, path, StateSnapshot{}));
    const std::string old = testsupport::ReadFile(path);

    player->createPlaylist("Novy", true);
    platform::SetRenameFunctionForTesting([](const char*, const char*) {
        errno = EIO;
        return -1;
    });
    const bool saved = SaveState(*player, path, StateSnapshot{});
    platform::SetRenameFunctionForTesting(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_EQ(testsupport::ReadFile(path), old);
    // No temporary file of the failed write is left beside the state.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    AppUiState ui;
    EXPECT_FALSE(SaveAppState(*player, ui, (dir / "missing-folder" / "state.json").string()));
}

// A damaged state.json is put aside before the first autosave could replace
// it, and the user is told once.
TEST(StateDocument, ADamagedFileIsKeptAsideAndReported) {
    auto player = statetest::MakePlayer();
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    const std::string damaged = R"({"playlists": [{"name": "Ples", "tracks": ["/a.mp3")";
    testsupport::WriteFile(path, damaged);
    AppUiState ui;
    EXPECT_EQ(LoadStateIntoApp(*player, ui, path), 0);
    ASSERT_FALSE(ui.stateFileDamagedNotice.empty());
    EXPECT_EQ(ui.stateFileDamagedNotice.rfind(path + ".bad-", 0), 0u);
    EXPECT_EQ(testsupport::ReadFile(ui.stateFileDamagedNotice), damaged);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(ui.stateFileLastGoodLoaded) << "no last good copy: the defaults";
    EXPECT_EQ(ui.samplerSettings.banks.size(), 1u) << "the defaults' first bank";

    // The next save writes a fresh file beside the kept one; a first start
    // without any file reports nothing.
    EXPECT_TRUE(SaveAppState(*player, ui, path));
    EXPECT_EQ(testsupport::ReadFile(ui.stateFileDamagedNotice), damaged);
    AppUiState fresh;
    std::filesystem::remove(path);
    EXPECT_EQ(LoadStateIntoApp(*player, fresh, path), 0);
    EXPECT_TRUE(fresh.stateFileDamagedNotice.empty());

    // A last good copy damaged as well: the defaults, with their first bank.
    testsupport::WriteFile(path, damaged);
    testsupport::WriteFile(LastGoodStatePath(path), damaged);
    AppUiState both;
    EXPECT_EQ(LoadStateIntoApp(*statetest::MakePlayer(), both, path), 0);
    EXPECT_FALSE(both.stateFileLastGoodLoaded);
    EXPECT_EQ(both.samplerSettings.banks.size(), 1u);
}

} // namespace
