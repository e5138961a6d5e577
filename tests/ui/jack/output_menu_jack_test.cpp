// The playlist tab menu's output submenu with the driver services the program installs, against a JACK dummy server:
// a user routes a playlist to the server's channels 3 and 4, the sound arrives there and nowhere else, and the route
// is what the state document saves. A server started while the menu is open is offered without reopening it.

#include "app/audio_services.h"
#include "app/state_io.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/engine/player.h"
#include "support/headless_imgui.h"
#include "support/imgui_reach.h"
#include "support/parse_json.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/lang/translate.h"
#include "ui/main/output_drivers.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/main/playlist_tabs.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings;

class OutputMenuJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new jacktest::JackServer("menu");
        ASSERT_TRUE(server_->start()) << "jackd did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    OutputMenuJack() {
        // The default device, where every playlist starts, writes to a file.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        unsetenv("SDL_DISKAUDIODELAY");
        setenv("SDL_DISKAUDIOFILE", (dir_ / "default.raw").string().c_str(), 1);
        player_ = std::make_unique<Player>();
        InstallOutputDriverServices();
        playlist_ = player_->createPlaylist("Sál", false);
        playlist_->parallel = true;
        playlist_->addFile(enginetest::MakeDc(dir_, "half.wav", 30.0, 0.5));
        ui_.selected = 0;
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        frames(2);
    }
    ~OutputMenuJack() override {
        ui::GetOutputDriverServices() = {};
        player_.reset();
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // One pass of the program: the tab bar along the top, the popup content (while there is one) in a window of its
    // own below it, then the player's tick.
    void frame() {
        gui_.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 200));
            ImGui::Begin("host", nullptr, kFixed);
            ui::DrawPlaylistTabs(*player_, ui_);
            ImGui::End();
            if (ui_.popupRequest) {
                popup_ = std::move(ui_.popupRequest);
                ui_.popupRequest = nullptr;
            }
            if (popup_) {
                ImGui::SetNextWindowPos(ImVec2(0, 260));
                ImGui::SetNextWindowSize(ImVec2(420, 520));
                ImGui::Begin("popup", nullptr, kFixed);
                popup_();
                ImGui::End();
            }
        });
        if (ui_.popupCloseRequested) {
            ui_.popupCloseRequested = false;
            popup_ = nullptr;
        }
        player_->tick(1000.0);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            frame();
    }
    void rightClickTab() {
        const auto& tabs = ui::LastPlaylistTabsLayout().tabs;
        ASSERT_FALSE(tabs.empty());
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((tabs[0].min.x + tabs[0].max.x) / 2, (tabs[0].min.y + tabs[0].max.y) / 2);
        frame();
        io.MouseDown[1] = true;
        frame();
        io.MouseDown[1] = false;
        frame();
        ASSERT_TRUE(popup_) << "the tab menu did not open";
    }
    // The full name of the child region `child` drawn inside the window `parent` this frame; empty when none is.
    static std::string ChildWindow(const char* parent, const char* child) {
        const std::string prefix = std::string(parent) + "/" + child + "_";
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->WasActive && std::string(w->Name).rfind(prefix, 0) == 0) return w->Name;
        return {};
    }
    // Index of the driver in the list the menu shows.
    int driverRow(const std::string& name) {
        const std::vector<ui::OutputDriverEntry> drivers = ui::ListOutputDrivers(*player_);
        for (size_t i = 0; i < drivers.size(); ++i)
            if (drivers[i].name == name) return static_cast<int>(i);
        return -1;
    }
    bool reach(const std::string& window, const std::string& label, const std::vector<testsupport::IdScope>& scopes) {
        return testsupport::ReachItem([this] { frame(); }, window.c_str(), label, true, scopes);
    }
    // Opens the tab menu's output submenu and waits until it lists the driver; false when it never does.
    bool openOutputMenuWith(const std::string& driver) {
        rightClickTab();
        if (!testsupport::ReachItem([this] { frame(); }, "popup", ui::Translate("Výstupní zařízení"), false))
            return false;
        return testsupport::WaitFor(
            [&] {
                frame();
                return driverRow(driver) >= 0 && !ChildWindow("##Menu_00", "##outputDeviceList").empty();
            },
            10000);
    }

    static jacktest::JackServer* server_;
    testsupport::TempDir dir_{"ulvo-output-menu"};
    testsupport::HeadlessImGui gui_{1100, 800};
    std::unique_ptr<Player> player_;
    Playlist* playlist_ = nullptr;
    AppUiState ui_;
    std::function<void()> popup_;
};
jacktest::JackServer* OutputMenuJack::server_ = nullptr;

TEST_F(OutputMenuJack, ChannelsThreeAndFourCarryThePlaylist) {
    const std::string server = server_->name();
    ASSERT_TRUE(openOutputMenuWith(server));

    // The server's row leads to its channels; the count comes from the watch on a later frame.
    const std::string list = ChildWindow("##Menu_00", "##outputDeviceList");
    ASSERT_TRUE(reach(list, ui::DriverMenuRow(server, 0, "", 0, false), {driverRow(server)}));
    // A server too busy to let the count's client in is asked again a moment later.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            frame();
            return ui::OutputDriverChannels(*player_, server) > 0 &&
                   !ChildWindow("##Menu_00", "##asioChannelList").empty();
        },
        20000));
    const std::string channels = ChildWindow("##Menu_00", "##asioChannelList");
    ASSERT_TRUE(reach(channels, "Out 3 / Out 4", {}));
    EXPECT_FALSE(popup_) << "choosing a pair closes the menu";
    EXPECT_EQ(ui_.outputSwitchPlaylist, 0);
    EXPECT_EQ(ui_.outputSwitchLabel, "JACK: " + server + " (Out 3+)");
    EXPECT_EQ(playlist_->output.kind, 0); // nothing changes before the answer

    // The confirmation routes the playlist.
    ASSERT_TRUE(reach(ui::Translate("Přepnout výstupní zařízení?"), ui::Translate("Ano, přepnout"), {}));
    frames(2);
    EXPECT_EQ(ui_.outputSwitchPlaylist, -1);
    ASSERT_EQ(playlist_->output.kind, 2);
    EXPECT_EQ(playlist_->output.asioDriver, server);
    EXPECT_EQ(playlist_->output.startChannel, 2);
    EXPECT_FALSE(playlist_->output.mono);
    ASSERT_NE(playlist_->asioBus, nullptr);
    EXPECT_FALSE(playlist_->outputFallback);

    // What plays arrives on the server's channels 3 and 4 only.
    // The listening client is asked again while a busy server does not let it in.
    std::unique_ptr<jacktest::Recorder> listener;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            listener = std::make_unique<jacktest::Recorder>();
            return listener->open(server);
        },
        20000));
    ASSERT_TRUE(listener->listenTo(playlist_->asioBus->clientName()));
    playlist_->playTrack(0, false, true);
    ASSERT_TRUE(playlist_->playing);
    const float expected[8] = {0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            player_->tick(1000.0);
            for (int i = 0; i < 8; ++i)
                if (listener->last(i) != expected[i]) return false;
            return true;
        },
        20000))
        << listener->last(0) << " " << listener->last(2) << " " << listener->last(3) << " " << listener->last(4);

    // The state document keeps the route.
    const std::string path = (dir_ / "state.json").string();
    ASSERT_TRUE(SaveAppState(*player_, ui_, path));
    const nlohmann::json doc = testsupport::ParseJson(testsupport::ReadFile(path));
    const nlohmann::json& output = doc["playlists"][0]["output"];
    EXPECT_EQ(output["kind"], "asio");
    EXPECT_EQ(output["name"], server);
    EXPECT_EQ(output["startChannel"], 2);
    EXPECT_EQ(output["mono"], false);
    playlist_->stop();
}

TEST_F(OutputMenuJack, AServerStartedWhileTheMenuIsOpenIsOffered) {
    ASSERT_TRUE(openOutputMenuWith(server_->name()));
    jacktest::JackServer late("late", 2);
    EXPECT_LT(driverRow(late.name()), 0);
    ASSERT_TRUE(late.start());
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            frame();
            return driverRow(late.name()) >= 0;
        },
        20000));
    ASSERT_TRUE(popup_);
    const std::string list = ChildWindow("##Menu_00", "##outputDeviceList");
    ASSERT_TRUE(reach(list, ui::DriverMenuRow(late.name(), 0, "", 0, false), {driverRow(late.name())}));
    // Its channels, once counted: a pair for each channel but the last, and every channel alone.
    // A server too busy to let the count's client in is asked again a moment later.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            frame();
            return ui::OutputDriverChannels(*player_, late.name()) > 0 &&
                   !ChildWindow("##Menu_00", "##asioChannelList").empty();
        },
        20000));
    const std::string channels = ChildWindow("##Menu_00", "##asioChannelList");
    EXPECT_TRUE(reach(channels, "Out 7 / Out 8", {}));
    EXPECT_EQ(ui_.outputSwitchAsioDriver, late.name());
    EXPECT_EQ(ui_.outputSwitchAsioChannel, 6);
    // Escape answers the confirmation with "no".
    ImGui::GetIO().KeysDown[testsupport::HeadlessImGui::kEscape] = true;
    frame();
    ImGui::GetIO().KeysDown[testsupport::HeadlessImGui::kEscape] = false;
    frames(2);
    EXPECT_EQ(ui_.outputSwitchPlaylist, -1);
    EXPECT_EQ(playlist_->output.kind, 0);

    // Ended, it leaves the list of a menu opened again.
    late.stop();
    ASSERT_TRUE(openOutputMenuWith(server_->name()));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            frame();
            return driverRow(late.name()) < 0;
        },
        20000));
}

} // namespace
