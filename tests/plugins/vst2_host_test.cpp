// VST2 hosting against our own small test plug-ins, whose processing is known exactly.
#include "plugin_test_support.h"
#include "plugins/plugin_loader.h"
#include "plugins/vst2_plugin.h"

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>

using namespace plugintest;

namespace {

Channels Ramp(int channels, int frames) {
    Channels out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            out[c][f] = static_cast<float>(c + 1) * 0.01f * static_cast<float>(f % 50);
    return out;
}

} // namespace

TEST(Vst2Host, ChannelLayoutsMapOntoTheChain) {
    struct Case {
        const char* kind;
        int channels;
        // Expected output channel c, frame f, from the input.
        std::function<float(const Channels&, int c, int f)> expect;
    };
    const std::vector<Case> cases = {
        // 1 in / 1 out, exported only as "main": the average of all channels, written to every channel.
        {"mono", 2, [](const Channels& in, int, int f) { return (in[0][f] + in[1][f]) * 0.5f; }},
        {"mono", 3, [](const Channels& in, int, int f) { return (in[0][f] + in[1][f] + in[2][f]) / 3.0f; }},
        // A stereo plug-in in a six-channel chain works on channels 0 and 1; the rest pass through.
        {"gain", 6, [](const Channels& in, int c, int f) { return in[c][f]; }},
        // Four outputs in a two-channel chain: outputs 2 and 3 are discarded.
        {"quad", 2, [](const Channels& in, int c, int f) { return in[c][f] + static_cast<float>(c); }},
        // 24 pins, more than 16: every pin the plug-in reads or writes points at a buffer (it read and wrote through
        // stray pointers past a 16-entry array before); pins past the chain's channels are silence and discarded.
        {"wide", 2, [](const Channels& in, int c, int f) { return in[c][f] + static_cast<float>(c); }},
        {"wide", 20, [](const Channels& in, int c, int f) { return in[c][f] + static_cast<float>(c); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " x" + std::to_string(c.channels));
        auto plugin = vst::LoadPlugin(TestPlugin(c.kind), "", 48000.0, c.channels, 256);
        ASSERT_TRUE(plugin);
        const Channels in = Ramp(c.channels, 1000);
        const Channels out = RunPlugin(*plugin, in, 256);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int f = 0; f < 1000; ++f)
                ASSERT_NEAR(out[ch][f], c.expect(in, ch, f), 1e-6) << "channel " << ch << " frame " << f;
    }
}

TEST(Vst2Host, RefusesFilesItCannotRun) {
    // No replacing process: the catalogue may list it, the host does not run it. The instance its entry point made
    // was never opened and gets no call before the host lets the module go (the test holds the module, so its count
    // can still be read).
    void* held = dlopen(TestPlugin("noreplace").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr);
    auto* live = static_cast<volatile int*>(dlsym(held, "test_live_instances"));
    ASSERT_NE(live, nullptr);
    const int before = *live;
    EXPECT_FALSE(vst::LoadPlugin(TestPlugin("noreplace"), "", 48000.0, 2, 256));
    EXPECT_EQ(*live, before + 1);
    dlclose(held);
    vst::PluginInfo info;
    EXPECT_TRUE(vst::ProbeVst2File(TestPlugin("noreplace"), info));
    EXPECT_EQ(info.name, "Test noreplace");
    EXPECT_EQ(info.vendor, "Ulvo tests");
    EXPECT_EQ(info.format, "VST2");
    // A shared object that is no plug-in at all (no entry point).
    EXPECT_FALSE(vst::LoadPlugin("/usr/lib/x86_64-linux-gnu/libsndfile.so", "", 48000.0, 2, 256));
    EXPECT_FALSE(vst::ProbeVst2File("/usr/lib/x86_64-linux-gnu/libsndfile.so", info));
}

TEST(Vst2Host, ParameterStateSavesAndRestoresEveryParameter) {
    auto plugin = vst::LoadPlugin(TestPlugin("gain"), "", 48000.0, 2, 256);
    ASSERT_TRUE(plugin);
    const std::vector<uint8_t> state = plugin->getState();
    ASSERT_EQ(state.size(), 12u); // "PRMS" and two floats
    EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "PRMS");
    // Only the gain given: it changes, the offset keeps its value.
    std::vector<uint8_t> gainOnly = {'P', 'R', 'M', 'S', 0, 0, 0, 0};
    const float quarter = 0.25f;
    std::memcpy(&gainOnly[4], &quarter, 4);
    plugin->setState(gainOnly);
    const Channels in = Ramp(2, 100);
    Channels out = RunPlugin(*plugin, in, 256);
    EXPECT_NEAR(out[1][10], in[1][10] * 0.5f, 1e-6);
    // A blob that is neither parameters nor a chunk this plug-in takes is ignored.
    plugin->setState({'J', 'U', 'N', 'K', 1, 2, 3});
    out = RunPlugin(*plugin, in, 256);
    EXPECT_NEAR(out[1][10], in[1][10] * 0.5f, 1e-6);
    plugin->setState(state);
    EXPECT_EQ(plugin->getState(), state);
    out = RunPlugin(*plugin, in, 256);
    EXPECT_NEAR(out[1][10], in[1][10], 1e-6);
}

TEST(Vst2Host, HostCallbackAnswersWithTheHostsIdentity) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 32, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Vyx");
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 33, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Ulvo");
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 32, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 1, 0, 0, nullptr, 0.0f), 2400);
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 2, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 34, 0, 0, nullptr, 0.0f), 1000);
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 37, 0, 0, nullptr, 0.0f), 0);
    auto plugin = vst::LoadPlugin(TestPlugin("gain"), "", 44100.0, 2, 333);
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 16, 0, 0, nullptr, 0.0f), 44100);
    EXPECT_EQ(vst::Vst2HostCallback(nullptr, 17, 0, 0, nullptr, 0.0f), 333);
}

TEST(Vst2Host, EditorSizeRequestIsHandedOverOnce) {
    // The test plug-in asks for 800 x 600 when it is opened.
    auto plugin = vst::LoadPlugin(TestPlugin("gain"), "", 48000.0, 2, 256);
    ASSERT_TRUE(plugin);
    int w = 0, h = 0;
    ASSERT_TRUE(plugin->takePendingResize(w, h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_FALSE(plugin->takePendingResize(w, h));
    EXPECT_FALSE(plugin->hasEditor());
    EXPECT_FALSE(plugin->openEditor(1, w, h));
}
