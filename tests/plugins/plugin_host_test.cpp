// Hosting real plug-ins: every zam plug-in in both formats, processing, bus layouts, state.
#include "plugin_test_support.h"
#include "plugins/plugin_loader.h"
#include "plugins/vst2_plugin.h"
#include "plugins/vst3_module.h"
#include "plugins/vst3_plugin.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace plugintest;
namespace fs = std::filesystem;

namespace {

// Goes by the name alone and not the file type, so plug-ins stored as directories are listed too.
// It looks only at the top level of `dir`, and the iterator throws if `dir` does not exist.
std::vector<std::string> ZamFiles(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> list;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(suffix)) list.push_back(e.path().string());
    // Directory iteration has no defined order; sorting makes every run visit the plug-ins in the
    // same sequence.
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

TEST(PluginHost, EveryZamPluginLoadsInBothFormatsAndProcessesASine) {
    const auto vst2 = ZamFiles(kZamVst2Dir, "-vst.so");
    const auto vst3 = ZamFiles(kZamVst3Dir, ".vst3");
    ASSERT_GE(vst2.size(), 10u);
    ASSERT_EQ(vst2.size(), vst3.size());
    for (const auto* list : {&vst2, &vst3})
        for (const std::string& path : *list) {
            SCOPED_TRACE(path);
            auto plugin = vst::LoadPlugin(path, "", 48000.0, 2, 512);
            ASSERT_TRUE(plugin) << path;
            EXPECT_TRUE(plugin->isLoaded());
            EXPECT_FALSE(plugin->name().empty());
            EXPECT_EQ(plugin->path(), path);
            // Comparing the list's address tells which format this round is testing.
            EXPECT_STREQ(plugin->formatName(), list == &vst2 ? "VST2" : "VST3");
            EXPECT_EQ(plugin->classId().size(), list == &vst2 ? 0u : 32u);
            EXPECT_GE(plugin->latencySamples(), 0);
            // 4800 frames in blocks of 512 make nine full blocks and a last one of 192, so each
            // plug-in also gets a block shorter than the size it was loaded with.
            const Channels out = RunPlugin(*plugin, Sine(2, 4800), 512);
            EXPECT_TRUE(AllFinite(out));
        }
}

namespace {

// Replaces one parameter's value in a VST3 state of Debian's zam plug-ins, whose component state is a list of
// NUL-separated keys and values.
std::vector<uint8_t> WithZamValue(std::vector<uint8_t> blob, const std::string& key, const std::string& value) {
    // Bytes 4 to 7 hold the component state's length, lowest byte first: 0x2C 0x01 0 0 means 300.
    // The top byte is cast before the shift so that a value of 0x80 or more does not land in an
    // int's sign bit. The blob must hold at least 8 + n bytes, since nothing here checks it.
    const uint32_t n = blob[4] | (blob[5] << 8) | (blob[6] << 16) | (static_cast<uint32_t>(blob[7]) << 24);
    std::string component(blob.begin() + 8, blob.begin() + 8 + n);
    const std::string rest(blob.begin() + 8 + n, blob.end());
    // The NUL on both sides makes the whole key match, so "thr" is not found inside a longer key.
    // A key at the very start of the component has no NUL before it and would not be found.
    const std::string marker = std::string(1, '\0') + key + std::string(1, '\0');
    const size_t at = component.find(marker);
    // EXPECT records the failure but does not stop, so the function then returns the blob
    // unchanged.
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) return blob;
    // `start` is the first character of the old value and `end` the NUL that closes it, which
    // stays in place.
    const size_t start = at + marker.size(), end = component.find('\0', start);
    component.replace(start, end - start, value);
    // The new value may differ in length from the old, so the length field is written again:
    // putting "12" in place of "0" turns 300 into 301, stored as 0x2D 0x01 0 0.
    const uint32_t m = static_cast<uint32_t>(component.size());
    std::vector<uint8_t> out = {'V',
                                '3',
                                'S',
                                'T',
                                static_cast<uint8_t>(m),
                                static_cast<uint8_t>(m >> 8),
                                static_cast<uint8_t>(m >> 16),
                                static_cast<uint8_t>(m >> 24)};
    out.insert(out.end(), component.begin(), component.end());
    // Whatever followed the component state is carried over byte for byte.
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Builds a VST2 parameter state: the four-letter mark, then each float's raw bytes in the
// machine's own order. Four values give 4 + 4 * 4 = 20 bytes.
std::vector<uint8_t> Prms(const std::vector<float>& values) {
    std::vector<uint8_t> blob = {'P', 'R', 'M', 'S'};
    for (float v : values) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        blob.insert(blob.end(), b, b + 4);
    }
    return blob;
}

// Copies the last `frames` samples of each channel. `frames` must not exceed the channel length,
// or the range would begin before the data.
Channels Tail(const Channels& a, int frames) {
    Channels out;
    for (const auto& ch : a)
        out.emplace_back(ch.end() - frames, ch.end());
    return out;
}

} // namespace

TEST(PluginHost, ZamVerbMakesAStereoTailInBothFormats) {
    for (const std::string& path : {ZamVst2("ZamVerb"), ZamVst3("ZamVerb")}) {
        SCOPED_TRACE(path);
        auto plugin = vst::LoadPlugin(path, "", 48000.0, 2, 512);
        ASSERT_TRUE(plugin);
        Channels in = Sine(2, 9600);
        // Silence after the sine: the reverb keeps sounding.
        for (auto& ch : in)
            std::fill(ch.begin() + 4800, ch.end(), 0.0f);
        const Channels out = RunPlugin(*plugin, in, 512);
        ASSERT_TRUE(AllFinite(out));
        // The last 2400 frames start 2400 frames after the sine stopped. The input is zero there,
        // so the difference is the peak of the reverb tail itself.
        EXPECT_GT(MaxAbsDiff(Tail(out, 2400), Tail(in, 2400)), 1e-3);
        EXPECT_GT(MaxAbsDiff({out[0]}, {out[1]}), 1e-3);
    }
}

TEST(PluginHost, MonoZamTubeGetsTheChannelAverageAndFeedsBothChannels) {
    // The VST3 build refuses a stereo layout: the host keeps its mono bus.
    for (const std::string& path : {ZamVst2("ZamTube"), ZamVst3("ZamTube")}) {
        SCOPED_TRACE(path);
        auto plugin = vst::LoadPlugin(path, "", 48000.0, 2, 512);
        ASSERT_TRUE(plugin);
        const Channels in = Sine(2, 4800);
        const Channels out = RunPlugin(*plugin, in, 512);
        // The two input channels are a radian apart, so exactly equal outputs can only come from
        // one shared signal.
        EXPECT_EQ(MaxAbsDiff({out[0]}, {out[1]}), 0.0);
        EXPECT_GT(MaxAbsDiff(out, in), 1e-3);
        // Feeding the average on both channels gives the same result: the plug-in heard (L + R) / 2.
        auto again = vst::LoadPlugin(path, "", 48000.0, 2, 512);
        // Averaging two equal channels changes nothing: inputs 0.4 and 0.2 become 0.3 on both, and
        // their average is 0.3 again. A new instance is used so that no memory of the first run
        // colours the result.
        Channels avg = in;
        for (size_t f = 0; f < in[0].size(); ++f)
            avg[0][f] = avg[1][f] = (in[0][f] + in[1][f]) * 0.5f;
        EXPECT_LT(MaxAbsDiff(RunPlugin(*again, avg, 512), out), 1e-6);
    }
}

TEST(PluginHost, ZamCompX2SideChainBusIsFedSilence) {
    auto plugin = vst::LoadPlugin(ZamVst3("ZamCompX2"), "", 48000.0, 2, 512);
    ASSERT_TRUE(plugin);
    // Taken before any audio runs; both instances below start from this state and differ only in
    // the edited values.
    const std::vector<uint8_t> base = plugin->getState();
    const Channels in = Sine(2, 9600);
    // A low threshold compresses the sine when the compressor listens to its input...
    plugin->setState(WithZamValue(WithZamValue(base, "thr", "-40"), "rat", "20"));
    const Channels compressed = RunPlugin(*plugin, in, 512);
    ASSERT_TRUE(AllFinite(compressed));
    // Only the last quarter is compared, which gives the compressor 7200 frames to settle.
    EXPECT_GT(MaxAbsDiff(Tail(compressed, 2400), Tail(in, 2400)), 0.05);
    // ...and leaves it alone when keyed from the side-chain bus, which the host feeds with silence.
    auto keyed = vst::LoadPlugin(ZamVst3("ZamCompX2"), "", 48000.0, 2, 512);
    // Each call returns a complete blob with its length corrected, so the edits can be nested.
    keyed->setState(WithZamValue(WithZamValue(WithZamValue(base, "thr", "-40"), "rat", "20"), "sidechain", "1"));
    const Channels out = RunPlugin(*keyed, in, 512);
    EXPECT_LT(MaxAbsDiff(Tail(out, 2400), Tail(in, 2400)), 0.05);
}

TEST(PluginHost, Vst2AndVst3BuildsOfOnePluginSoundTheSame) {
    for (const char* name : {"ZamTube", "ZamEQ2", "ZamVerb", "ZamAutoSat", "ZamDelay", "ZaMaximX2", "ZamGEQ31",
                             "ZamPhono", "ZaMultiComp", "ZamCompX2"}) {
        SCOPED_TRACE(name);
        auto a = vst::LoadPlugin(ZamVst2(name), "", 48000.0, 2, 512);
        auto b = vst::LoadPlugin(ZamVst3(name), "", 48000.0, 2, 512);
        ASSERT_TRUE(a && b);
        const Channels in = Sine(2, 9600);
        // RunPlugin takes the signal by value and processes its own copy, so both instances hear
        // the same untouched input.
        EXPECT_LT(MaxAbsDiff(RunPlugin(*a, in, 512), RunPlugin(*b, in, 512)), 1e-5);
    }
}

TEST(PluginHost, RestoringASavedStateBringsTheSavedSoundBack) {
    struct Case {
        std::string path;
        // Turns the saved state into one that sounds different. The VST2 case ignores its argument
        // and builds a new blob; the VST3 case edits one value in the saved one.
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> change;
    };
    // The equaliser keeps no memory beyond its filters, so the restored sound matches sample for sample.
    const std::vector<Case> cases = {
        {ZamVst2("ZamEQ2"),
         [](const std::vector<uint8_t>&) {
             return Prms({1.0f, 0.9f, 0.1f, 0.9f});
         }},
        {ZamVst3("ZamEQ2"), [](const std::vector<uint8_t>& s) { return WithZamValue(s, "boost1", "12"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Channels in = Sine(2, 9600);
        auto reference = vst::LoadPlugin(c.path, "", 48000.0, 2, 512);
        const Channels saved = Tail(RunPlugin(*reference, in, 512), 4800);
        const std::vector<uint8_t> state = reference->getState();
        ASSERT_FALSE(state.empty());

        auto plugin = vst::LoadPlugin(c.path, "", 48000.0, 2, 512);
        plugin->setState(c.change(state));
        const Channels changed = Tail(RunPlugin(*plugin, in, 512), 4800);
        // Without an audible change here, the match after restoring would prove nothing.
        EXPECT_GT(MaxAbsDiff(changed, saved), 0.01);
        plugin->setState(state);
        EXPECT_EQ(plugin->getState(), state);
        // This instance still holds filter memory from the changed run. Skipping the first 4800 of
        // the 9600 frames lets that die away before the comparison.
        EXPECT_LT(MaxAbsDiff(Tail(RunPlugin(*plugin, in, 512), 4800), saved), 1e-5);
    }
}

TEST(PluginHost, Vst3StateBlobsThatDoNotFitAreIgnored) {
    auto plugin = vst::LoadPlugin(ZamVst3("ZamTube"), "", 48000.0, 2, 512);
    const std::vector<uint8_t> state = plugin->getState();
    // The damaged blobs carry a different drive value, so a host that applied one despite the
    // damage would show it in getState().
    std::vector<uint8_t> tooLong = WithZamValue(state, "tubedrive", "10");
    tooLong[4] = 0xff; // length field past the end
    std::vector<uint8_t> wrongMagic = WithZamValue(state, "tubedrive", "10");
    wrongMagic[0] = 'X';
    for (const auto& blob : {tooLong, wrongMagic, std::vector<uint8_t>{'V', '3', 'S'}}) {
        plugin->setState(blob);
        EXPECT_EQ(plugin->getState(), state);
    }
}

TEST(PluginHost, Vst3ClassIsChosenByItsIdAndFallsBackToTheFirstAudioClass) {
    const auto classes = vst::ListVst3Classes(ZamVst3("ZamEQ2"));
    // Fatal on a mismatch, because the lines below index classes[0].
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].name, "ZamEQ2");
    ASSERT_EQ(classes[0].uid.size(), 32u);
    EXPECT_EQ(classes[0].uid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    for (const std::string& wanted : {classes[0].uid, std::string("00000000000000000000000000000000"), std::string()}) {
        auto plugin = vst::LoadPlugin(ZamVst3("ZamEQ2"), wanted, 48000.0, 2, 256);
        ASSERT_TRUE(plugin) << wanted;
        EXPECT_EQ(plugin->classId(), classes[0].uid);
    }
    const auto probed = vst::ProbeVst3File(ZamVst3("ZamEQ2"));
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].uid, classes[0].uid);
    EXPECT_EQ(probed[0].format, "VST3");
    EXPECT_FALSE(probed[0].vendor.empty());
    EXPECT_TRUE(vst::ListVst3Classes("/nonexistent/None.vst3").empty());
    EXPECT_TRUE(vst::ProbeVst3File(ZamVst2("ZamEQ2")).empty()); // a VST2 file has no factory
}

TEST(PluginHost, Vst3UidTextReadsTheFirstFieldsLittleEndian) {
    // Each byte holds its own index except the last. 0xAB there is negative where char is signed,
    // so it shows whether the conversion prints two digits without sign extension, and in
    // capitals.
    char id[16];
    for (int i = 0; i < 16; ++i)
        id[i] = static_cast<char>(i == 15 ? 0xAB : i);
    // Bytes 0 to 3 are reversed as one 32-bit field (03020100), 4 to 5 and 6 to 7 as 16-bit fields
    // (0504, 0706), and the last eight stay in order.
    EXPECT_EQ(vst::Vst3UidText(id), "030201000504070608090A0B0C0D0EAB");
}

TEST(PluginHost, StereoPluginsInAWiderChainLeaveTheOtherChannelsAlone) {
    for (const std::string& path : {ZamVst2("ZamVerb"), ZamVst3("ZamVerb")}) {
        SCOPED_TRACE(path);
        auto wide = vst::LoadPlugin(path, "", 48000.0, 6, 256);
        auto stereo = vst::LoadPlugin(path, "", 48000.0, 2, 256);
        ASSERT_TRUE(wide && stereo);
        const Channels in = Sine(6, 4800);
        const Channels out = RunPlugin(*wide, in, 256);
        const Channels front = RunPlugin(*stereo, Channels(in.begin(), in.begin() + 2), 256);
        // Makes sure the reverb does something, since two instances that passed audio through
        // would also agree below.
        EXPECT_GT(MaxAbsDiff(front, Channels(in.begin(), in.begin() + 2)), 0.01);
        EXPECT_EQ(MaxAbsDiff(Channels(out.begin(), out.begin() + 2), front), 0.0);
        // Channels 2 to 5 must come back bit for bit, hence the exact zero.
        EXPECT_EQ(MaxAbsDiff(Channels(out.begin() + 2, out.end()), Channels(in.begin() + 2, in.end())), 0.0);
    }
}

TEST(PluginHost, PrepareWithNewSettingsSoundsLikeAFreshLoadWithThem) {
    for (const std::string& path : {ZamVst2("ZamEQ2"), ZamVst3("ZamEQ2")}) {
        SCOPED_TRACE(path);
        // Loaded with another rate and a larger block size on purpose, so that prepare() has both
        // to replace.
        auto prepared = vst::LoadPlugin(path, "", 48000.0, 2, 4096);
        prepared->prepare(44100.0, 2, 128);
        auto fresh = vst::LoadPlugin(path, "", 44100.0, 2, 128);
        const Channels in = Sine(2, 2000, 440.0, 44100.0);
        const Channels a = RunPlugin(*prepared, in, 128);
        // Rules out a plain pass-through, which would match the fresh instance whatever rate was
        // in use.
        EXPECT_GT(MaxAbsDiff(a, in), 1e-3);
        EXPECT_LT(MaxAbsDiff(a, RunPlugin(*fresh, in, 128)), 1e-6);
    }
}
