#pragma once

// A player with real playlists for the interface tests: each playlist's engine
// is pulled without a device and holds short WAV files made by sox, so the
// transport actions change real engine state. One frame of "audio" is pump().

#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "support/temp_dir.h"
#include "ui/state/app_ui_state.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// A new playlist at the end of the player, its engine pulled without a device.
inline Playlist& AddPulledPlaylist(Player& player, const std::string& name) {
    player.playlists.push_back(std::make_unique<Playlist>(name));
    Playlist& p = *player.playlists.back();
    EXPECT_TRUE(p.engine.openWithoutDevice(48000, 2));
    return p;
}

// One pass of the program: each engine delivers a block, then the tick.
inline void PumpPlayer(Player& player) {
    std::vector<float> buffer(1024 * 2);
    for (auto& p : player.playlists) {
        if (p->engine.deckLoaded()) p->engine.waitUntilDecoded(5000);
        p->engine.read(buffer.data(), 1024);
    }
    player.tick(1000.0);
}

class PlayerFixture {
public:
    // count playlists "P0".."Pn-1", each with `tracks` files of `seconds`.
    explicit PlayerFixture(int count = 3, int tracks = 5, double seconds = 8.0) : dir_("ulvo-ui") {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (int t = 0; t < tracks; ++t)
            files.push_back(enginetest::MakeDc(dir_, "t" + std::to_string(t) + ".wav", seconds, 0.5));
        reset(count);
    }

    // A new player with `count` fresh playlists of the same files, and a fresh
    // interface state with playlist 0 selected.
    void reset(int count = 3) {
        player.reset();
        player = std::make_unique<Player>();
        for (int i = 0; i < count; ++i)
            addPlaylist("P" + std::to_string(i));
        ui = AppUiState();
        ui.selected = 0;
    }

    Playlist& addPlaylist(const std::string& name) {
        Playlist& p = AddPulledPlaylist(*player, name);
        for (const std::string& f : files)
            p.addFile(f);
        return p;
    }

    Playlist& pl(int i) { return *player->playlists.at(static_cast<size_t>(i)); }

    // The audio side delivers one block to every playlist, then the per-frame tick runs.
    void pump() { PumpPlayer(*player); }

    // Starts playlist i on its first track and lets it play a block.
    void start(int i) {
        pl(i).playTrack(0, false, false);
        pump();
        ASSERT_TRUE(pl(i).isPlaying());
    }

    testsupport::TempDir dir_;
    std::vector<std::string> files;
    std::unique_ptr<Player> player;
    AppUiState ui;
};

} // namespace uitest
