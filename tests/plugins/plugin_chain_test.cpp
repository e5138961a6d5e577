// The plug-in chain with our own test plug-ins: order, chunking, bypass, pass-through, queued loads, edits, and
// edits from the UI thread while another thread processes.
#include "plugin_test_support.h"
#include "platform/build_paths.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_chain.h"
#include "plugins/plugin_load_service.h"
#include "plugins/plugin_loader.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace plugintest;

namespace {

// State of the gain test plug-in: out = in * 2 * gain + (offset - 0.5).
std::vector<uint8_t> GainState(float gain, float offset) {
    // Twelve bytes: a four-byte tag, then the gain at offset 4 and the offset at 8, both as floats
    // in the machine's own byte order. getState returns the same bytes, which lets tests compare
    // states directly.
    std::vector<uint8_t> blob = {'P', 'R', 'M', 'S', 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(&blob[4], &gain, 4);
    std::memcpy(&blob[8], &offset, 4);
    return blob;
}
vst::PluginLoadRequest Request(const std::string& kind, std::vector<uint8_t> state = {}, bool bypass = false) {
    return vst::PluginLoadRequest{TestPlugin(kind), "", bypass, std::move(state)};
}
// These two states do not commute, so the output tells the slot order. For 0.25, adding first
// gives (0.25 + 0.1) * 2 = 0.7, and doubling first gives 0.25 * 2 + 0.1 = 0.6.
const std::vector<uint8_t> kAddTenth = GainState(0.5f, 0.6f); // x + 0.1
const std::vector<uint8_t> kDouble = GainState(1.0f, 0.5f);   // 2x

// Fills the block with a repeatable pattern from 0 to 0.5. It repeats after 101 samples, an odd
// number, so swapped channels or a chunk put in the wrong place change the values a test compares.
std::vector<float> Interleaved(int channels, int frames) {
    std::vector<float> v(static_cast<size_t>(channels * frames));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>((i * 7) % 101) / 200.0f;
    return v;
}

// Bypassed slots are listed too, as the names come from the slots and not from what is processed.
std::vector<std::string> Names(const vst::PluginChain& chain) {
    std::vector<std::string> names;
    for (const auto& s : chain.slots())
        names.push_back(s.plugin->name());
    return names;
}

// The path gate is static and so shared by all chains. It is opened here because the test plug-ins
// lie outside the usual plug-in folders, and taken away again so that tests without this fixture
// meet the chain's regular check.
class PluginChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        vst::PluginChain::setPathGate([](const std::string&) { return true; });
    }
    void TearDown() override { vst::PluginChain::setPathGate(nullptr); }
};

} // namespace

TEST_F(PluginChainTest, BlocksLongerThanTheChunkRunThroughEveryPluginInSlotOrder) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 4096);
    chain.enqueue(Request("gain", kAddTenth));
    chain.enqueue(Request("gain", kDouble));
    chain.flushPendingLoads();
    ASSERT_EQ(chain.slots().size(), 2u);
    // The chain caps the 4096 it was given at 1024, so nine full chunks (9216 frames) and a last
    // one of 784 are processed.
    const std::vector<float> in = Interleaved(2, 10000); // ten chunks of at most 1024
    std::vector<float> out = in;
    chain.process(out.data(), 2, 10000);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], (in[i] + 0.1f) * 2.0f, 1e-5) << i;
    // Now the doubling comes first, which the second expectation shows.
    chain.move(1, 0);
    out = in;
    chain.process(out.data(), 2, 10000);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i] * 2.0f + 0.1f, 1e-5) << i;
}

TEST_F(PluginChainTest, BlocksPassUnchangedWhenTheChainCannotProcessThem) {
    const std::vector<float> in = Interleaved(2, 500);
    struct Case {
        const char* what;
        std::function<void(vst::PluginChain&)> setUp;
        int channels;
    };
    // Apart from the empty chain, each case holds a plug-in set to double its input, so a block
    // that was processed after all could not come out equal.
    const std::vector<Case> cases = {
        {"empty chain", [](vst::PluginChain& c) { c.configure(48000.0, 2, 256); }, 2},
        {"every slot bypassed",
         [](vst::PluginChain& c) {
             c.configure(48000.0, 2, 256);
             c.loadNow(TestPlugin("gain"), "");
             c.enqueue(Request("gain", kDouble, true));
             c.flushPendingLoads();
             // The second slot came in bypassed with its request; this one is bypassed after
             // loading, so both ways are covered.
             c.setBypass(0, true);
         },
         2},
        {"another channel count",
         [](vst::PluginChain& c) {
             c.configure(48000.0, 2, 256);
             c.enqueue(Request("gain", kDouble));
             c.flushPendingLoads();
         },
         1},
        {"never configured",
         [](vst::PluginChain& c) {
             c.enqueue(Request("gain", kDouble));
             c.flushPendingLoads();
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vst::PluginChain chain;
        c.setUp(chain);
        // Takes as many samples as the case has channels for: 1000 for stereo, 500 for mono. The
        // chain works in place, and the comparison below is exact, without a tolerance.
        std::vector<float> out(in.begin(), in.begin() + 500 * c.channels);
        chain.process(out.data(), c.channels, 500);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    }
}

TEST_F(PluginChainTest, ConfigureFallsBackToStereoAndFullBlocks) {
    vst::PluginChain chain;
    // Zero stands for "not known" in both places: the chain takes two channels and blocks of 1024.
    chain.configure(44100.0, 0, 0);
    EXPECT_EQ(chain.sampleRate(), 44100.0);
    EXPECT_EQ(chain.channels(), 2);
    EXPECT_EQ(chain.maxBlock(), 1024);
    // A device period above the largest plug-in block is capped; a smaller one is announced as it is.
    chain.configure(44100.0, 2, 4096);
    EXPECT_EQ(chain.maxBlock(), 1024);
    chain.configure(44100.0, 2, 256);
    EXPECT_EQ(chain.maxBlock(), 256);
}

TEST_F(PluginChainTest, QueuedLoadsAreStartedThenHandedOverWithStateAndBypass) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 256);
    // The three requests differ in what must survive the queue: a state with bypass, a plain load,
    // and a file that cannot be loaded.
    chain.enqueue(Request("gain", kDouble, true));
    chain.enqueue(Request("mono"));
    chain.enqueue(vst::PluginLoadRequest{"/nonexistent/plugin.so", "", false, {}});
    EXPECT_FALSE(chain.applyLoaded()); // nothing in flight
    // True means that a load is in flight, not that this call started one; the second call returns
    // true as well.
    ASSERT_TRUE(chain.startNextLoad());
    EXPECT_TRUE(chain.startNextLoad()); // still in flight: nothing new starts
    const auto pending = chain.pendingRequests();
    // A request that is being loaded still counts as pending until applyLoaded takes it over, so
    // its state stays available during the load.
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].state, kDouble); // the in-flight request first
    EXPECT_EQ(pending[1].path, TestPlugin("mono"));
    EXPECT_TRUE(chain.slots().empty()); // loaded, not yet audible
    ASSERT_TRUE(chain.applyLoaded());
    ASSERT_EQ(chain.slots().size(), 1u);
    EXPECT_TRUE(chain.slots()[0].bypass);
    EXPECT_EQ(chain.slots()[0].plugin->getState(), kDouble);
    ASSERT_TRUE(chain.startNextLoad());
    ASSERT_TRUE(chain.applyLoaded());
    ASSERT_TRUE(chain.startNextLoad());
    // The return value tells that a load was dealt with, not that a slot was added: three requests
    // end in two slots.
    EXPECT_TRUE(chain.applyLoaded()); // a failed load is handed over as nothing
    EXPECT_EQ(chain.slots().size(), 2u);
    EXPECT_FALSE(chain.startNextLoad());
    EXPECT_TRUE(chain.pendingRequests().empty());
}

TEST_F(PluginChainTest, LoadNowComesAfterEveryQueuedRequest) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 256);
    chain.enqueue(Request("mono"));
    chain.enqueue(Request("quad"));
    ASSERT_TRUE(chain.startNextLoad());
    // loadNow first completes the load in flight and then the rest of the queue, so the plug-in
    // lands behind mono and quad and its slot index is 2. A load that fails gives -1.
    EXPECT_EQ(chain.loadNow(TestPlugin("gain"), ""), 2);
    EXPECT_EQ(Names(chain), (std::vector<std::string>{"Test mono", "Test quad", "Test gain"}));
    EXPECT_EQ(chain.loadNow("/nonexistent/x.so", ""), -1);
}

TEST_F(PluginChainTest, EditsMoveRemoveAndIgnoreIndicesOutOfRange) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 256);
    for (const char* kind : {"gain", "mono", "quad"})
        chain.loadNow(TestPlugin(kind), "");
    const std::vector<std::string> abc = {"Test gain", "Test mono", "Test quad"};
    struct Case {
        int from, to;
        std::vector<std::string> expect;
    };
    // The target is the index after the move: {0, 2} takes gain out and puts it at the end. An
    // index out of range on either side leaves the order alone; {1, 5} is not cut down to the last
    // slot.
    for (const Case& c : std::vector<Case>{{2, 0, {"Test quad", "Test gain", "Test mono"}},
                                           {0, 2, {"Test mono", "Test quad", "Test gain"}},
                                           {0, 0, abc},
                                           {3, 0, abc},
                                           {-1, 1, abc},
                                           {1, 5, abc}}) {
        // Each case gets a chain of its own, so no case starts from the order another one left.
        vst::PluginChain edited;
        edited.configure(48000.0, 2, 256);
        for (const char* kind : {"gain", "mono", "quad"})
            edited.loadNow(TestPlugin(kind), "");
        edited.move(c.from, c.to);
        EXPECT_EQ(Names(edited), c.expect) << c.from << " -> " << c.to;
    }
    chain.remove(1);
    chain.remove(7);
    chain.setBypass(9, true);
    EXPECT_EQ(Names(chain), (std::vector<std::string>{"Test gain", "Test quad"}));
}

TEST_F(PluginChainTest, ClearKeepsTheLoadInFlightForTheNextHandOver) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 256);
    chain.loadNow(TestPlugin("gain"), "");
    chain.enqueue(Request("mono"));
    chain.enqueue(Request("quad"));
    ASSERT_TRUE(chain.startNextLoad());
    // clear drops the slots and the queued quad, but mono is already being loaded. It stays
    // pending and becomes the first slot of the emptied chain.
    chain.clear();
    EXPECT_TRUE(chain.slots().empty());
    EXPECT_EQ(chain.pendingRequests().size(), 1u);
    ASSERT_TRUE(chain.applyLoaded());
    EXPECT_EQ(Names(chain), (std::vector<std::string>{"Test mono"}));
    EXPECT_FALSE(chain.startNextLoad());
}

TEST(PluginLoader, RefusesPathsByTheirForm) {
    struct Case {
        const char* path;
        const char* reason; // null: accepted
    };
    // The rules show in the pairs: ".." is refused anywhere in the text, even inside a file name,
    // while the extension is compared without regard to case and may be followed by a slash.
    const Case cases[] = {
        {"", "prazdna cesta"},
        {"/opt/vst/../evil.so", "cesta obsahuje .."},
        {"/opt/vst/a..b.vst3", "cesta obsahuje .."},
        {"//server/share/plugin.so", "sitova cesta (DLL z ciziho stroje)"},
        {"/opt/vst/plugin.dll", "neni .so ani .vst3"},
        {"/opt/vst/readme.txt", "neni .so ani .vst3"},
        {"/opt/vst/Plugin.SO", nullptr},
        {"/opt/vst3/Plugin.VST3", nullptr},
        {"/opt/vst3/Plugin.vst3/", nullptr},
    };
    for (const Case& c : cases) {
        const char* reason = vst::PathRejectReason(c.path);
        // An accepted path gives a null pointer, which has to be checked apart from the comparison
        // of texts.
        if (c.reason == nullptr)
            EXPECT_EQ(reason, nullptr) << c.path;
        else
            EXPECT_STREQ(reason, c.reason) << c.path;
    }
    EXPECT_TRUE(vst::IsVst3Path("/opt/vst3/Plugin.VST3"));
    EXPECT_FALSE(vst::IsVst3Path("/opt/vst/plugin.so"));
    // A capitalised bundle name still goes to the VST3 host.
    auto plugin = vst::LoadPlugin("/usr/lib/vst3/ZamEQ2.vst3/", "", 48000.0, 2, 256);
    ASSERT_TRUE(plugin);
    EXPECT_STREQ(plugin->formatName(), "VST3");
}

TEST(PluginChainGate, StoredPathsOutsideThePluginFoldersAreKeptAsMissingUntilTheFolderIsAdded) {
    auto& catalog = vst::PluginCatalog::instance();
    // This test runs without the fixture, so the chain asks the catalogue's folders which paths it
    // may load.
    catalog.resetForTesting();
    catalog.setScanFolders({"/usr/lib/vst3"});
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 256);
    chain.enqueue(Request("gain", kDouble, true)); // our test folder: not a plug-in folder
    chain.enqueue({"/usr/lib/vst3/ZamEQ2.vst3", "", false, {}});
    chain.enqueue({"/usr/lib/vst3/../vst/ZamEQ2-vst.so", "", false, {}}); // refused by its form
    chain.flushPendingLoads();
    EXPECT_EQ(Names(chain), (std::vector<std::string>{"ZamEQ2"}));
    // A path outside the folders keeps its whole request, state and bypass included. A path
    // refused by its form is dropped and does not appear here.
    ASSERT_EQ(chain.missingRequests().size(), 1u);
    EXPECT_EQ(chain.missingRequests()[0].state, kDouble);
    EXPECT_TRUE(chain.pendingRequests().empty());

    catalog.setScanFolders({"/usr/lib/vst3", ULVO_TEST_VST_DIR});
    // Puts the kept request back in the queue now that its folder is known. It loads into slot 1,
    // behind ZamEQ2, although it was the first to be queued.
    chain.retryMissing();
    chain.flushPendingLoads();
    ASSERT_EQ(chain.slots().size(), 2u);
    EXPECT_TRUE(chain.slots()[1].bypass);
    EXPECT_EQ(chain.slots()[1].plugin->getState(), kDouble);
    EXPECT_TRUE(chain.missingRequests().empty());
    // The folders set here live in the shared catalogue and would otherwise remain for later
    // tests.
    catalog.resetForTesting();
}

TEST_F(PluginChainTest, LoadServiceHandsOverOneLoadPerFrameAcrossChains) {
    vst::PluginChain a, b, c;
    for (auto* chain : {&a, &b, &c})
        chain->configure(48000.0, 2, 256);
    vst::PluginLoadService service;
    // False means there was nothing to do; null chains in the list are skipped.
    EXPECT_FALSE(service.service({}));
    EXPECT_FALSE(service.service({nullptr, &a}));

    // Two chains whose loads both finished: the first in gathering order goes first.
    a.enqueue(Request("gain"));
    b.enqueue(Request("mono"));
    a.startNextLoad();
    b.startNextLoad();
    EXPECT_TRUE(service.service({nullptr, &a, &b}));
    EXPECT_EQ(a.slots().size(), 1u);
    EXPECT_EQ(b.slots().size(), 0u);
    EXPECT_TRUE(service.service({nullptr, &a, &b}));
    EXPECT_EQ(b.slots().size(), 1u);

    // While one chain has a load in flight, no other chain starts one.
    a.enqueue(Request("gain"));
    b.enqueue(Request("gain"));
    c.enqueue(Request("quad"));
    a.startNextLoad();
    b.startNextLoad();
    // This frame hands over a's load only. b's load still counts as in flight, so c has to wait;
    // the next frame hands b's over and leaves room to start c's.
    EXPECT_TRUE(service.service({&a, &b, &c})); // hands a's over; b is still in flight
    EXPECT_FALSE(c.loadInFlight());
    EXPECT_TRUE(service.service({&a, &b, &c})); // hands b's over, starts c's
    EXPECT_TRUE(c.loadInFlight());
    // While a load is running the service reports the path from the request.
    EXPECT_EQ(service.loadingPluginName(), TestPlugin("quad"));
    EXPECT_TRUE(service.service({&a, &b, &c}));
    EXPECT_FALSE(service.service({&a, &b, &c}));
    // Two loads each for a and b and one for c: none was lost or handed over twice.
    EXPECT_EQ(a.slots().size() + b.slots().size() + c.slots().size(), 5u);
}

TEST_F(PluginChainTest, ABlockArrivingWhileTheChainIsReconfiguredPassesAtOnceUnchanged) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 256);
    ASSERT_EQ(chain.loadNow(TestPlugin("slow"), ""), 0);
    // RTLD_NOLOAD returns a handle to the library the chain has already loaded, or null, and loads
    // nothing itself. So the variable looked up below belongs to the very plug-in that the chain
    // is configuring.
    void* handle = dlopen(TestPlugin("slow").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto* busy = static_cast<volatile int*>(dlsym(handle, "test_slow_busy"));
    ASSERT_NE(busy, nullptr);
    // The plug-in takes 300 ms to take the new rate, inside configure, under the chain's lock.
    std::thread ui([&] { chain.configure(44100.0, 2, 256); });
    // Waits until the plug-in reports that it is inside the slow change, so the block below
    // arrives while configure holds the lock.
    ASSERT_TRUE(testsupport::WaitFor([&] { return *busy == 1; }));
    const std::vector<float> in = Interleaved(2, 256);
    std::vector<float> out = in;
    const auto started = std::chrono::steady_clock::now();
    chain.process(out.data(), 2, 256);
    const auto took = std::chrono::steady_clock::now() - started;
    // Read before the join: once configure has returned, the value would no longer tell whether
    // the block was processed during the change.
    const bool stillBusy = *busy == 1;
    ui.join();
    dlclose(handle);
    EXPECT_TRUE(stillBusy);
    // Waiting for the lock would take most of the 300 ms, so 50 ms separates passing at once from
    // waiting.
    EXPECT_LT(took, std::chrono::milliseconds(50));
    EXPECT_EQ(out, in);
}

TEST_F(PluginChainTest, EditsFromTheUiThreadWhileAnotherThreadProcesses) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, 256);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> bad{false};
    std::thread audio([&] {
        // With 300 frames a block is longer than either size configured below (256 and 128), so
        // each call has to be split while the slots change.
        std::vector<float> block(2 * 300);
        while (!stop.load()) {
            // process writes its result into the block, so the input is set anew each time;
            // otherwise gains and offsets would pile up from block to block.
            std::fill(block.begin(), block.end(), 0.25f);
            chain.process(block.data(), 2, 300);
            // Each value is the input passed through some prefix of gains/offsets: always finite and bounded.
            for (float v : block)
                if (!std::isfinite(v) || std::fabs(v) > 1000.0f) bad = true;
            ++blocks;
        }
    });
    // A round adds two slots by the two ways of loading and removes at most one, so the chain
    // grows until it is cleared every twentieth round. Every seventh round also changes the block
    // size, with odd rounds going to 44100 Hz and 128 frames.
    for (int round = 0; round < 60; ++round) {
        chain.loadNow(TestPlugin(round % 3 == 0 ? "mono" : "gain"), "");
        chain.enqueue(Request("gain", kAddTenth));
        chain.startNextLoad();
        chain.applyLoaded();
        chain.setBypass(0, round % 2 == 0);
        chain.move(0, static_cast<int>(chain.slots().size()) - 1);
        if (round % 7 == 0) chain.configure(round % 2 ? 44100.0 : 48000.0, 2, round % 2 ? 128 : 256);
        if (chain.slots().size() > 4) chain.remove(1);
        if (round % 20 == 19) chain.clear();
    }
    // Ten more blocks must arrive after the last edit, which shows that the audio thread still
    // runs and is not stuck on the chain's lock.
    const long before = blocks.load();
    while (blocks.load() < before + 10)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_FALSE(bad.load());
}

namespace {

// A reverb from Debian's zam-plugins run by the chain at one device block size: a 0.2 s tone burst, then silence.
std::vector<float> ReverbAtDeviceBlock(int deviceBlock, size_t frames) {
    vst::PluginChain chain;
    chain.configure(48000.0, 2, deviceBlock);
    EXPECT_LE(chain.maxBlock(), 1024);
    // An empty result stands for a plug-in that did not load; the caller's size check turns it
    // into a failure.
    if (chain.loadNow("/usr/lib/vst/ZamVerb-vst.so", "") != 0) return {};
    std::vector<float> signal(frames * 2, 0.0f);
    // 9600 frames are 0.2 s at 48000 Hz, so frames must be at least that many. The rest of the
    // signal stays zero, and what is heard there comes from the reverb.
    for (size_t f = 0; f < 9600; ++f)
        signal[f * 2] = signal[f * 2 + 1] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * f / 48000.0));
    // The last block may be shorter: 96000 frames in blocks of 4096 make 23 full ones and one of
    // 1792.
    for (size_t at = 0; at < frames; at += static_cast<size_t>(deviceBlock))
        chain.process(signal.data() + at * 2, 2, std::min<size_t>(static_cast<size_t>(deviceBlock), frames - at));
    return signal;
}

} // namespace

TEST_F(PluginChainTest, AReverbKeepsItsTailWhateverTheDeviceBlock) {
    if (::access("/usr/lib/vst/ZamVerb-vst.so", R_OK) != 0) GTEST_SKIP() << "zam-plugins is not installed";
    constexpr size_t kFrames = 48000 * 2;
    std::vector<std::vector<float>> runs;
    for (int block : {256, 1024, 4096}) {
        runs.push_back(ReverbAtDeviceBlock(block, kFrames));
        ASSERT_EQ(runs.back().size(), kFrames * 2) << "block " << block;
        // The tail: sound well after the burst ended.
        double tail = 0.0;
        // Looks at 0.5 s to 1 s, beginning 0.3 s after the burst ended. These are 24000 frames of
        // two samples, hence the 48000 in the mean below.
        for (size_t i = 24000 * 2; i < 48000 * 2; ++i)
            tail += static_cast<double>(runs.back()[i]) * runs.back()[i];
        EXPECT_GT(std::sqrt(tail / 48000.0), 1e-4) << "no reverb tail at block " << block;
    }
    // The same sound at every device block, within -60 dB.
    for (size_t r = 1; r < runs.size(); ++r) {
        // The error is measured as energy against the run at block 256, so the factor 1e-6 is the
        // -60 dB: 10 * log10(1e-6) = -60.
        double signal = 0.0, error = 0.0;
        for (size_t i = 0; i < runs[0].size(); ++i) {
            signal += static_cast<double>(runs[0][i]) * runs[0][i];
            error += static_cast<double>(runs[r][i] - runs[0][i]) * (runs[r][i] - runs[0][i]);
        }
        EXPECT_LT(error, signal * 1e-6) << "run " << r;
    }
}
