// Documents with every number replaced by something absurd: the largest doubles, 2^63 and texts that look like
// NaN or infinity. Whatever is read, used and written again stays a finite number; the document's shape is kept.

#include "app/state_io.h"
#include "audio/effects/builtin_effects.h"
#include "audio/effects/vyx_normalizer_effect.h"
#include "audio/engine/playlist.h"
#include "state/export_import.h"
#include "state/json_readers.h"
#include "state/playlist_record.h"
#include "state/playlist_templates.h"
#include "state/sampler_json.h"
#include "state_test_support.h"
#include "support/parse_json.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Replaces every number of the document (the format's "version" aside) by `value`.
void ReplaceNumbers(json& node, const json& value) {
    // Changes the node in place and leaves texts, booleans and null alone. With "NaN" as the
    // value, {"version": 1, "a": 2, "b": [3.5, "x"]} becomes {"version": 1, "a": "NaN", "b":
    // ["NaN", "x"]}.
    if (node.is_object()) {
        // An iterator loop, as the key is needed. "version" is passed over at any depth, with
        // whatever stands under it.
        for (auto it = node.begin(); it != node.end(); ++it)
            if (it.key() != "version") ReplaceNumbers(it.value(), value);
    } else if (node.is_array()) {
        for (json& element : node)
            ReplaceNumbers(element, value);
    } else if (node.is_number()) {
        node = value;
    }
}

// Every number of `written` is finite; a member that was a number is still one.
void ExpectSaneNumbers(const json& written, const json& good, const std::string& where) {
    // The walk follows `written` and looks up the same place in `good`. A member that `written`
    // lacks is therefore not noticed here; the callers check the counts that matter to them.
    if (written.is_object()) {
        for (auto it = written.begin(); it != written.end(); ++it) {
            // The key is looked for first, as operator[] on a const json must not be asked for a
            // missing one. Without a counterpart a null is passed down: the kind is then not
            // compared, but a number must still be finite.
            const json* g = good.is_object() && good.contains(it.key()) ? &good[it.key()] : nullptr;
            ExpectSaneNumbers(it.value(), g ? *g : json(), where + "." + it.key());
        }
    } else if (written.is_array()) {
        for (size_t i = 0; i < written.size(); ++i)
            ExpectSaneNumbers(written[i], good.is_array() && i < good.size() ? good[i] : json(),
                              where + "[" + std::to_string(i) + "]");
    } else if (good.is_number()) {
        // This also catches an infinity or a NaN on its way out: the JSON library writes either as
        // null, so it would come back as no number at all. The ASSERT leaves only this call; the
        // walk goes on with the neighbouring members.
        ASSERT_TRUE(written.is_number()) << where << " = " << written.dump();
    }
    if (!written.is_number()) return;
    const double v = written.get<double>();
    ASSERT_TRUE(std::isfinite(v)) << where;
}

// Each value strains another step: 1e308 is a finite double but infinite once narrowed to a float,
// 3e38 still fits a float but its double does not, and 2^63 is one more than a signed 64-bit
// integer holds. The texts stand where a reader expects a number.
const json kHostile[] = {1e308, -1e308, 3e38, json(uint64_t(1) << 63), "NaN", "-Infinity", "1e308"};
// Numbers beyond what a double holds, which no JSON value can carry: they are written into the text.
const std::string kHostileTexts[] = {"1e999", "-1e999", "1" + std::string(400, '0')};
// The control character keeps the mark apart from ordinary names and paths. The escape \x01 ends
// before the "n", which is no hexadecimal digit; a mark beginning with a letter from a to f would
// be swallowed by it.
constexpr const char* kNumberMark = "\x01number";

// The document's text with every place that holds kNumberMark holding `number` instead.
std::string WithNumberText(const json& marked, const std::string& number) {
    std::string text = marked.dump();
    const std::string mark = json(kNumberMark).dump();
    // The search goes on behind the inserted number, whose length differs from the mark's: 1e999
    // takes 5 characters where the mark took 14.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + number.size()))
        text.replace(at, mark.size(), number);
    return text;
}

// The hostile document is written to `path`; `roundTrip` reads, uses and writes it to `out`.
void CheckEveryHostileValue(const std::string& path, const std::string& out, const json& good,
                            const std::function<void()>& roundTrip) {
    for (const json& value : kHostile) {
        SCOPED_TRACE(value.dump());
        // A fresh copy for each value: once the numbers have become texts such as "NaN",
        // ReplaceNumbers would find nothing left to replace.
        json hostile = good;
        ReplaceNumbers(hostile, value);
        testsupport::WriteFile(path, hostile.dump());
        // An ASSERT that fails inside `roundTrip` leaves only that function; the failure is
        // recorded and the checks below still run.
        roundTrip();
        const json written = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(out));
        ASSERT_FALSE(written.is_discarded());
        // Compared with `good`, not with `hostile`: where the hostile document holds a text, only
        // the good one tells that a number belongs there.
        ExpectSaneNumbers(written, good, "");
    }
    for (const std::string& number : kHostileTexts) {
        // Cut short for the trace, as the longest of these numbers has 401 digits.
        SCOPED_TRACE(number.substr(0, 12));
        json marked = good;
        ReplaceNumbers(marked, kNumberMark);
        testsupport::WriteFile(path, WithNumberText(marked, number));
        roundTrip();
        const json written = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(out));
        ASSERT_FALSE(written.is_discarded());
        ExpectSaneNumbers(written, good, "");
    }
}

// What is in play after a load: gains, fades and times the engine can use (the crossfades as stored).
void ExpectPlayableSettings(const Playlist& p) {
    // A NaN fails the first comparison; an infinity passes it and is caught by the second
    // condition.
    EXPECT_TRUE(p.engine.volume() >= 0.0f && std::isfinite(p.engine.volume())) << p.engine.volume();
    for (float s : {p.crossfadeSeconds, p.seekCrossfadeSeconds})
        EXPECT_TRUE(std::isfinite(s)) << s;
    // The two bounds are enough without isfinite: a NaN fails every comparison and an infinity
    // fails one of them.
    for (float s : {p.playFadeInSeconds, p.endFadeoutSeconds, p.stopFadeoutSeconds, p.tailSilenceWindowSec})
        EXPECT_TRUE(s >= 0.0f && s <= 3600.0f) << s;
    EXPECT_TRUE(p.skipSilenceDb >= -80.0f && p.skipSilenceDb <= 0.0f);
    // Track times have an upper bound only. A negative one passes here as long as it is finite.
    for (const PlaylistTrack& t : p.tracks)
        for (double s : {t.startOffset, t.endOffset, t.loopStart, t.loopEnd, t.fadeInSec, t.imageSeconds})
            EXPECT_TRUE(std::isfinite(s) && s <= kLongestStoredSeconds) << t.path << " " << s;
}

// The test framework builds a new fixture for each test, so each has its own folder and the same
// file names can be used again.
struct HostileNumbers : ::testing::Test {
    testsupport::TempDir dir{"ulvo-hostile-numbers"};
    std::string file(const char* name) const { return (dir / name).string(); }
};

TEST_F(HostileNumbers, StateAndSettingsExport) {
    json good;
    {
        auto player = statetest::MakePlayer();
        AppUiState ui;
        statetest::FillFixture(ui);
        statetest::FillPlaylists(*player);
        ASSERT_TRUE(SaveAppState(*player, ui, file("good.json")));
        good = testsupport::ParseJson(testsupport::ReadFile(file("good.json")));
    }
    // A hostile number must not cost a playlist: every round has to load as many as the good
    // document holds.
    const size_t playlists = good["playlists"].size();
    CheckEveryHostileValue(file("state.json"), file("saved.json"), good, [&] {
        auto player = statetest::MakePlayer();
        AppUiState ui;
        ASSERT_EQ(LoadStateIntoApp(*player, ui, file("state.json")), static_cast<int>(playlists));
        // Without this a refused document could pass unseen: the start would take the last good
        // copy left by an earlier round, which has the same number of playlists.
        EXPECT_TRUE(ui.stateFileDamagedNotice.empty()) << ui.stateFileDamagedNotice;
        for (int i = 0; i < player->playlistCount(); ++i)
            ExpectPlayableSettings(*player->playlist(i));
        // Saved under another name than the one read, so the check reads what this save wrote and
        // not the hostile input.
        ASSERT_TRUE(SaveAppState(*player, ui, file("saved.json")));
    });

    // The settings export carries the same numbers through an import into the next start's state.
    std::string error;
    ASSERT_TRUE(ExportSettings(file("good.json"), file("good.ulvosettings"), &error)) << error;
    const json goodSettings = testsupport::ParseJson(testsupport::ReadFile(file("good.ulvosettings")));
    // The path is s.ulvosettings, imported.json, the program, saved.json. What is compared at the
    // end is a whole state against a settings export, so members found only in the state are
    // checked for being finite and nothing more.
    CheckEveryHostileValue(file("s.ulvosettings"), file("saved.json"), goodSettings, [&] {
        std::string importError;
        ASSERT_TRUE(ImportSettings(file("s.ulvosettings"), file("imported.json"), &importError)) << importError;
        auto player = statetest::MakePlayer();
        AppUiState ui;
        LoadStateIntoApp(*player, ui, file("imported.json"));
        EXPECT_TRUE(ui.stateFileDamagedNotice.empty()) << ui.stateFileDamagedNotice;
        ASSERT_TRUE(SaveAppState(*player, ui, file("saved.json")));
    });
}

// One number beyond a double's range in one playlist costs that value only: both playlists come with their tracks at
// the start, the file is not set aside as damaged, and the next save keeps them all.
TEST_F(HostileNumbers, ANumberBeyondADoubleInAPlaylistKeepsTheSetUp) {
    // In these braces a list of pairs that each begin with a text becomes an object and anything
    // else an array, so the two paths under "tracks" make an array of texts.
    const json good = {{"version", 1},
                       {"selected", 1},
                       {"playlists",
                        {{{"name", "Sál"}, {"volume", kNumberMark}, {"tracks", {"/hudba/a.flac", "/hudba/b.flac"}}},
                         {{"name", "Foyer"}, {"volume", 0.5}, {"tracks", {"/hudba/c.flac", "/hudba/d.flac"}}}}}};
    for (const std::string& number : kHostileTexts) {
        SCOPED_TRACE(number.substr(0, 12));
        // A new folder for each number: no last good copy from the round before can stand in for
        // this document.
        testsupport::TempDir folder{"ulvo-one-number"};
        const std::string state = (folder / "state.json").string();
        testsupport::WriteFile(state, WithNumberText(good, number));
        // Used on the saved document, where each track is an object with a "path", although the
        // document above gives the tracks as plain texts.
        const auto expectSetUp = [](const json& playlists) {
            ASSERT_TRUE(playlists.is_array());
            ASSERT_EQ(playlists.size(), 2u);
            EXPECT_EQ(playlists[0]["name"], "Sál");
            EXPECT_EQ(playlists[1]["name"], "Foyer");
            ASSERT_EQ(playlists[0]["tracks"].size(), 2u);
            ASSERT_EQ(playlists[1]["tracks"].size(), 2u);
            EXPECT_EQ(playlists[0]["tracks"][1]["path"], "/hudba/b.flac");
            EXPECT_EQ(playlists[1]["tracks"][0]["path"], "/hudba/c.flac");
        };

        auto player = statetest::MakePlayer();
        AppUiState ui;
        ASSERT_EQ(LoadStateIntoApp(*player, ui, state), 2);
        EXPECT_TRUE(ui.stateFileDamagedNotice.empty()) << ui.stateFileDamagedNotice;
        // The selection is not the default 0, so this shows that values outside the spoiled
        // playlist are still read.
        EXPECT_EQ(ui.selected, 1);
        ASSERT_EQ(player->playlist(0)->tracks.size(), 2u);
        ASSERT_EQ(player->playlist(1)->tracks.size(), 2u);
        EXPECT_EQ(player->playlist(0)->tracks[0].path, "/hudba/a.flac");
        EXPECT_EQ(player->playlist(1)->tracks[1].path, "/hudba/d.flac");
        // The wrong volume leaves the playlist at its default; the other keeps its own.
        EXPECT_EQ(player->playlist(0)->engine.volume(), 1.0f);
        EXPECT_FLOAT_EQ(player->playlist(1)->engine.volume(), 0.5f);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().find(".bad-"), std::string::npos) << entry.path();

        ASSERT_TRUE(SaveAppState(*player, ui, state));
        const json saved = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(state));
        ASSERT_FALSE(saved.is_discarded());
        expectSetUp(saved["playlists"]);
        // An infinite volume would have been saved as null, which this line refuses before the
        // value is taken as a double.
        EXPECT_TRUE(saved["playlists"][0]["volume"].is_number());
        EXPECT_TRUE(std::isfinite(saved["playlists"][0]["volume"].get<double>()));
    }
}

TEST_F(HostileNumbers, PlaylistBankAndTemplateDocuments) {
    auto source = statetest::MakePlayer();
    statetest::FillPlaylists(*source);
    std::string error;
    ASSERT_TRUE(ExportPlaylist(*source, source->playlist(0), file("good.ulvoplaylist"), &error, false)) << error;
    CheckEveryHostileValue(file("p.ulvoplaylist"), file("again.ulvoplaylist"),
                           testsupport::ParseJson(testsupport::ReadFile(file("good.ulvoplaylist"))), [&] {
                               auto player = statetest::MakePlayer();
                               std::string e;
                               Playlist* p = ImportPlaylist(*player, file("p.ulvoplaylist"), &e);
                               // Has to be an ASSERT: the lines below use the pointer.
                               ASSERT_NE(p, nullptr) << e;
                               ExpectPlayableSettings(*p);
                               ASSERT_TRUE(ExportPlaylist(*player, p, file("again.ulvoplaylist"), &e, false)) << e;
                           });

    SamplerBank bank;
    bank.name = "Znělky";
    // The times are in order, as in a usable pad: start 0.5, loop from 1.0 to 2.5, end 10.0. The
    // groups go round from 0 to kSamplerGroupCount - 1.
    for (int i = 0; i < kSamplerPadCount; ++i) {
        SamplerPad& pad = bank.pads[i];
        pad.path = "/zvuky/pad" + std::to_string(i) + ".wav";
        pad.gain = 0.5f;
        pad.startSec = 0.5;
        pad.endSec = 10.0;
        pad.loopStartSec = 1.0;
        pad.loopEndSec = 2.5;
        pad.loopXfadeMs = 80.0f;
        pad.fadeInMs = 12.0f;
        pad.fadeOutMs = 250.0f;
        pad.group = i % kSamplerGroupCount;
    }
    ASSERT_TRUE(ExportSamplerBank(bank, file("good.ulvobank"), &error, false)) << error;
    CheckEveryHostileValue(file("b.ulvobank"), file("again.ulvobank"),
                           testsupport::ParseJson(testsupport::ReadFile(file("good.ulvobank"))), [&] {
                               SamplerBank back;
                               std::string e;
                               ASSERT_TRUE(ImportSamplerBank(file("b.ulvobank"), back, &e)) << e;
                               // Stricter than for the tracks of a playlist: a pad's times must
                               // not be negative either. A NaN fails the first comparison.
                               for (const SamplerPad& pad : back.pads)
                                   for (double v : {pad.startSec, pad.endSec, pad.loopStartSec, pad.loopEndSec})
                                       EXPECT_TRUE(v >= 0.0 && v <= kLongestStoredSeconds) << v;
                               ASSERT_TRUE(ExportSamplerBank(back, file("again.ulvobank"), &e, false)) << e;
                           });

    ASSERT_TRUE(SavePlaylistTemplates({PlaylistTemplate::fromPlaylist(*source->playlist(0), "Sál")},
                                      file("good-templates.json")));
    CheckEveryHostileValue(
        file("templates.json"), file("again-templates.json"),
        testsupport::ParseJson(testsupport::ReadFile(file("good-templates.json"))), [&] {
            const std::vector<PlaylistTemplate> loaded = LoadPlaylistTemplates(file("templates.json"));
            // A refused templates file loads as an empty list without an error text, so the count
            // is what shows that the document was read.
            ASSERT_EQ(loaded.size(), 1u);
            auto player = statetest::MakePlayer();
            Playlist* target = player->createPlaylist("Nový", true);
            loaded[0].applyTo(*target);
            // A template's seconds and decibels are read as stored: finite, not ranged.
            for (float s : {target->crossfadeSeconds, target->seekCrossfadeSeconds, target->playFadeInSeconds,
                            target->endFadeoutSeconds, target->stopFadeoutSeconds, target->skipSilenceDb,
                            target->tailSilenceWindowSec})
                EXPECT_TRUE(std::isfinite(s)) << s;
            // The loaded templates are written back, not the playlist they were applied to, so the
            // comparison sees the values as the reader left them.
            ASSERT_TRUE(SavePlaylistTemplates(loaded, file("again-templates.json")));
        });
}

// Built-in effects: the equalisers and the normaliser clamp to their controls, the Vyx normaliser stores values as
// read; every value written back is a finite number.
TEST_F(HostileNumbers, BuiltinEffectSettingsStayFiniteNumbers) {
    const char* kinds[] = {audio::Eq31Effect::kTypeId, audio::ParamEq6Effect::kTypeId, audio::NormalizerEffect::kTypeId,
                           audio::VyxNormalizerEffect::kTypeId};
    auto source = statetest::MakePlayer();
    Playlist* playlist = source->createPlaylist("Efekty", true);
    json defaults = json::array();
    for (const char* kind : kinds) {
        std::unique_ptr<audio::BuiltinEffect> fresh = audio::CreateBuiltinEffect(kind);
        ASSERT_NE(fresh, nullptr) << kind;
        defaults.push_back(audio::WriteBuiltinEffectState(*fresh, 1, false));
        // The stored document holds settings other than the defaults, each within its control's range.
        json changed = defaults.back();
        // Only the floating-point members at the top level change: 0.0 becomes 0.25, 1.0 becomes
        // 0.75 and -12.0 becomes -5.75. Whole numbers, booleans, texts and anything inside a
        // nested list stay as they were.
        for (auto it = changed.begin(); it != changed.end(); ++it)
            if (it.value().is_number_float()) it.value() = it.value().get<double>() * 0.5 + 0.25;
        // Each effect read is added to the playlist's chain, from which the export below takes
        // them all. A result below zero counts as a failure.
        ASSERT_GE(audio::ReadBuiltinEffect(changed, playlist->engine.effects()), 0) << kind;
    }
    std::string error;
    ASSERT_TRUE(ExportPlaylist(*source, playlist, file("good.ulvoplaylist"), &error, false)) << error;
    const json good = testsupport::ParseJson(testsupport::ReadFile(file("good.ulvoplaylist")));
    CheckEveryHostileValue(file("p.ulvoplaylist"), file("again.ulvoplaylist"), good, [&] {
        auto player = statetest::MakePlayer();
        std::string e;
        Playlist* p = ImportPlaylist(*player, file("p.ulvoplaylist"), &e);
        ASSERT_NE(p, nullptr) << e;
        // An effect dropped while reading would simply be absent from the written document, which
        // ExpectSaneNumbers does not notice; the count does.
        ASSERT_EQ(WriteBuiltinEffectsJson(p->engine.effects()).size(), defaults.size());
        ASSERT_TRUE(ExportPlaylist(*player, p, file("again.ulvoplaylist"), &e, false)) << e;
    });
}

} // namespace
