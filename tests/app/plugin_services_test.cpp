// Start-up of the plug-in services: the catalogue of the default folders, and saved chains loading one plug-in per
// frame, only from the plug-in folders and the system's.
#include "app/plugin_services.h"
#include "app/state_io.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/mix_test_sources.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/build_paths.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_chain.h"
#include "state/playlist_record.h"
#include "state/state_document.h"
#include "support/parse_json.h"
#include "support/sound_driver.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/state/app_ui_state.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

class PluginServices : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    void SetUp() override { vst::PluginCatalog::instance().resetForTesting(); }
    void TearDown() override {
        StopPluginServices();
        vst::PluginCatalog::instance().resetForTesting();
    }
    testsupport::ScopedAppFolders folders_;
};

} // namespace

namespace {

// Waits for the running scan. Each plug-in file is described by a process of its own, which takes a while on a busy
// machine: the wait gives up only when the scan stops moving on (longer than one file's own time limit).
void WaitForScan() {
    auto& catalog = vst::PluginCatalog::instance();
    float lastProgress = -1.0f;
    while (catalog.scanRunning.load()) {
        lastProgress = catalog.progress.load();
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return !catalog.scanRunning.load() || catalog.progress.load() != lastProgress; }, 60000))
            << "the scan stopped at " << lastProgress;
    }
}

} // namespace

// A fresh account: the first start stores the standard folders in the state and catalogues them into the settings
// folder; the settings' scan of the stored list keeps the catalogue; and a show with a compressor from the system's
// VST2 folder loads it at the next start after the user added a folder of their own, also from a list an older
// version stored without the standard folders.
TEST_F(PluginServices, AFreshAccountKeepsTheStandardFoldersAndAShowKeepsItsSystemPlugins) {
    Player player;
    AppUiState ui;
    StartPluginCatalog(ui.vstScanFolders);
    auto& catalog = vst::PluginCatalog::instance();
    const auto defaults = vst::DefaultPluginFolders();
    EXPECT_EQ(ui.vstScanFolders, defaults);
    EXPECT_EQ(catalog.scanFolders(), defaults);
    for (const char* system : {"/usr/lib/vst3", "/usr/lib/vst"})
        EXPECT_NE(std::find(defaults.begin(), defaults.end(), system), defaults.end()) << system;
    WaitForScan();
    // Every zam plug-in, once per format.
    int zamVst2 = 0, zamVst3 = 0;
    for (const auto& e : catalog.entries())
        if (e.path.starts_with("/usr/lib/vst/Za"))
            ++zamVst2;
        else if (e.path.starts_with("/usr/lib/vst3/Za"))
            ++zamVst3;
    EXPECT_GE(zamVst2, 10);
    EXPECT_EQ(zamVst2, zamVst3);
    ASSERT_TRUE(std::filesystem::exists(VstIndexPath()));
    EXPECT_EQ(testsupport::ParseJson(testsupport::ReadFile(VstIndexPath()))["files"].size(), catalog.files().size());
    const int catalogued = catalog.entryCount();

    // Stored like folders the user adds.
    testsupport::TempDir dir("ulvo-plugin-folders");
    const std::string statePath = (dir / "state.json").string();
    ASSERT_TRUE(SaveAppState(player, ui, statePath));
    EXPECT_EQ(testsupport::ParseJson(testsupport::ReadFile(statePath))["vstScanFolders"], json(defaults));

    // "Skenovat" in the settings: the stored folders, scanned again.
    catalog.setScanFolders(ui.vstScanFolders);
    catalog.startScan(false);
    WaitForScan();
    EXPECT_EQ(catalog.entryCount(), catalogued);

    const std::string compressor = "/usr/lib/vst/ZamComp-vst.so";
    ReadPlaylistJson(player, json{{"name", "Show"}, {"vstPlugins", json::array({{{"path", compressor}}})}}, true);
    std::filesystem::create_directories(dir / "own");
    const std::string own = (dir / "own").string();
    std::vector<std::string> withOwn = defaults;
    withOwn.push_back(own);
    for (const std::vector<std::string>& stored : {withOwn, std::vector<std::string>{own}}) {
        SCOPED_TRACE(stored.size());
        StopPluginServices();
        ui.vstScanFolders = stored;
        ASSERT_TRUE(SaveAppState(player, ui, statePath));
        Player next;
        AppUiState nextUi;
        LoadStateIntoApp(next, nextUi, statePath);
        StartPluginCatalog(nextUi.vstScanFolders);
        EXPECT_EQ(nextUi.vstScanFolders, stored) << "a list the user keeps stays as it is";
        EXPECT_EQ(catalog.scanFolders(), stored);
        ASSERT_EQ(next.playlists.size(), 1u);
        vst::PluginChain& chain = next.playlists[0]->engine.plugins();
        ASSERT_TRUE(testsupport::WaitFor([&] {
            next.servicePluginLoads();
            return PendingPluginLoads(next) == 0;
        }));
        EXPECT_TRUE(chain.missingRequests().empty());
        ASSERT_EQ(chain.slots().size(), 1u);
        ASSERT_NE(chain.slots()[0].plugin, nullptr);
        EXPECT_EQ(chain.slots()[0].plugin->path(), compressor);
    }
}

TEST_F(PluginServices, SavedChainsLoadOnePluginPerFrameAndOnlyFromThePluginFolders) {
    vst::PluginCatalog::instance().setScanFolders({"/usr/lib/vst3"});
    Player player;
    const std::string gainPlugin = std::string(ULVO_TEST_VST_DIR) + "/test_gain.so";
    const json saved = {{"name", "A"},
                        {"vstPlugins", json::array({{{"path", "/usr/lib/vst3/ZamEQ2.vst3"}, {"bypass", true}},
                                                    {{"path", gainPlugin}},
                                                    {{"path", "/usr/lib/vst3/ZamVerb.vst3"}}})}};
    Playlist* a = ReadPlaylistJson(player, saved, true);
    ReadPlaylistJson(player, testsupport::ParseJson(R"({"name": "B", "vstPlugins": [{"path": "/usr/lib/vst3/ZamTube.vst3"}]})"),
                     true);
    vst::PluginChain rack;
    rack.configure(48000.0, 2, 512);
    rack.enqueue({"/usr/lib/vst3/ZamDelay.vst3", "", false, {}});
    vst::PluginChain* extra[] = {nullptr, &rack};

    auto loaded = [&] {
        std::vector<size_t> n;
        for (auto& p : player.playlists)
            n.push_back(p->engine.plugins().slots().size());
        n.push_back(rack.slots().size());
        return n;
    };
    // Frame by frame: a load starts in one frame and joins its chain in the next, one at a time, playlists first.
    // The title counts the playlists' loads still waiting or running.
    EXPECT_EQ(PendingPluginLoads(player), 4);
    const std::vector<std::vector<size_t>> frames = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1}};
    const int pending[] = {4, 3, 2, 1, 0, 0};
    for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_TRUE(player.servicePluginLoads(extra, 2)) << "frame " << f;
        EXPECT_EQ(loaded(), frames[f]) << "frame " << f;
        EXPECT_EQ(PendingPluginLoads(player), pending[f]) << "frame " << f;
    }
    EXPECT_FALSE(player.servicePluginLoads(extra, 2));
    EXPECT_TRUE(a->engine.plugins().slots()[0].bypass);
    // The gain plug-in lies outside the plug-in folders (and the system's): kept, not loaded, and saved again.
    ASSERT_EQ(a->engine.plugins().missingRequests().size(), 1u);
    const json written = WritePlaylistJson(player, *a, true)["vstPlugins"];
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2]["path"], gainPlugin);

    // Adding its folder loads it in the following frames.
    ApplyPluginFolders(player, {"/usr/lib/vst3", ULVO_TEST_VST_DIR}, false);
    EXPECT_TRUE(player.servicePluginLoads());
    EXPECT_TRUE(player.servicePluginLoads());
    EXPECT_EQ(a->engine.plugins().slots().size(), 3u);
    EXPECT_EQ(a->engine.plugins().slots()[2].plugin->path(), gainPlugin);
}

namespace {

// The saved state of the test gain plug-in: its two parameters; the signal is multiplied by 2 x gain.
std::vector<uint8_t> GainPluginState(float gain) {
    std::vector<uint8_t> blob = {'P', 'R', 'M', 'S'};
    for (float v : {gain, 0.5f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b)
            blob.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
    return blob;
}

} // namespace

TEST_F(PluginServices, MixRackPluginsLoadThroughTheFrameServiceAndChangeTheRackOutput) {
    const std::string gainPlugin = std::string(ULVO_TEST_VST_DIR) + "/test_gain.so";
    ASSERT_TRUE(std::filesystem::exists(gainPlugin));
    vst::PluginCatalog::instance().setScanFolders({ULVO_TEST_VST_DIR});
    constexpr int kBlock = 256;
    audio::AudioMix mix;
    mix.configure(48000.0, kBlock);
    Player player;
    player.mix = &mix;

    // Strip 2 plays into Master through a rack at half level; strip 5 into A, whose bus rack plays at 1.5 times.
    mixtest::ConstSource toMaster(0.4f, -0.2f), toA(0.25f, 0.5f);
    mix.setStripSource(2, &toMaster);
    mix.setStripSource(5, &toA);
    mix.setStripBus(5, 0, false);
    mix.setStripBus(5, 1, true);
    mix.stripRackOrCreate(2)->plugins.enqueue({gainPlugin, "", false, GainPluginState(0.25f)});
    mix.busRackOrCreate(1)->plugins.enqueue({gainPlugin, "", false, GainPluginState(0.75f)});
    // A rack without plug-ins on another strip is gathered too and changes nothing.
    mix.stripRackOrCreate(7);

    auto busFrame = [&](int bus) {
        mix.render(kBlock);
        std::vector<float> out(2 * kBlock, 0.0f);
        mix.copyBus(bus, out.data(), kBlock);
        return std::make_pair(out[2 * kBlock - 2], out[2 * kBlock - 1]);
    };
    EXPECT_EQ(busFrame(0), std::make_pair(0.4f, -0.2f));
    EXPECT_EQ(busFrame(1), std::make_pair(0.25f, 0.5f));

    // Two loads, each started in one frame and handed over in the next (where the following one starts).
    for (int f = 0; f < 3; ++f)
        EXPECT_TRUE(player.servicePluginLoads()) << "frame " << f;
    EXPECT_FALSE(player.servicePluginLoads());
    ASSERT_EQ(mix.stripRack(2)->plugins.slots().size(), 1u);
    ASSERT_EQ(mix.busRack(1)->plugins.slots().size(), 1u);

    const auto master = busFrame(0);
    EXPECT_FLOAT_EQ(master.first, 0.2f);
    EXPECT_FLOAT_EQ(master.second, -0.1f);
    const auto a = busFrame(1);
    EXPECT_FLOAT_EQ(a.first, 0.375f);
    EXPECT_FLOAT_EQ(a.second, 0.75f);
}
