#pragma once

// The track table drawn frame by frame in a headless ImGui context, with
// synthetic mouse and keyboard input mapped the way the input layer maps it
// (key indices are SDL scancodes).

#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "platform/key_codes.h"
#include "support/headless_imgui.h"
#include "ui/main/track_drag_drop.h"
#include "ui/main/track_table.h"
#include "ui/state/app_ui_state.h"

#include <functional>
#include <imgui.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class TrackTableHarness {
public:
    TrackTableHarness() {
        ImGuiIO& io = ImGui::GetIO();
        const struct {
            ImGuiKey imgui;
            int stored;
        } keys[] = {{ImGuiKey_Enter, platform::key::Enter},
                    {ImGuiKey_KeyPadEnter, platform::key::KeypadEnter},
                    {ImGuiKey_Escape, platform::key::Escape},
                    {ImGuiKey_UpArrow, platform::key::UpArrow},
                    {ImGuiKey_DownArrow, platform::key::DownArrow},
                    {ImGuiKey_LeftArrow, platform::key::LeftArrow},
                    {ImGuiKey_RightArrow, platform::key::RightArrow},
                    {ImGuiKey_Tab, platform::key::Tab},
                    {ImGuiKey_Backspace, platform::key::Backspace},
                    {ImGuiKey_Delete, platform::key::Delete},
                    {ImGuiKey_A, platform::key::A},
                    {ImGuiKey_C, platform::key::C}};
        for (const auto& k : keys)
            io.KeyMap[k.imgui] = platform::key::ToSdlScancode(k.stored);
        ui::GetTrackDropGeometry() = ui::TrackDropGeometry();
    }

    Playlist& addPlaylist(const std::string& name) {
        player.playlists.push_back(std::make_unique<Playlist>(name));
        return *player.playlists.back();
    }

    // Tracks named by titles; paths /m/<title>.<ext>.
    static void fill(Playlist& pl, std::initializer_list<const char*> titles, const char* ext = "mp3") {
        for (const char* title : titles) {
            PlaylistTrack t;
            t.title = title;
            t.path = std::string("/m/") + title + "." + ext;
            pl.appendTrack(t);
        }
    }

    // One frame: a full-size host window with the table of pl (and whatever
    // before() draws above it, such as a tab bar).
    void frame(Playlist& pl, const std::function<void()>& before = nullptr) {
        imgui.frame([&] {
            ImGuiViewport* vp = ImGui::GetMainViewport();
            ImGui::SetNextWindowPos(vp->Pos);
            ImGui::SetNextWindowSize(vp->Size);
            ImGui::Begin("host", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
            if (before) before();
            ui::DrawTracksPane(pl, &drop, ui, player);
            ImGui::End();
        });
    }
    void frames(Playlist& pl, int n) {
        for (int i = 0; i < n; ++i)
            frame(pl);
    }

    // The vertical centre of the drawn row showing track index row (-1 when not drawn).
    float rowY(int row) const {
        const ui::TrackDropGeometry& g = ui::GetTrackDropGeometry();
        for (size_t k = 0; k < g.rowIndices.size(); ++k)
            if (g.rowIndices[k] == row) return g.rowCentres[k];
        return -1.0f;
    }
    std::vector<int> drawnRows() const { return ui::GetTrackDropGeometry().rowIndices; }
    float rowX() const {
        const ui::TrackDropGeometry& g = ui::GetTrackDropGeometry();
        return (g.tableLeft + g.tableRight) * 0.5f;
    }

    // A left click (press and release) on the row with the given modifiers.
    void click(Playlist& pl, int row, bool shift = false, bool ctrl = false, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(rowX(), rowY(row));
        io.KeyShift = shift;
        io.KeyCtrl = ctrl;
        io.MouseDown[button] = true;
        frame(pl);
        io.MouseDown[button] = false;
        frame(pl);
        io.KeyShift = io.KeyCtrl = false;
    }

    // Presses a stored key for one frame with modifiers, then releases it.
    void key(Playlist& pl, int storedKey, bool ctrl = false, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        const int index = platform::key::ToSdlScancode(storedKey);
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeysDown[index] = true;
        frame(pl);
        io.KeysDown[index] = false;
        io.KeyCtrl = io.KeyShift = false;
        frame(pl);
    }

    HeadlessImGui imgui{1100, 700};
    Player player;
    AppUiState ui;
    platform::PendingFileDrop drop;
};

} // namespace testsupport
