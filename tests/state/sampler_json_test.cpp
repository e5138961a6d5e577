// The sampler's records in state.json: pads, groups, banks and the "sampler" object, read with their fixed defaults
// and checks, the active bank made live, and a first bank for documents without one.

#include "state/json_readers.h"
#include "state/sampler_json.h"
#include "state/state_test_support.h"
#include "support/parse_json.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Takes the document through the whole state load with the sampler as the only target set. The
// result of the load is not checked here, so that damaged documents can be passed in too and the
// caller sees what they left in the settings.
SamplerSettings LoadSampler(const std::string& document) {
    auto player = statetest::MakePlayer();
    SamplerSettings settings;
    StateLoadTargets targets;
    targets.sampler = &settings;
    statetest::LoadText(*player, document, targets);
    return settings;
}

TEST(SamplerPadJson, MissingAndOutOfRangeValuesTakeFixedDefaults) {
    // The members after the object text are the values expected after the read, not the input.
    struct Case {
        const char* object;
        float gain;
        int retrigger, group, fadeInShape;
        double startSec;
        float loopXfadeMs;
    };
    // Gain is clamped to 0..1 (1.7 gives 1, -0.5 gives 0), whereas a retrigger, group or shape out
    // of range takes its fixed default: group 7 is kept, 8 becomes -1. A text in place of a number
    // counts as missing, so "0" gives retrigger 2. Times are raised to 0 and capped at
    // kLongestStoredSeconds, which is multiplied by 1000 for the crossfade because that one is in
    // milliseconds.
    const Case cases[] = {
        // An empty object: note the fade shapes 0, unlike a new pad's 3.
        {"{}", 1.0f, 2, -1, 0, 0.0, 150.0f},
        {R"({"gain":1.7,"retrigger":9,"group":8,"startSec":-2})", 1.0f, 2, -1, 0, 0.0, 150.0f},
        {R"({"gain":-0.5,"retrigger":-1,"group":-3,"loopXfadeMs":-10})", 0.0f, 2, -1, 0, 0.0, 0.0f},
        {R"({"gain":"loud","retrigger":"0","group":7,"fadeInShape":5,"startSec":1.25})", 1.0f, 2, 7, 5, 1.25, 150.0f},
        {R"({"gain":0.25,"retrigger":0,"group":0,"fadeInShape":9,"loopXfadeMs":40})", 0.25f, 0, 0, 9, 0.0, 40.0f},
        // No upper bound short of one no frame count can hold.
        {R"({"startSec":900000,"loopXfadeMs":700000})", 1.0f, 2, -1, 0, 900000.0, 700000.0f},
        {R"({"startSec":1e300,"loopXfadeMs":3e38})", 1.0f, 2, -1, 0, kLongestStoredSeconds,
         static_cast<float>(kLongestStoredSeconds * 1000.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        SamplerPad pad;
        // No case names the path or the loop, so these leftovers show whether a missing key resets
        // the pad.
        pad.path = "/old.wav";
        pad.loop = true;
        ReadSamplerPadJson(testsupport::ParseJson(c.object), pad);
        EXPECT_EQ(pad.gain, c.gain);
        EXPECT_EQ(pad.retrigger, c.retrigger);
        EXPECT_EQ(pad.group, c.group);
        EXPECT_EQ(pad.fadeInShape, c.fadeInShape);
        EXPECT_EQ(pad.startSec, c.startSec);
        EXPECT_EQ(pad.loopXfadeMs, c.loopXfadeMs);
        EXPECT_EQ(pad.path, ""); // from the reader's default, not the previous value
        EXPECT_FALSE(pad.loop);
    }
}

TEST(SamplerPadJson, PadsAndGroupsRoundTripWithEveryKey) {
    SamplerBank bank;
    bank.name = "Ples";
    SamplerPad& p = bank.pads[4];
    // The values are matched to the members by position, so a member added or moved inside
    // SamplerPad shifts those after it. The 19 values correspond to the 19 keys counted below.
    p = {"/zvuky/fanfara.wav",
         "Fanfára",
         0.5f,
         true,
         true,
         1,
         0.5,
         7.25,
         true,
         1.0,
         3.0,
         true,
         80.0f,
         5,
         20.0f,
         300.0f,
         1,
         4,
         6};
    bank.groups[6] = SamplerGroup();
    bank.groups[6].name = "Hudba";
    bank.groups[6].crossfade = true;
    bank.groups[6].crossfadeMs = 120.0f;

    const json written = WriteSamplerBankJson(bank);
    // A bank is written with its full arrays, untouched pads and groups included, so an index in
    // the file is the index in the bank.
    ASSERT_EQ(written["pads"].size(), 9u);
    ASSERT_EQ(written["groups"].size(), 8u);
    // The key counts pin the stored form: a key added to the writer has to be counted here as
    // well.
    for (const json& pad : written["pads"])
        EXPECT_EQ(pad.size(), 19u);
    for (const json& group : written["groups"])
        EXPECT_EQ(group.size(), 3u);

    SamplerBank read;
    ReadSamplerBankJson(written, read);
    EXPECT_EQ(WriteSamplerBankJson(read), written);
    // Equal documents alone would not reveal a field that the writer leaves out, since both would
    // lack it, so some fields are checked directly.
    EXPECT_EQ(read.pads[4].label, "Fanfára");
    EXPECT_EQ(read.pads[4].fadeOutShape, 4);
    EXPECT_EQ(read.groups[6].crossfadeMs, 120.0f);
    // A new pad keeps its S-curve shapes through a round trip.
    EXPECT_EQ(read.pads[0].fadeInShape, 3);
}

TEST(SamplerPadJson, ArraysFillOnlyThePadsTheyHold) {
    SamplerPad pads[9];
    for (SamplerPad& p : pads)
        p.label = "old";
    json five = json::array();
    for (int i = 0; i < 5; ++i)
        five.push_back({{"label", "new"}});
    // The skipped element keeps its place: pad 2 stays "old" and element 4 still lands in pad 4.
    five[2] = 17; // not an object: skipped
    ReadSamplerPadsJson(five, pads, 9);
    EXPECT_EQ(pads[0].label, "new");
    EXPECT_EQ(pads[2].label, "old");
    EXPECT_EQ(pads[4].label, "new");
    EXPECT_EQ(pads[5].label, "old");

    json eleven = json::array();
    for (int i = 0; i < 11; ++i)
        eleven.push_back({{"label", "p" + std::to_string(i)}});
    // The count passed in bounds the writing: elements 9 and 10 are dropped instead of running
    // past the end of the array.
    ReadSamplerPadsJson(eleven, pads, 9);
    EXPECT_EQ(pads[8].label, "p8");
    ReadSamplerPadsJson(json::object(), pads, 9); // not an array: nothing
    EXPECT_EQ(pads[8].label, "p8");

    SamplerGroup group;
    ReadSamplerGroupJson(testsupport::ParseJson(R"({"crossfadeMs":-50})"), group);
    EXPECT_EQ(group.crossfadeMs, 0.0f);
    // The same group is read again, so 300 is the reader's default for a missing key and not the 0
    // left by the read before.
    ReadSamplerGroupJson(testsupport::ParseJson(R"({"name":"A"})"), group);
    EXPECT_EQ(group.crossfadeMs, 300.0f);
}

TEST(SamplerSettingsJson, BanksAndTheActiveBankAfterLoading) {
    // Each of these documents has a playlists array, because a document without one is treated as
    // damaged and nothing would be read from it.
    const std::string docWithout = R"({"playlists":[],"waveH":80})";
    const std::string older = R"({"playlists":[],"sampler":{"masterGain":0.4,"outputKind":"asio","outputName":"x",
        "outputStartChannel":-3,"pads":[{"path":"/a.wav"}],"groups":[{"name":"G"}]}})";
    // Holds live pads as well as banks, to show which of the two wins after loading.
    const std::string twoBanks = R"({"playlists":[],"sampler":{"pads":[{"path":"/live.wav"}],
        "banks":[{"name":"A","pads":[{"path":"/a.wav"}]},7,{"name":"B","pads":[{"path":"/b.wav"}],
        "groups":[{"name":"GB"}]}],"activeBank":1}})";
    const std::string badActive = R"({"playlists":[],"sampler":{"banks":[{"name":"A"},{"name":"B"}],"activeBank":5}})";
    const std::string notObject = R"({"playlists":[],"waveH":80,"sampler":[1,2]})";

    SamplerSettings none = LoadSampler(docWithout);
    ASSERT_EQ(none.banks.size(), 1u);
    EXPECT_EQ(none.banks[0].name, "");
    EXPECT_EQ(none.activeBank, 0);
    // A shape of 3 means that this bank was not read from an empty object, which would give 0.
    EXPECT_EQ(none.banks[0].pads[0].fadeInShape, 3); // the default pads

    SamplerSettings old = LoadSampler(older);
    ASSERT_EQ(old.banks.size(), 1u);
    // Pads and groups stored directly in the sampler object, without banks, become the first bank.
    EXPECT_EQ(old.banks[0].pads[0].path, "/a.wav");
    EXPECT_EQ(old.banks[0].groups[0].name, "G");
    EXPECT_EQ(old.masterGain, 0.4f);
    EXPECT_EQ(old.outputKind, "asio");
    EXPECT_EQ(old.outputStartChannel, 0);

    SamplerSettings two = LoadSampler(twoBanks);
    ASSERT_EQ(two.banks.size(), 2u); // the element that is not an object is skipped
    // The index counts the banks kept: "B" is element 2 of the array, but bank 1 once the 7 is
    // dropped.
    EXPECT_EQ(two.activeBank, 1);
    // The active bank's pads replace the "/live.wav" stored beside the banks.
    EXPECT_EQ(two.pads[0].path, "/b.wav");
    EXPECT_EQ(two.groups[0].name, "GB");

    SamplerSettings bad = LoadSampler(badActive);
    // 5 is past the two banks, so the first becomes active and both are kept.
    EXPECT_EQ(bad.activeBank, 0);
    EXPECT_EQ(bad.banks.size(), 2u);

    // A sampler of the wrong kind counts as none, and the first bank is still made.
    EXPECT_EQ(LoadSampler(notObject).banks.size(), 1u);
    // A damaged document changes nothing: the start reads the last good copy after it, or gives the first bank.
    EXPECT_TRUE(LoadSampler("not json at all").banks.empty());
}

TEST(SamplerSettingsJson, SavedObjectHoldsBanksOnlyWhenThereAreAny) {
    auto player = statetest::MakePlayer();
    StateSnapshot snapshot;
    json root = statetest::SaveAndParse(*player, snapshot);
    ASSERT_TRUE(root.contains("sampler"));
    // Without banks the live pads are still written, in the form that loads back as a single first
    // bank.
    EXPECT_FALSE(root["sampler"].contains("banks"));
    EXPECT_EQ(root["sampler"]["pads"].size(), 9u);

    snapshot.sampler.banks.resize(2);
    snapshot.sampler.banks[1].name = "Druhá";
    snapshot.sampler.activeBank = 1;
    root = statetest::SaveAndParse(*player, snapshot);
    EXPECT_EQ(root["sampler"]["banks"].size(), 2u);
    EXPECT_EQ(root["sampler"]["banks"][1]["name"], "Druhá");
    EXPECT_EQ(root["sampler"]["activeBank"], 1);
}

} // namespace
