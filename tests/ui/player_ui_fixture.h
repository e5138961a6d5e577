#pragma once

// A player whose playlists are pulled without a sound device, holding real
// WAV files made by sox at test time, drawn in a headless ImGui context with
// one host window covering the display; mouse helpers press and release over
// a point across frames as a user would.

#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "player_fixture.h"
#include "support/headless_imgui.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// A 12-second constant-value stereo file, made once per test program.
inline const std::string& TwelveSecondTrack() {
    static testsupport::TempDir dir("ulvo-ui-media");
    static const std::string path = enginetest::MakeDc(dir, "track.wav", 12.0, 0.25);
    return path;
}

class PlayerUi {
public:
    explicit PlayerUi(float width = 1100, float height = 700) : imgui(width, height), size_(width, height) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        player = std::make_unique<Player>();
        ui::SetLanguage(0);
    }
    ~PlayerUi() { player.reset(); }

    // A playlist with `tracks` copies of the test file, pulled without a device.
    Playlist& addPlaylist(const std::string& name, int tracks = 2, bool parallel = false) {
        Playlist& p = AddPulledPlaylist(*player, name);
        for (int i = 0; i < tracks; ++i) {
            p.addFile(TwelveSecondTrack());
            p.tracks.back().title = name + " " + std::to_string(i + 1);
        }
        p.parallel = parallel;
        return p;
    }

    // One pass of the program: each engine delivers a block, then the tick.
    void pump() { PumpPlayer(*player); }

    // One frame with body drawn inside the host window.
    void frame(const std::function<void()>& body) {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size_);
            ImGui::Begin("##host", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
            body();
            ImGui::End();
        });
    }

    // Moves to at, presses and releases the button, one frame each.
    void click(ImVec2 at, const std::function<void()>& body, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(body);
        io.MouseDown[button] = true;
        frame(body);
        io.MouseDown[button] = false;
        frame(body);
    }

    static ImVec2 Centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }

    testsupport::HeadlessImGui imgui;
    std::unique_ptr<Player> player;
    AppUiState state;

private:
    ImVec2 size_;
};

} // namespace uitest
