// "vstPlugins": base64 of plug-in states, reading into load requests, writing loaded plug-ins and waiting requests.
#include "audio/engine/audio_mix.h"
#include "plugins/plugin_chain.h"
#include "state/plugin_list_record.h"
#include "state_test_support.h"
#include "support/parse_json.h"

#include <gtest/gtest.h>
#include <tuple>

using json = nlohmann::json;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

auto Fields(const vst::PluginLoadRequest& r) {
    return std::tie(r.path, r.vst3Class, r.bypass, r.state);
}

// The requests waiting on a rack, empty when the rack does not exist.
std::vector<vst::PluginLoadRequest> Waiting(const audio::MixFxRack* rack) {
    return rack ? rack->plugins.pendingRequests() : std::vector<vst::PluginLoadRequest>{};
}

} // namespace

TEST(PluginListRecord, Base64EncodesEveryLengthAndDecodesTolerantly) {
    const struct {
        std::string bytes, text;
    } pairs[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {std::string("\x00\x01\x02", 3), "AAEC"},
                 {"\xff\xfe\xfd\xfc", "//79/A=="}};
    for (const auto& p : pairs) {
        EXPECT_EQ(EncodeBase64(Bytes(p.bytes)), p.text);
        EXPECT_EQ(DecodeBase64(p.text), Bytes(p.bytes)) << p.text;
    }
    const struct {
        const char* text;
        std::string bytes;
    } tolerant[] = {
        {"Zg", "f"},             // padding may be missing
        {"Z", ""},               // one character makes no byte
        {"Zm9v\nYg ==", "foob"}, // white space and line breaks are skipped
        {"Zg==Zm9v", "f"},       // nothing after the first padding counts
        {"Zm-9_v", "foo"},       // other alphabets' characters are skipped
        {"\xc3\xa9Zm8=", "fo"},  // so are bytes above 127
    };
    for (const auto& t : tolerant)
        EXPECT_EQ(DecodeBase64(t.text), Bytes(t.bytes)) << t.text;
}

TEST(PluginListRecord, ReadingQueuesRequestsAndWritingKeepsThemInOrder) {
    vst::PluginChain chain;
    ReadPluginListJson(testsupport::ParseJson(R"({"vstPlugins": [
        {"path": "/vst3/A.vst3", "vst3Class": "0123456789ABCDEF0123456789ABCDEF", "bypass": true, "state": "AAEC"},
        {"state": "AAEC"}, {"path": ""}, 7, "text",
        {"path": "/vst/b.so", "state": ""},
        {"path": "/vst/c.so", "bypass": "yes"}]})"),
                       chain);
    const auto requests = chain.pendingRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].vst3Class, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_TRUE(requests[0].bypass);
    EXPECT_EQ(requests[0].state, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_TRUE(requests[1].state.empty());
    EXPECT_FALSE(requests[2].bypass);
    // Waiting requests are written without "state" when they have none, and without "vst3Class" for VST2.
    EXPECT_EQ(WritePluginListJson(chain), testsupport::ParseJson(R"([
        {"path": "/vst3/A.vst3", "vst3Class": "0123456789ABCDEF0123456789ABCDEF", "bypass": true, "state": "AAEC"},
        {"path": "/vst/b.so", "bypass": false},
        {"path": "/vst/c.so", "bypass": false}])"));

    for (const char* doc : {R"({"vstPlugins": {}})", R"([1])", R"({"other": []})"}) {
        vst::PluginChain untouched;
        ReadPluginListJson(testsupport::ParseJson(doc), untouched);
        EXPECT_TRUE(untouched.pendingRequests().empty()) << doc;
        EXPECT_TRUE(WritePluginListJson(untouched).empty());
    }
}

TEST(PluginListRecord, LoadedPluginsComeFirstWithTheirStateThenWaitingAndMissingOnes) {
    vst::PluginChain::setPathGate([](const std::string& path) { return path.starts_with("/usr/lib/vst3/"); });
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 512);
    ASSERT_EQ(chain.loadNow("/usr/lib/vst/ZamEQ2-vst.so", ""), 0);
    chain.setBypass(0, true);
    chain.enqueue({"/usr/lib/vst3/ZamVerb.vst3", "", false, {}});
    chain.enqueue({"/home/someone/evil.so", "", false, {9}});
    chain.enqueue({"/usr/lib/vst3/ZamEQ2.vst3", "", false, {}});
    ASSERT_TRUE(chain.startNextLoad());
    ASSERT_TRUE(chain.applyLoaded());   // ZamVerb joins
    ASSERT_TRUE(chain.startNextLoad()); // the foreign file is set aside as missing
    ASSERT_TRUE(chain.applyLoaded());
    const json written = WritePluginListJson(chain);
    vst::PluginChain::setPathGate(nullptr);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0]["path"], "/usr/lib/vst/ZamEQ2-vst.so");
    EXPECT_EQ(written[0]["bypass"], true);
    EXPECT_FALSE(written[0].contains("vst3Class"));
    EXPECT_EQ(DecodeBase64(written[0]["state"]), chain.slots()[0].plugin->getState());
    EXPECT_EQ(written[1]["path"], "/usr/lib/vst3/ZamVerb.vst3");
    EXPECT_EQ(written[1]["vst3Class"].get<std::string>().size(), 32u);
    EXPECT_EQ(written[2], testsupport::ParseJson(R"({"path": "/usr/lib/vst3/ZamEQ2.vst3", "bypass": false})"));
    EXPECT_EQ(written[3], testsupport::ParseJson(R"({"path": "/home/someone/evil.so", "bypass": false, "state": "CQ=="})"));
}

TEST(PluginListRecord, MixRackPluginsSurviveASaveAndALoad) {
    auto player = statetest::MakePlayer();
    audio::AudioMix mix;
    player->mix = &mix;
    // The first and last input strip, a bus, and an empty rack that must not be stored.
    const std::string oddPath = "/home/u\xe9\x9a/plug\xff.vst3";
    const std::vector<vst::PluginLoadRequest> first = {
        {"/usr/lib/vst3/ZamEQ2.vst3", std::string(32, 'A'), true, {1, 2, 3, 0, 255}},
        {oddPath, "", false, {}},
    };
    const std::vector<vst::PluginLoadRequest> last = {{"/usr/lib/vst/ZamVerb-vst.so", "", false, {7}}};
    const std::vector<vst::PluginLoadRequest> bus = {{"/usr/lib/vst3/ZamComp.vst3", "", true, {}}};
    for (const auto& r : first)
        mix.stripRackOrCreate(0)->plugins.enqueue(r);
    for (const auto& r : last)
        mix.stripRackOrCreate(63)->plugins.enqueue(r);
    for (const auto& r : bus)
        mix.busRackOrCreate(2)->plugins.enqueue(r);
    mix.stripRackOrCreate(5);
    mix.busRackOrCreate(0);

    std::string text;
    const json written = statetest::SaveAndParse(*player, StateSnapshot{}, &text);
    ASSERT_TRUE(written.is_object());
    ASSERT_EQ(written["mixRacks"].size(), 3u) << written["mixRacks"].dump();
    // Each rack is a playlist's plug-in list with the rack's number.
    EXPECT_EQ(written["mixRacks"][0]["input"], 0);
    EXPECT_EQ(written["mixRacks"][0]["vstPlugins"], WritePluginListJson(mix.stripRack(0)->plugins));
    EXPECT_EQ(written["mixRacks"][1]["input"], 63);
    EXPECT_EQ(written["mixRacks"][2]["bus"], 2);

    auto again = statetest::MakePlayer();
    audio::AudioMix restored;
    StateLoadTargets targets;
    targets.mixRacks = &restored;
    ASSERT_EQ(statetest::LoadText(*again, text, targets), 0u);
    const struct {
        const audio::MixFxRack* rack;
        const std::vector<vst::PluginLoadRequest>& expected;
    } cases[] = {{restored.stripRack(0), first}, {restored.stripRack(63), last}, {restored.busRack(2), bus}};
    for (const auto& c : cases) {
        const auto got = Waiting(c.rack);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(Fields(got[i]), Fields(c.expected[i])) << c.expected[i].path;
    }
    // Racks without plug-ins are not brought into being.
    EXPECT_EQ(restored.stripRack(5), nullptr);
    EXPECT_EQ(restored.busRack(0), nullptr);

    // Nothing to store: no key at all, so documents without racks stay as they were.
    auto plain = statetest::MakePlayer();
    audio::AudioMix empty;
    plain->mix = &empty;
    empty.stripRackOrCreate(1);
    EXPECT_FALSE(statetest::SaveAndParse(*plain, StateSnapshot{}).contains("mixRacks"));
}

TEST(PluginListRecord, StoredMixRacksOutOfRangeOrMalformedAreSkipped) {
    const char* const documents[] = {
        R"({"playlists": []})", // older documents: no racks
        R"({"playlists": [], "mixRacks": 5})",
        R"({"playlists": [], "mixRacks": {"input": 0}})",
        R"({"playlists": [], "mixRacks": [
            7, null, "x", [],
            {"input": 64, "vstPlugins": [{"path": "/p.so"}]},
            {"input": -1, "vstPlugins": [{"path": "/p.so"}]},
            {"bus": 3, "vstPlugins": [{"path": "/p.so"}]},
            {"input": "2", "vstPlugins": [{"path": "/p.so"}]},
            {"input": 4294967296, "vstPlugins": [{"path": "/p.so"}]},
            {"bus": 1.5, "vstPlugins": [{"path": "/p.so"}]},
            {"vstPlugins": [{"path": "/p.so"}]},
            {"input": 1, "vstPlugins": []},
            {"input": 1, "vstPlugins": [{"path": ""}, 3]},
            {"bus": 1, "vstPlugins": {"path": "/p.so"}}
        ]})",
    };
    for (const char* doc : documents) {
        auto player = statetest::MakePlayer();
        audio::AudioMix mix;
        StateLoadTargets targets;
        targets.mixRacks = &mix;
        StateFileStatus status = StateFileStatus::Missing;
        // With one usable setting, so that the document counts as read whatever its racks hold.
        statetest::LoadText(*player, std::string(R"({"waveH": 80, )") + (doc + 1), targets, &status);
        EXPECT_EQ(status, StateFileStatus::Read) << doc;
        for (int s = 0; s < audio::AudioMix::kInputStrips; ++s)
            EXPECT_EQ(mix.stripRack(s), nullptr) << doc << " input " << s;
        for (int b = 0; b < audio::AudioMix::kBuses; ++b)
            EXPECT_EQ(mix.busRack(b), nullptr) << doc << " bus " << b;
    }
}
