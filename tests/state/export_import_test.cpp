// The export documents of playlists, sampler banks and settings: what goes
// out comes back field by field, every broken document is refused with its
// own text and changes nothing, and an imported playlist loads plug-ins only
// from the user's plug-in folders.

#include "app/state_io.h"
#include "audio/engine/playlist.h"
#include "audio/sampler/sampler_records.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_chain.h"
#include "state/dmx_record.h"
#include "state/export_import.h"
#include "state/playlist_record.h"
#include "state/sampler_json.h"
#include "state/window_shortcut_settings.h"
#include "state_test_support.h"
#include "support/parse_json.h"
#include "ui/state/app_ui_state.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Compares two JSON objects key by key, so a failure names the field.
void ExpectSameFields(const json& after, const json& before, const std::string& where) {
    // The ASSERT macros return from this call only, so a mismatch in a nested object does not stop
    // the caller from checking its other keys. Objects are entered one by one with a dotted path,
    // while arrays are compared whole; callers that want the field of a track or pad named pass
    // those elements in themselves.
    ASSERT_TRUE(before.is_object()) << where;
    ASSERT_TRUE(after.is_object()) << where;
    for (const auto& [key, value] : before.items()) {
        ASSERT_TRUE(after.contains(key)) << where << "." << key << " is missing";
        if (value.is_object())
            ExpectSameFields(after[key], value, where + "." + key);
        else
            EXPECT_EQ(after[key], value) << where << "." << key;
    }
    for (const auto& [key, value] : after.items())
        EXPECT_TRUE(before.contains(key)) << where << "." << key << " was added";
}

class ExportImport : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so each test names its files inside a
    // directory object of its own.
    std::string file(const std::string& name) const { return (dir / name).string(); }
    testsupport::TempDir dir{"ulvo-export"};
};

TEST_F(ExportImport, PlaylistComesBackFieldByFieldAsANewLastPlaylist) {
    auto player = statetest::MakePlayer();
    statetest::FillPlaylists(*player);
    const Playlist& source = *player->playlist(0);
    std::string error = "untouched";
    // With false as the last argument the document is written to the given path itself; with true
    // the path becomes a folder that holds the document, as the stream address test below shows.
    ASSERT_TRUE(ExportPlaylist(*player, &source, file("ples.ulvoplaylist"), &error, false));
    EXPECT_EQ(error, "untouched");

    const json document = testsupport::ParseJson(testsupport::ReadFile(file("ples.ulvoplaylist")));
    EXPECT_EQ(document["kind"], "ulvo-playlist");
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document.size(), 3u);
    EXPECT_FALSE(document["playlist"]["tracks"][0].contains("forceExternalDecoder"))
        << "the decoder switch belongs to this machine";

    Playlist* imported = ImportPlaylist(*player, file("ples.ulvoplaylist"), &error);
    ASSERT_NE(imported, nullptr) << error;
    ASSERT_EQ(player->playlistCount(), 3);
    EXPECT_EQ(player->playlist(2), imported);
    // source still refers to the first playlist after the import, so adding a playlist must leave
    // the existing objects where they are. Both sides are written by the same function, which
    // makes the comparison cover whatever that function stores.
    const json before = WritePlaylistJson(*player, source, false);
    const json after = WritePlaylistJson(*player, *imported, false);
    ExpectSameFields(after, before, "playlist");
    ASSERT_EQ(after["tracks"].size(), before["tracks"].size());
    for (size_t i = 0; i < before["tracks"].size(); ++i)
        ExpectSameFields(after["tracks"][i], before["tracks"][i], "track " + std::to_string(i));
    EXPECT_EQ(imported->name, "Ples – hlavní sál");
    EXPECT_EQ(imported->engine.volume(), 0.5f);
}

TEST_F(ExportImport, BankComesBackFieldByField) {
    SamplerBank bank;
    bank.name = "Znělky – sál";
    // Many values depend on the pad index, so pads that get mixed up on the way show as
    // differences. Pad 8, for example, has gain 0.25 + 0.05 * 8 = 0.65, loop on, gate off,
    // retrigger 0 and group 0.
    for (int i = 0; i < kSamplerPadCount; ++i) {
        SamplerPad& pad = bank.pads[i];
        pad.path = "/zvuky/pad" + std::to_string(i) + ".wav";
        pad.label = "Pad " + std::to_string(i);
        pad.gain = 0.25f + 0.05f * static_cast<float>(i);
        pad.loop = i % 2 == 0;
        pad.gate = i % 3 == 0;
        pad.retrigger = i % 4;
        pad.startSec = 0.5 * i;
        pad.endSec = 10.0 + i;
        pad.loopRegion = true;
        pad.loopStartSec = 1.0;
        pad.loopEndSec = 2.5;
        pad.loopXfade = true;
        pad.loopXfadeMs = 80.0f;
        pad.loopXfadeShape = 2;
        pad.fadeInMs = 12.0f;
        pad.fadeOutMs = 250.0f;
        pad.fadeInShape = 1;
        pad.fadeOutShape = 5;
        pad.group = i % 8;
    }
    for (int g = 0; g < kSamplerGroupCount; ++g) {
        bank.groups[g].name = "Skupina " + std::to_string(g);
        bank.groups[g].crossfade = g % 2 == 1;
        bank.groups[g].crossfadeMs = 100.0f * static_cast<float>(g + 1);
    }
    std::string error;
    ASSERT_TRUE(ExportSamplerBank(bank, file("b.ulvobank"), &error, false)) << error;
    SamplerBank back;
    ASSERT_TRUE(ImportSamplerBank(file("b.ulvobank"), back, &error)) << error;
    ExpectSameFields(WriteSamplerBankJson(back), WriteSamplerBankJson(bank), "bank");
    for (int i = 0; i < kSamplerPadCount; ++i)
        ExpectSameFields(WriteSamplerPadJson(back.pads[i]), WriteSamplerPadJson(bank.pads[i]),
                         "pad " + std::to_string(i));
    // These read the structs directly. The comparisons above go through the JSON writer on both
    // sides, so a change the writer makes to both would not show in them.
    EXPECT_EQ(back.name, bank.name);
    EXPECT_EQ(back.pads[8].gain, bank.pads[8].gain);
    EXPECT_EQ(back.groups[7].crossfadeMs, 800.0f);
}

// The settings travel through state.json, the export, the temporary document
// and the settings load; what belongs to this machine stays as it was.
TEST_F(ExportImport, SettingsComeBackFieldByFieldWithoutThisMachinesParts) {
    auto player = statetest::MakePlayer();
    AppUiState before;
    statetest::FillFixture(before);
    statetest::FillPlaylists(*player);
    const std::string statePath = file("state.json");
    // ExportSettings works from the saved state file, not from the live objects, so the state has
    // to be saved first.
    ASSERT_TRUE(SaveAppState(*player, before, statePath));
    std::string error;
    ASSERT_TRUE(ExportSettings(statePath, file("n.ulvosettings"), &error)) << error;
    const json document = testsupport::ParseJson(testsupport::ReadFile(file("n.ulvosettings")));
    EXPECT_EQ(document["kind"], "ulvo-settings");
    for (const char* key : {"playlists", "selected", "sampler", "windowGeom", "playlistTabOrder"})
        EXPECT_FALSE(document["settings"].contains(key)) << key;

    const std::string temp = file("settings_import_tmp.json");
    // The import takes two steps: ImportSettings checks the document and writes a state-like file
    // to temp, and ApplyImportedSettings loads that file into the running state. The temporary
    // file carries an empty playlists array and no selected key, and after the second step there
    // is still no playlist and the selection is unchanged.
    ASSERT_TRUE(ImportSettings(file("n.ulvosettings"), temp, &error)) << error;
    const json tempDocument = testsupport::ParseJson(testsupport::ReadFile(temp));
    EXPECT_EQ(tempDocument["playlists"], json::array());
    EXPECT_FALSE(tempDocument.contains("selected"));

    auto otherPlayer = statetest::MakePlayer();
    AppUiState after;
    after.selected = 0;
    ApplyImportedSettings(*otherPlayer, after, temp);
    EXPECT_EQ(otherPlayer->playlistCount(), 0) << "a settings import creates no playlist";
    EXPECT_EQ(after.selected, 0);

    // A default state stands for this machine's own values: after began with the same defaults,
    // apart from selected, so a setting that must stay has to equal this one.
    const AppUiState untouched;
    auto kept = [](const char* name) {
        for (const char* k :
             {"tipsEnabled", "tipAlpha", "tipMaxWidth", "showCpuRamVideoMix", "showCpuRamDj", "showCpuRamMeasure"})
            if (std::string(name) == k) return true;
        return false;
    };
// Each ULVO_STATE list calls ULVO_X with the member name first, and #name turns that into text for
// kept and for the failure message. A setting added to a list is therefore checked here without
// further work; one that must stay on the machine also needs its name in kept.
#define ULVO_X(name, ...)                                                                                              \
    if (kept(#name))                                                                                                   \
        EXPECT_EQ(after.name, untouched.name) << #name << " stays on this machine";                                    \
    else                                                                                                               \
        EXPECT_EQ(after.name, before.name) << #name;
    // The colour list needs a different body, since its members are arrays compared in their first
    // three components; that is why ULVO_X is undefined and defined again between the lists.
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
    ULVO_STATE_INT_SETTINGS(ULVO_X)
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, ...)                                                                                              \
    for (int i = 0; i < 3; ++i)                                                                                        \
        EXPECT_EQ(after.name[i], before.name[i]) << #name << i;
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
    EXPECT_EQ(after.vstScanFolders, before.vstScanFolders);
    EXPECT_EQ(WritePaletteJson(after.palette), WritePaletteJson(before.palette));
    EXPECT_EQ(WriteShortcutsJson(after.shortcuts), WriteShortcutsJson(before.shortcuts));
    EXPECT_EQ(after.defaultOutput.asioDriver, before.defaultOutput.asioDriver);
    // This machine's window places, tab order, sampler, MIDI and lighting console stay.
    EXPECT_EQ(WriteWindowGeometryJson(after.windowGeom), WriteWindowGeometryJson(untouched.windowGeom));
    EXPECT_EQ(after.playlistTabOrder, untouched.playlistTabOrder);
    EXPECT_TRUE(after.samplerSettings.banks.empty());
    EXPECT_EQ(WriteMidiSettingsJson(after.midiProfiles), WriteMidiSettingsJson(untouched.midiProfiles));
    EXPECT_EQ(WriteDmxJson(after.dmx), WriteDmxJson(untouched.dmx));
}

// One broken document per row, offered to the import of each kind.
struct BrokenDocument {
    const char* name;
    const char* text; // null: no file at all
    // The three texts follow the import numbers used by RunImport: 0 playlist, 1 bank, 2 settings.
    const char* playlistError;
    const char* bankError;
    const char* settingsError;
};

constexpr const char* kUnreadable = "Soubor se nepodařilo přečíst.";
constexpr const char* kNotJson = "Soubor není platný JSON (je poškozený).";
constexpr const char* kNotPlaylist = "Tohle není soubor s exportem playlistu Ulvou.";
constexpr const char* kNotBank = "Tohle není soubor s exportem sample banky Ulvou.";
constexpr const char* kNotSettings = "Tohle není soubor s exportem nastavení Ulvou.";

// The rows follow the stages of an import: reading, parsing, then the check of kind. An empty file
// counts as unreadable and not as bad JSON, and invalid UTF-8 counts as bad JSON. The kind must
// match exactly, case and spaces included. The last row holds the content key of each import and a
// valid version, so only the absent kind can refuse it.
const BrokenDocument kBrokenDocuments[] = {
    {"no file", nullptr, kUnreadable, kUnreadable, kUnreadable},
    {"empty file", "", kUnreadable, kUnreadable, kUnreadable},
    {"not JSON", "{\"kind\": \"ulvo-playlist\", ", kNotJson, kNotJson, kNotJson},
    {"bad UTF-8", "{\"kind\": \"ulvo-playlist\", \"version\": 1, \"playlist\": {\"name\": \"\xff\"}}", kNotJson,
     kNotJson, kNotJson},
    {"root is an array", "[1, 2]", kNotPlaylist, kNotBank, kNotSettings},
    {"kind in other case", R"({"kind": "Ulvo-Playlist", "version": 1, "playlist": {}})", kNotPlaylist, kNotBank,
     kNotSettings},
    {"kind with a trailing space", R"({"kind": "ulvo-playlist ", "version": 1, "playlist": {}})", kNotPlaylist,
     kNotBank, kNotSettings},
    {"no kind", R"({"version": 1, "playlist": {}, "bank": {}, "settings": {}})", kNotPlaylist, kNotBank, kNotSettings},
};

// Documents of the right kind that break later: {kind} is replaced by the kind
// and {content} by the content key of each import.
struct BrokenOfKind {
    const char* name;
    const char* text;
    int expected; // 0 version missing, 1 content missing
};

// Each row has one thing wrong. The rows without a usable version still carry content and those
// without content carry version 1, so the error text shows which check refused the document.
const BrokenOfKind kBrokenOfKind[] = {
    {"version 0", R"({"kind": "{kind}", "version": 0, "{content}": {}})", 0},
    {"negative version", R"({"kind": "{kind}", "version": -3, "{content}": {}})", 0},
    {"no version", R"({"kind": "{kind}", "{content}": {}})", 0},
    {"version as text", R"({"kind": "{kind}", "version": "1", "{content}": {}})", 0},
    {"no content", R"({"kind": "{kind}", "version": 1})", 1},
    {"content is an array", R"({"kind": "{kind}", "version": 1, "{content}": []})", 1},
    {"content is null", R"({"kind": "{kind}", "version": 1, "{content}": null})", 1},
};

struct Kind {
    const char* kind;
    const char* content;
    const char* noVersion;
    const char* noContent;
};

// The index into this table is the kind number k that RunImport switches on, so the order of the
// rows must match its cases.
const Kind kKinds[] = {
    {"ulvo-playlist", "playlist", "Soubor s exportem playlistu je poškozený (chybí verze).",
     "Soubor s exportem playlistu je poškozený (chybí obsah playlistu)."},
    {"ulvo-sampler-bank", "bank", "Soubor s exportem banky je poškozený (chybí verze).",
     "Soubor s exportem banky je poškozený (chybí obsah banky)."},
    {"ulvo-settings", "settings", "Soubor s nastavením je poškozený (chybí verze).",
     "Soubor s nastavením je poškozený (chybí obsah)."},
};

// The search goes on behind the inserted text, so a replacement that itself contains from is not
// replaced again. from must not be empty: an empty string is found wherever the search starts, and
// the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs the import of kind k on path; true when it succeeded. A failed import
// must change nothing: no playlist, the bank as it was, no temporary file.
bool RunImport(int k, const std::string& path, const std::string& temp, std::string& error) {
    // Player and bank are made anew for each call, so one import cannot hide or cause a failure in
    // the next. temp is the exception: it is the caller's path and is shared between calls.
    auto player = statetest::MakePlayer();
    SamplerBank bank;
    bank.name = "stávající";
    bank.pads[0].path = "/a.wav";
    bool ok = false;
    switch (k) {
    case 0:
        ok = ImportPlaylist(*player, path, &error) != nullptr;
        if (!ok) {
            EXPECT_EQ(player->playlistCount(), 0) << path;
        }
        break;
    case 1:
        ok = ImportSamplerBank(path, bank, &error);
        if (!ok) {
            EXPECT_EQ(bank.name, "stávající");
            EXPECT_EQ(bank.pads[0].path, "/a.wav");
        }
        break;
    default:
        ok = ImportSettings(path, temp, &error);
        if (!ok) {
            // This also needs temp to be absent before the call. A successful settings import
            // leaves the file there, so a failing one must not follow it on the same path.
            EXPECT_FALSE(fs::exists(temp));
        }
        break;
    }
    return ok;
}

TEST_F(ExportImport, EveryBrokenDocumentIsRefusedWithItsTextAndChangesNothing) {
    const std::string temp = file("tmp.json");
    for (const BrokenDocument& row : kBrokenDocuments) {
        const std::string path = file(std::string(row.name) + ".doc");
        if (row.text) testsupport::WriteFile(path, row.text);
        const char* expected[] = {row.playlistError, row.bankError, row.settingsError};
        for (int k = 0; k < 3; ++k) {
            std::string error;
            EXPECT_FALSE(RunImport(k, path, temp, error)) << row.name << " / " << kKinds[k].kind;
            EXPECT_EQ(error, expected[k]) << row.name << " / " << kKinds[k].kind;
        }
    }
    for (const BrokenOfKind& row : kBrokenOfKind) {
        for (int k = 0; k < 3; ++k) {
            const std::string path = file(std::string(row.name) + "." + kKinds[k].content);
            // For the bank, the row "version 0" becomes {"kind": "ulvo-sampler-bank", "version":
            // 0, "bank": {}}. The placeholders include their braces, so the empty object after the
            // content key is left alone.
            testsupport::WriteFile(
                path, Replace(Replace(row.text, "{kind}", kKinds[k].kind), "{content}", kKinds[k].content));
            std::string error;
            EXPECT_FALSE(RunImport(k, path, temp, error)) << row.name << " / " << kKinds[k].kind;
            EXPECT_EQ(error, row.expected == 0 ? kKinds[k].noVersion : kKinds[k].noContent)
                << row.name << " / " << kKinds[k].kind;
        }
    }
    // A document of one kind offered to another import.
    testsupport::WriteFile(file("bank.ulvobank"), R"({"kind": "ulvo-sampler-bank", "version": 1, "bank": {}})");
    std::string error;
    EXPECT_FALSE(RunImport(0, file("bank.ulvobank"), temp, error));
    EXPECT_EQ(error, kNotPlaylist);
}

TEST_F(ExportImport, ALaterVersionIsRead) {
    const std::string temp = file("tmp.json");
    // A version above 1 is accepted, while 0 and a negative number are refused in the test above.
    // An empty content object is enough for each import to succeed: missing members are not
    // errors.
    for (int k = 0; k < 3; ++k) {
        const std::string path = file(std::string("v2.") + kKinds[k].content);
        testsupport::WriteFile(
            path, Replace(Replace(R"({"kind": "{kind}", "version": 2, "{content}": {}})", "{kind}", kKinds[k].kind),
                          "{content}", kKinds[k].content));
        std::string error;
        EXPECT_TRUE(RunImport(k, path, temp, error)) << kKinds[k].kind << ": " << error;
    }
}

TEST_F(ExportImport, ExportFailuresAreReported) {
    auto player = statetest::MakePlayer();
    std::string error;
    EXPECT_FALSE(ExportPlaylist(*player, nullptr, file("x.ulvoplaylist"), &error, false));
    EXPECT_EQ(error, "Playlist neexistuje.");

    Playlist* p = player->createPlaylist("P", true);
    // The parent folders do not exist and neither exporter tried here creates them, so the write
    // fails.
    const std::string unwritable = file("no/such/folder/x.ulvoplaylist");
    EXPECT_FALSE(ExportPlaylist(*player, p, unwritable, &error, false));
    EXPECT_EQ(error, "Soubor se nepodařilo zapsat (cesta nejde použít, nebo chybí místo/oprávnění).");
    EXPECT_FALSE(ExportSamplerBank(SamplerBank(), unwritable, &error, false));
    EXPECT_EQ(error, "Soubor se nepodařilo zapsat (cesta nejde použít, nebo chybí místo/oprávnění).");

    EXPECT_FALSE(ExportSettings(file("missing-state.json"), file("n.ulvosettings"), &error));
    EXPECT_EQ(error, "Aktuální nastavení se nepodařilo přečíst.");
    // The first text is cut short and does not parse. The other two are valid JSON whose root is
    // not an object, and they are reported with the same text.
    for (const char* damaged : {"{\"playlists\": [", "[]", "\"text\""}) {
        testsupport::WriteFile(file("state.json"), damaged);
        EXPECT_FALSE(ExportSettings(file("state.json"), file("n.ulvosettings"), &error)) << damaged;
        EXPECT_EQ(error, "Aktuální nastavení (state.json) je poškozené.") << damaged;
    }
    EXPECT_FALSE(fs::exists(file("n.ulvosettings")));

    // The document itself is good, so what fails is writing the temporary file into a folder that
    // does not exist.
    testsupport::WriteFile(file("ok.ulvosettings"), R"({"kind": "ulvo-settings", "version": 1, "settings": {}})");
    EXPECT_FALSE(ImportSettings(file("ok.ulvosettings"), file("no/folder/tmp.json"), &error));
    EXPECT_EQ(error, "Dočasný soubor pro import se nepodařilo zapsat.");
}

// A document names plug-ins by path; only those inside the user's plug-in
// folders may load. The others are kept aside (and saved again), never opened.
TEST_F(ExportImport, AnImportedPlaylistLoadsNoPlugInFromOutsideThePlugInFolders) {
    // The catalog is one object for the whole process. It is reset here and at the end so that
    // scan folders from other tests do not decide this one, nor these folders later ones.
    vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
    catalog.resetForTesting();
    fs::create_directories(dir / "plugins");
    fs::create_directories(dir / "cizi");
    testsupport::WriteFile(file("cizi/evil.so"), "not a plug-in");
    // The link lies inside the scan folder but leads out of it, so comparing path prefixes alone
    // would let it through; its target has to be resolved.
    fs::create_symlink(dir / "cizi/evil.so", dir / "plugins/link.so");
    catalog.setScanFolders({file("plugins")});
    // Four ways to name the same file: its direct path, a path that begins in the plug-in folder
    // and climbs out with "..", the link, and a relative path. The first and third end in the
    // missing list below; the second and fourth appear neither there nor among the slots.
    const json document = {
        {"kind", "ulvo-playlist"},
        {"version", 1},
        {"playlist",
         {{"name", "S pluginy"},
          {"vstPlugins", json::array({json{{"path", file("cizi/evil.so")}, {"bypass", false}},
                                      json{{"path", file("plugins/../cizi/evil.so")}, {"bypass", false}},
                                      json{{"path", file("plugins/link.so")}, {"bypass", false}},
                                      json{{"path", "../cizi/evil.so"}, {"bypass", true}}})}}}};
    testsupport::WriteFile(file("plugins-doc.ulvoplaylist"), document.dump());
    auto player = statetest::MakePlayer();
    std::string error;
    Playlist* p = ImportPlaylist(*player, file("plugins-doc.ulvoplaylist"), &error);
    ASSERT_NE(p, nullptr) << error;
    vst::PluginChain& chain = p->engine.plugins();
    chain.configure(48000.0, 2, 512);
    // The loop ends as soon as startNextLoad returns false. The bound of 10 is above the four
    // requests of the document and keeps the test from hanging should requests keep coming.
    for (int i = 0; i < 10 && chain.startNextLoad(); ++i)
        chain.applyLoaded();
    EXPECT_TRUE(chain.slots().empty()) << "nothing from outside the plug-in folders was opened";
    std::vector<std::string> missing;
    for (const vst::PluginLoadRequest& r : chain.missingRequests())
        missing.push_back(r.path);
    // Outside the folders, also through a link out of them: kept aside and
    // saved again. A path with ".." parts, or a relative one, is refused
    // outright (plug-in paths are not relinked to the document's folder).
    EXPECT_EQ(missing, (std::vector<std::string>{file("cizi/evil.so"), file("plugins/link.so")}));
    catalog.resetForTesting();
}

} // namespace

// An export stores stream addresses by the rule of the state file: only a media-server stream (source exactly
// "EMBY") loses its sign-in, and the importing player asks the server for a fresh session for it; every other address
// (an IPTV or HLS address whose token lets it play, a station, a stream of another source) comes back as it was, in a
// plain and in a packed export alike. The state file, which keeps such addresses, is its owner's only.
TEST(ExportCredentials, StreamAddressesComeBackAsTheStateFileKeepsThem) {
    struct Case {
        const char* path;
        const char* source;
        bool radio;
        const char* exported; // the address in the document and after the import
    };
    // The first row has the source in lower case, so its api_key stays. The last row has the exact
    // spelling and loses both the user and password before the host and the X-Emby-Token
    // parameter, while static and MediaSourceId keep their order around the gap.
    const Case cases[] = {
        {"http://other.local/a.m3u8?api_key=KEEP2", "emby", false, "http://other.local/a.m3u8?api_key=KEEP2"},
        {"https://bob:pw@tv.example/live/ch1.m3u8?token=KEEP3#hd", "URL", false,
         "https://bob:pw@tv.example/live/ch1.m3u8?token=KEEP3#hd"},
        {"http://iptv.example/play?user=u&password=KEEP4&ch=5", "TV", false,
         "http://iptv.example/play?user=u&password=KEEP4&ch=5"},
        {"http://radio.example/live?station=7&token=KEEP5", "", true,
         "http://radio.example/live?station=7&token=KEEP5"},
        {"http://u:pw@emby.example/Videos/1/stream.mp4?static=true&X-Emby-Token=GONE&MediaSourceId=ab", "EMBY", false,
         "http://emby.example/Videos/1/stream.mp4?static=true&MediaSourceId=ab"},
    };
    testsupport::TempDir dir("ulvo-export-secrets");
    auto file = [&](const std::string& name) { return (dir / name).string(); };
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("Sit", true);
    // Both add functions must return zero or more. The checks below pair track i with case i, so
    // one refused address would shift the rest, and the test stops here instead.
    for (const Case& c : cases)
        ASSERT_GE(c.radio ? p->addRadio(c.path, "Stanice") : p->addStream(c.path, "Tok", 0.0, false, c.source, ""), 0)
            << c.path;
    std::string error;
    ASSERT_TRUE(ExportPlaylist(*player, p, file("sit.ulvoplaylist"), &error, false)) << error;
    ASSERT_TRUE(ExportPlaylist(*player, p, file("balik"), &error, true)) << error;
    for (const std::string& path : {file("sit.ulvoplaylist"), file("balik/balik.ulvoplaylist")}) {
        SCOPED_TRACE(path);
        const json tracks = testsupport::ParseJson(testsupport::ReadFile(path))["playlist"]["tracks"];
        ASSERT_EQ(tracks.size(), std::size(cases));
        // Each import adds a playlist to the same player, so the state file saved at the end is
        // written from the original and both imported copies.
        Playlist* imported = ImportPlaylist(*player, path, &error);
        ASSERT_NE(imported, nullptr) << error;
        ASSERT_EQ(imported->tracks.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].path);
            // The document and the imported track are checked apart, so a sign-in that only the
            // import removed would still fail on the document.
            EXPECT_EQ(tracks[i]["path"], cases[i].exported);
            EXPECT_EQ(imported->tracks[i].path, cases[i].exported);
            EXPECT_EQ(imported->tracks[i].streamSource, cases[i].source);
            EXPECT_EQ(imported->tracks[i].needsFreshUrl, std::string(cases[i].source) == "EMBY");
        }
    }
    // The whole text is searched, so the token may not turn up under another key either.
    EXPECT_EQ(testsupport::ReadFile(file("sit.ulvoplaylist")).find("GONE"), std::string::npos);

    const std::string state = file("state.json");
    ASSERT_TRUE(SaveState(*player, state, StateSnapshot{}));
    // perms::all also covers the set-user-ID, set-group-ID and sticky bits, so the mode must be
    // exactly 0600.
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(testsupport::ReadFile(state).find("KEEP2"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(state).find("GONE"), std::string::npos);
}
