// Routes whose JACK server or disk device is absent when the program starts: the playlists, the sampler and the
// default output for new playlists keep naming them in memory and through every autosave while the default device
// plays, and take them back by themselves once the server runs and the device appears.

#include "support/parse_json.h"
#include "ui/state/app_ui_state.h"
#include "app/state_io.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/engine/player.h"
#include "audio/sampler/sampler.h"
#include "audio/sampler/sampler_records.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

size_t CountValue(const std::string& file, float value) {
    const std::string bytes = testsupport::ReadFile(file);
    size_t n = 0;
    for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
        float v;
        std::memcpy(&v, bytes.data() + i, sizeof v);
        n += v == value;
    }
    return n;
}

// What the autosave wrote about each route.
struct SavedRoutes {
    std::string driver, device, defaultDevice, samplerKind, samplerName;
};
SavedRoutes Autosave(Player& player, AppUiState& ui, const std::string& path) {
    EXPECT_TRUE(SaveAppState(player, ui, path));
    const json doc = testsupport::ParseJson(testsupport::ReadFile(path));
    SavedRoutes r;
    r.driver = doc["playlists"][0]["output"]["name"].get<std::string>();
    r.device = doc["playlists"][1]["device"].get<std::string>();
    r.defaultDevice = doc["defaultOutput"]["wasapiDevice"].get<std::string>();
    r.samplerKind = doc["sampler"]["outputKind"].get<std::string>();
    r.samplerName = doc["sampler"]["outputName"].get<std::string>();
    return r;
}

TEST(KeptRoutes, AbsentAtStartKeptThroughAutosaveAndLiveAgainWhenPresent) {
    testsupport::TempDir dir("ulvo-kept-routes");
    const std::string dc = enginetest::MakeDc(dir, "dc.wav", 60.0, 0.5);
    const std::string laterDevice = (dir / "pult" / "out.raw").string(); // its folder appears later
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY");
    setenv("SDL_DISKAUDIOFILE", (dir / "default.raw").string().c_str(), 1);
    jacktest::JackServer server("kept"); // not running yet

    // The document of an earlier run, when both were there.
    const std::string path = (dir / "state.json").string();
    const json earlier = {
        {"version", 1},
        {"selected", 0},
        {"defaultOutput",
         {{"kind", "wasapi"}, {"wasapiDevice", laterDevice}, {"asioDriver", ""}, {"asioChannel", 0}, {"asioMono", false}}},
        {"sampler",
         {{"outputKind", "asio"}, {"outputName", server.name()}, {"outputStartChannel", 4}, {"outputMono", false}}},
        {"playlists", json::array({
                          {{"name", "Sal"},
                           {"device", ""},
                           {"output", {{"kind", "asio"}, {"name", server.name()}, {"startChannel", 2}, {"mono", false}}},
                           {"parallel", true},
                           {"tracks", json::array({dc})}},
                          {{"name", "Foyer"},
                           {"device", laterDevice},
                           {"output", {{"kind", "wasapi"}, {"name", laterDevice}}},
                           {"parallel", true},
                           {"tracks", json::array({dc})}},
                      })},
    };
    testsupport::WriteFile(path, earlier.dump(2));

    // Start-up: the state is read and the deferred routes applied; both fall back to the default device.
    auto player = std::make_unique<Player>();
    ASSERT_TRUE(player->isAudioReady());
    AppUiState ui;
    ASSERT_EQ(LoadStateIntoApp(*player, ui, path), 2);
    while (player->applyPendingOutput()) {
    }
    Playlist& hall = *player->playlist(0);
    Playlist& foyer = *player->playlist(1);
    EXPECT_EQ(hall.output.kind, 2);
    EXPECT_EQ(hall.output.asioDriver, server.name());
    EXPECT_EQ(hall.output.startChannel, 2);
    EXPECT_TRUE(hall.outputFallback);
    EXPECT_EQ(foyer.output.kind, 1);
    EXPECT_EQ(player->deviceNameOf(foyer.output), laterDevice);
    EXPECT_TRUE(foyer.outputFallback);
    EXPECT_EQ(ui.defaultOutput.kind, 1);
    EXPECT_EQ(ui.defaultOutput.deviceName, laterDevice);
    auto samplerOwner = std::make_unique<audio::Sampler>();
    audio::Sampler& sampler = *samplerOwner;
    // A sampler without files would not open its output yet.
    ASSERT_FALSE(ui.samplerSettings.banks.empty());
    ui.samplerSettings.banks[static_cast<size_t>(ui.samplerSettings.activeBank)].pads[0].path = dc;
    sampler.applySettings(*player, ui.samplerSettings);
    EXPECT_EQ(sampler.output().kind, 2);
    EXPECT_TRUE(sampler.outputFallback());

    // Meanwhile the default device plays.
    hall.playTrack(0, false, true);
    foyer.playTrack(0, false, true);
    ASSERT_TRUE(hall.isPlaying() && foyer.isPlaying());
    EXPECT_TRUE(hall.engine.hasDevice());
    EXPECT_TRUE(foyer.engine.hasDevice());

    // Autosaves while they are absent write the routes as the user chose them.
    ui.samplerSettings = SamplerSettings(sampler, *player, true, true);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 20; ++i)
            player->tick(1000.0);
        const SavedRoutes saved = Autosave(*player, ui, path);
        EXPECT_EQ(saved.driver, server.name()) << pass;
        EXPECT_EQ(saved.device, laterDevice) << pass;
        EXPECT_EQ(saved.defaultDevice, laterDevice) << pass;
        EXPECT_EQ(saved.samplerKind, "asio") << pass;
        EXPECT_EQ(saved.samplerName, server.name()) << pass;
    }

    // The server starts and the device appears: every route is live again without a restart.
    ASSERT_TRUE(server.start()) << "jackd did not start";
    std::filesystem::create_directory(dir / "pult");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            player->tick(1000.0);
            sampler.reconnectOutput(*player);
            return !hall.outputFallback && !foyer.outputFallback && !sampler.outputFallback();
        },
        20000));
    ASSERT_NE(hall.asioBus, nullptr);
    EXPECT_TRUE(hall.isPlaying());
    jacktest::Recorder listener;
    ASSERT_TRUE(listener.open(server.name()));
    ASSERT_TRUE(listener.listenTo(hall.asioBus->clientName()));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            player->tick(1000.0);
            return listener.last(2) == 0.5f && listener.last(3) == 0.5f;
        },
        10000));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            player->tick(1000.0);
            return CountValue(laterDevice, 0.5f) > 4800;
        },
        10000));

    // Only the user's own choice replaces a stored route.
    EXPECT_TRUE(player->setPlaylistOutput(&foyer, OutputSelection{}, false));
    EXPECT_FALSE(foyer.outputFallback);
    EXPECT_EQ(Autosave(*player, ui, path).device, "");
    samplerOwner.reset();
    player.reset();
    unsetenv("SDL_DISKAUDIOFILE");
}

} // namespace
