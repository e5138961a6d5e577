// "vstPlugins": base64 of plug-in states, reading into load requests, writing loaded plug-ins and waiting requests.
#include "plugins/plugin_chain.h"
#include "state/plugin_list_record.h"
#include "support/parse_json.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

// Copies each char into an unsigned byte, so "\xff" becomes 255 even where char is signed.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

TEST(PluginListRecord, Base64EncodesEveryLengthAndDecodesTolerantly) {
    // Lengths from 0 to 4 cover each padding case: one leftover byte gives two padding signs, two
    // leftover bytes give one, and a multiple of three gives none. The string starting with a zero
    // byte needs its length of 3, or it would end before its first character.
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
    // Only decoding is checked here, because encoding gives the strict form: "f" always becomes
    // "Zg==", never the "Zg" it may be read from.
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
    // Four of the seven entries are dropped because they have no path, an empty one, or are no
    // objects at all.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].vst3Class, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_TRUE(requests[0].bypass);
    EXPECT_EQ(requests[0].state, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_TRUE(requests[1].state.empty());
    // The text "yes" is not a boolean, so bypass stays off.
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
    // The gate is static and so shared by all chains. It accepts paths under /usr/lib/vst3/ only,
    // yet the loadNow call below takes a file from /usr/lib/vst/, so it is the queued requests
    // that the gate holds back.
    vst::PluginChain::setPathGate([](const std::string& path) { return path.starts_with("/usr/lib/vst3/"); });
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 512);
    ASSERT_EQ(chain.loadNow("/usr/lib/vst/ZamEQ2-vst.so", ""), 0);
    chain.setBypass(0, true);
    chain.enqueue({"/usr/lib/vst3/ZamVerb.vst3", "", false, {}});
    chain.enqueue({"/home/someone/evil.so", "", false, {9}});
    chain.enqueue({"/usr/lib/vst3/ZamEQ2.vst3", "", false, {}});
    // Each startNextLoad needs its applyLoaded before the next request is started. Two rounds
    // handle two of the three requests, which leaves ZamEQ2.vst3 waiting.
    ASSERT_TRUE(chain.startNextLoad());
    ASSERT_TRUE(chain.applyLoaded());   // ZamVerb joins
    ASSERT_TRUE(chain.startNextLoad()); // the foreign file is set aside as missing
    ASSERT_TRUE(chain.applyLoaded());
    const json written = WritePluginListJson(chain);
    // Cleared before the checks below, so that a failure there cannot leave the gate set for later
    // tests.
    vst::PluginChain::setPathGate(nullptr);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0]["path"], "/usr/lib/vst/ZamEQ2-vst.so");
    EXPECT_EQ(written[0]["bypass"], true);
    EXPECT_FALSE(written[0].contains("vst3Class"));
    EXPECT_EQ(DecodeBase64(written[0]["state"]), chain.slots()[0].plugin->getState());
    EXPECT_EQ(written[1]["path"], "/usr/lib/vst3/ZamVerb.vst3");
    // The request had no class id, so the 32 characters must come from the loaded plug-in.
    EXPECT_EQ(written[1]["vst3Class"].get<std::string>().size(), 32u);
    EXPECT_EQ(written[2], testsupport::ParseJson(R"({"path": "/usr/lib/vst3/ZamEQ2.vst3", "bypass": false})"));
    // Queued before ZamEQ2.vst3 but written after it, because missing plug-ins come last. Its
    // state is kept although it was never loaded: the single byte 9 becomes "CQ==".
    EXPECT_EQ(written[3], testsupport::ParseJson(R"({"path": "/home/someone/evil.so", "bypass": false, "state": "CQ=="})"));
}
