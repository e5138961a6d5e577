// The sampler's output choice and the default output of new playlists offer the drivers the output services give, and
// a list that opens asks for a fresh look. The sampler's list offers each driver's channel pairs and single channels
// (nothing to choose while a count is still being found out) and a chosen pair or channel becomes the route; the
// default output's list names the drivers only, its start channel and mono are set below it.

#include "audio/sampler/sampler.h"
#include "player_fixture.h"
#include "support/headless_imgui.h"
#include "support/imgui_reach.h"
#include "ui/main/output_drivers.h"
#include "ui/main/sampler_strip.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_window.h"

#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>

namespace {

// Stand-in services: one driver "Pult" whose four outputs are known once `counted` is set.
struct StandInDrivers {
    bool counted = false;
    int refreshes = 0;
    StandInDrivers() {
        ui::OutputDriverServices& s = ui::GetOutputDriverServices();
        s.listDrivers = [](Player&) { return std::vector<ui::OutputDriverEntry>{{"Pult", {}}}; };
        s.outputChannels = [this](Player&, const std::string& driver) {
            if (driver != "Pult") return 0;
            return counted ? 4 : ui::kDriverChannelsPending;
        };
        s.refreshDrivers = [this](Player&) { ++refreshes; };
    }
    ~StandInDrivers() { ui::GetOutputDriverServices() = {}; }
};

class OutputDriverLists : public ::testing::Test, public uitest::PlayerFixture {
protected:
    OutputDriverLists() : uitest::PlayerFixture(1, 1, 1.0) { ui::ResetSettingsWindowState(); }
};

TEST_F(OutputDriverLists, SamplerAndDefaultOutputOfferTheDriversChannels) {
    audio::Sampler sampler;
    // Each list: how it is drawn, the window its driver rows are in (found after the list opened), the id scope the
    // driver's rows sit in, and the route the choice made.
    struct Case {
        const char* name;
        std::function<void()> draw;
        std::function<bool(const std::function<void()>& frame)> open;
        std::function<std::string()> window;
        int scope;
        std::function<OutputSelection()> route;
        bool channels; // the list offers the driver's pairs and single channels
    };
    auto childOf = [](const std::string& parent, const std::string& child) {
        const std::string prefix = parent + "/" + child + "_";
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->WasActive && std::string(w->Name).rfind(prefix, 0) == 0) return std::string(w->Name);
        return std::string();
    };
    const Case cases[] = {
        {"sampler", [&] { ui::DrawSamplerOutputChoice(sampler, *player, ui); },
         [](const std::function<void()>& frame) {
             frame();
             return true;
         },
         [&] { return childOf("##host", "samp_out"); }, 10000, [&] { return sampler.output(); }, true},
        {"default output", [&] { ui::settings::DrawPlaybackSection(*player, ui); },
         [](const std::function<void()>& frame) {
             return testsupport::ReachItem(frame, "##host", "##defaultOutputCombo", true);
         },
         [] { return std::string("##Combo_00"); }, 1000, [&] { return ui.defaultOutput; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInDrivers drivers;
        testsupport::HeadlessImGui gui(1000, 3600);
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        auto frame = [&] {
            gui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
                c.draw();
                ImGui::End();
            });
        };
        ASSERT_TRUE(c.open(frame));
        frame();
        EXPECT_GE(drivers.refreshes, 1) << "an opened list asks for a fresh look";
        const std::string window = c.window();
        ASSERT_FALSE(window.empty());

        // Counting: no channel to choose yet.
        EXPECT_FALSE(testsupport::ReachItem(frame, window.c_str(), "   Out 3 / Out 4##pair3", false, {c.scope}));
        drivers.counted = true;
        if (!c.channels) {
            EXPECT_FALSE(testsupport::ReachItem(frame, window.c_str(), "   Out 3 / Out 4##pair3", false, {c.scope}));
            EXPECT_FALSE(testsupport::ReachItem(frame, window.c_str(), "   Out 4 (mono)##mono4", false, {c.scope}));
            ASSERT_TRUE(testsupport::ReachItem(frame, window.c_str(), "Pult", true, {c.scope}));
            const OutputSelection route = c.route();
            EXPECT_EQ(route.kind, 2);
            EXPECT_EQ(route.asioDriver, "Pult");
            EXPECT_EQ(route.startChannel, 0);
            EXPECT_FALSE(route.mono);
            ui = AppUiState();
            continue;
        }
        ASSERT_TRUE(testsupport::ReachItem(frame, window.c_str(), "   Out 3 / Out 4##pair3", true, {c.scope}));
        OutputSelection route = c.route();
        EXPECT_EQ(route.kind, 2);
        EXPECT_EQ(route.asioDriver, "Pult");
        EXPECT_EQ(route.startChannel, 2);
        EXPECT_FALSE(route.mono);

        // Four outputs: three pairs, four single channels.
        // A combo closes with the choice: it is opened again.
        frame();
        frame();
        const ImGuiWindow* list = ImGui::FindWindowByName(window.c_str());
        if (list == nullptr || !list->WasActive) {
            ASSERT_TRUE(c.open(frame));
        }
        EXPECT_FALSE(testsupport::ReachItem(frame, window.c_str(), "   Out 4 / Out 5##pair4", false, {c.scope}));
        ASSERT_TRUE(testsupport::ReachItem(frame, window.c_str(), "   Out 4 (mono)##mono4", true, {c.scope}));
        route = c.route();
        EXPECT_EQ(route.startChannel, 3);
        EXPECT_TRUE(route.mono);
        ui = AppUiState();
    }
}

} // namespace
