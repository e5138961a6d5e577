#pragma once

#include "audio/engine/player.h"
#include "platform/files.h"
#include "state/state_document.h"
#include "support/parse_json.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

struct AppUiState;

namespace statetest {

// Every stored setting of the interface state set away from its default, to a
// value each reader keeps (state_round_trip_test.cpp).
void FillFixture(AppUiState& ui);
// Two playlists: one with every kind of route setting, play mode and track,
// one routed to a multichannel driver.
void FillPlaylists(Player& player);

// A player on SDL's dummy audio driver, with two playback devices listed by
// hand so that routes by device name can be tested without hardware.
inline std::unique_ptr<Player> MakePlayer() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto player = std::make_unique<Player>();
    player->outputDevices.clear();
    for (const char* name : {"Reproduktory", "Sluchatka USB"}) {
        OutputDeviceInfo d;
        d.name = name;
        std::string id = std::string("id:") + name;
        std::copy(id.begin(), id.end(), d.id.begin());
        player->outputDevices.push_back(d);
    }
    return player;
}

// Loads `document` (a JSON text) from a file into the targets.
inline unsigned LoadText(Player& player, const std::string& document, const StateLoadTargets& targets,
                         StateFileStatus* status = nullptr) {
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    testsupport::WriteFile(path, document);
    return LoadState(player, path, targets, status);
}

// Saves and parses the written document.
inline nlohmann::json SaveAndParse(const Player& player, const StateSnapshot& snapshot, std::string* text = nullptr) {
    testsupport::TempDir dir("ulvo-state");
    const std::string path = (dir / "state.json").string();
    if (!SaveState(player, path, snapshot)) return nullptr;
    std::string written = testsupport::ReadFile(path);
    if (text) *text = written;
    return testsupport::ParseJson(written);
}

} // namespace statetest
