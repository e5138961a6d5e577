#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "platform/system_info.h"
#include "support/headless_imgui.h"
#include "support/wait.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/palette.h"
#include "ui/style/style.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>
#include <thread>

namespace {

// The main window drawn frame by frame in a headless context, with a window
// object that has no OS window (as before the window exists).
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::ResetMainWindowParts();
        ui::GetMainWindowParts().isForeground = [this] { return foreground; };
        state.palette = ui::BuiltinThemes()[0].palette;
    }
    void TearDown() override {
        ui::ResetMainWindowParts();
        ui::SetLanguage(0);
    }
    const ui::MainWindowLayout& draw(int frames = 1) {
        for (int i = 0; i < frames; ++i)
            imgui.frame([&] { ui::DrawMainWindow(player, state, window); });
        return ui::LastMainWindowLayout();
    }
    // A skin reader that counts its calls and answers with the given boxes.
    void fakeSkin(ui::MainWindowSkin skin, bool readable = true) {
        ui::GetMainWindowParts().loadSkin = [this, skin, readable](const std::string&, ui::MainWindowSkin& out) {
            ++skinLoads;
            out = skin;
            return readable;
        };
    }

    testsupport::HeadlessImGui imgui{1100, 700};
    Player player;
    AppUiState state;
    platform::GuiWindow window;
    bool foreground = true;
    int skinLoads = 0;
};

// Docked: header, player child, handle and playlist child top to bottom; the
// player child stays within 90 pixels of either end; the height the window
// would need without the playlist area follows the player's content.
TEST_F(MainWindowTest, DockedLayout) {
    const ui::MainWindowLayout& layout = draw(3);
    EXPECT_TRUE(layout.docked);
    EXPECT_FALSE(layout.fullWindowSkin);
    EXPECT_LT(layout.headerMin.y, layout.playerMin.y);
    EXPECT_GT(layout.headerMax.y, layout.headerMin.y); // the top bar takes room
    EXPECT_LE(layout.headerMax.y, layout.playerMin.y);
    EXPECT_LT(layout.playerMax.y, layout.bottomMin.y);
    EXPECT_GE(layout.playerMax.y - layout.playerMin.y, 90.0f);
    EXPECT_GE(700.0f - layout.playerMax.y, 90.0f);
    EXPECT_NEAR(layout.bottomMax.y, 700.0f - ImGui::GetStyle().WindowPadding.y, 1.0f);
    // The player area needs less than the 90-pixel minimum here, so the
    // player-only height is below the docked child's bottom.
    EXPECT_GT(state.playerOnlyWindowHeight, layout.playerMin.y);
    EXPECT_LT(state.playerOnlyWindowHeight, layout.playerMax.y + ImGui::GetStyle().WindowPadding.y);
    EXPECT_EQ(layout.title.rfind("Ulvo v1.0.0", 0), 0u);
    // The palette inspector's pick overlay covers the docked window (its hand cursor shows).
    state.paletteInspectorOn = true;
    draw();
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

// Detached or hidden playlist area: the player child alone, as high as its
// content, and the player-only height is exactly what the window needs.
TEST_F(MainWindowTest, SoloLayoutWhenDetachedOrHidden) {
    struct Case {
        bool detached, visible;
    } cases[] = {{true, true}, {false, false}, {true, false}};
    // A button of the player pane, under the palette inspector's pick overlay.
    int pressed = 0;
    ImVec2 buttonCentre;
    ui::GetMainWindowParts().hasPlaylist = [](Player&, int) { return true; };
    ui::GetMainWindowParts().playerPane = [&](Player&, AppUiState&, int) {
        if (ImGui::Button("play", ImVec2(100, 30))) ++pressed;
        buttonCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                              (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
    };
    ImGuiIO& io = ImGui::GetIO();
    const auto click = [&] {
        io.MousePos = buttonCentre;
        draw(2);
        io.MouseDown[0] = true;
        draw();
        io.MouseDown[0] = false;
        draw();
    };
    for (const Case& c : cases) {
        state.playlistDetached = c.detached;
        state.playlistVisible = c.visible;
        state.paletteInspectorOn = true;
        state.inspectedPaletteKey = -1;
        pressed = 0;
        const ui::MainWindowLayout& layout = draw(3);
        EXPECT_FALSE(layout.docked);
        // The inspector picks the panel's colour; the click does not reach the button beneath.
        click();
        EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
        ASSERT_GE(state.inspectedPaletteKey, 0);
        EXPECT_STREQ(ui::PaletteKeys()[state.inspectedPaletteKey].key, "panelBg");
        EXPECT_EQ(pressed, 0);
        io.KeysDown[testsupport::HeadlessImGui::kEscape] = true;
        draw();
        io.KeysDown[testsupport::HeadlessImGui::kEscape] = false;
        EXPECT_FALSE(state.paletteInspectorOn);
        click();
        EXPECT_EQ(pressed, 1) << "the button takes clicks again";
        EXPECT_EQ(layout.bottomMax.y, 0.0f);
        const float childHeight = layout.playerMax.y - layout.playerMin.y;
        EXPECT_LT(childHeight, 90.0f); // follows its content, no docked minimum
        EXPECT_NEAR(state.playerOnlyWindowHeight, layout.playerMax.y + ImGui::GetStyle().WindowPadding.y, 1.0f);
    }
}

// Dragging the handle between the areas down by more than 18 pixels asks
// once for the detached window at the mouse; releasing resets the distance.
TEST_F(MainWindowTest, DraggingTheHandleRequestsDetachOnce) {
    const ui::MainWindowLayout& layout = draw(2);
    ImGuiIO& io = ImGui::GetIO();
    const float handleY = (layout.playerMax.y + layout.bottomMin.y) * 0.5f;
    io.MousePos = ImVec2(300, handleY);
    draw();
    io.MouseDown[0] = true;
    draw();
    for (float y : {handleY + 10, handleY + 18}) {
        io.MousePos = ImVec2(300, y);
        draw();
        EXPECT_FALSE(state.playlistDetachRequested) << "at " << y - handleY << " px";
    }
    io.MousePos = ImVec2(300, handleY + 25);
    draw();
    EXPECT_TRUE(state.playlistDetachRequested);
    EXPECT_TRUE(state.detachAtMouseRequest);
    // The window is to move as far as the hand did from the press, however late a frame noticed the tear.
    EXPECT_EQ(state.detachMouseScreenX, 300);
    EXPECT_EQ(state.detachMouseScreenY, static_cast<int>(handleY + 0.5f));
    EXPECT_GT(state.detachDragDistance, 18.0f);
    io.MouseDown[0] = false;
    draw();
    EXPECT_EQ(state.detachDragDistance, 0.0f);
}

TEST_F(MainWindowTest, InactiveOverlayOnlyWhenAnotherProgramIsInFront) {
    struct Case {
        bool setting, foreground, drawn;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        state.inactiveOverlay = c.setting;
        foreground = c.foreground;
        EXPECT_EQ(draw().inactiveOverlayDrawn, c.drawn) << c.setting << c.foreground;
    }
}

TEST_F(MainWindowTest, GraphiteSkinDrawsItsHeaderAndRestoresTheStyle) {
    state.playerSkin = 2;
    const float rounding = ImGui::GetStyle().ChildRounding;
    EXPECT_TRUE(draw().graphiteHeader);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ChildRounding, rounding);
    EXPECT_FALSE(ui::GetThemeColors()->graphite);
    state.useSkinPlayer = true; // the skin player has no Graphite header
    EXPECT_FALSE(draw().graphiteHeader);
}

// Skinned full-window mode shows the skin alone; Escape leaves it; the canvas
// takes the elements' extent, 320 x 240 when nothing gives a size.
TEST_F(MainWindowTest, SkinnedFullWindowMode) {
    ui::MainWindowSkin skin;
    skin.width = 400;
    skin.height = 100;
    skin.elements = {ImVec4(10, 20, 500, 30), ImVec4(0, 0, 20, 180)};
    fakeSkin(skin);
    state.useSkinPlayer = true;
    state.activeSkinPath = "/skins/full.skin";
    state.skinFullWindow = true;
    int rendered = 0;
    ui::GetMainWindowParts().renderSkin = [&](const ui::MainWindowSkin&, ImVec2) { ++rendered; };
    const ui::MainWindowLayout& layout = draw();
    EXPECT_TRUE(layout.fullWindowSkin);
    EXPECT_EQ(layout.skinCanvas.x, 510.0f);
    EXPECT_EQ(layout.skinCanvas.y, 180.0f);
    EXPECT_EQ(rendered, 1);
    EXPECT_TRUE(layout.title.empty()); // nothing else of the window is drawn

    // With the palette inspector on, Escape ends the inspector and the mode stays; the next Escape leaves it.
    state.paletteInspectorOn = true;
    draw();
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    for (bool inspectorOn : {true, false}) {
        EXPECT_EQ(state.paletteInspectorOn, inspectorOn);
        ImGui::GetIO().KeysDown[testsupport::HeadlessImGui::kEscape] = true;
        draw();
        ImGui::GetIO().KeysDown[testsupport::HeadlessImGui::kEscape] = false;
        draw();
        EXPECT_FALSE(state.paletteInspectorOn);
        EXPECT_EQ(state.skinFullWindow, inspectorOn);
    }
    EXPECT_FALSE(draw().fullWindowSkin);
    EXPECT_EQ(skinLoads, 1);

    ui::MainWindowSkin tiny;
    tiny.elements = {ImVec4(0, 0, 0.5f, 0.5f)};
    fakeSkin(tiny);
    state.activeSkinPath = "/skins/tiny.skin";
    EXPECT_EQ(draw().skinCanvas.x, 320.0f);
    EXPECT_EQ(ui::LastMainWindowLayout().skinCanvas.y, 240.0f);
}

// A skin that cannot be read, or has no elements, is not shown: the normal
// layout is drawn although the full-window setting stays on. Reloads happen
// only when the path changes while the skin player is on.
TEST_F(MainWindowTest, UnusableSkinsFallBackAndReloadFollowsThePath) {
    ui::MainWindowSkin skin;
    skin.elements = {ImVec4(0, 0, 50, 50)};
    fakeSkin(skin, false);
    state.useSkinPlayer = true;
    state.skinFullWindow = true;
    state.activeSkinPath = "/skins/broken.skin";
    EXPECT_FALSE(draw().fullWindowSkin);
    EXPECT_TRUE(state.skinFullWindow);
    EXPECT_EQ(ui::LastMainWindowLayout().skinCanvas.x, 0.0f);

    fakeSkin(ui::MainWindowSkin{}); // readable, but empty
    state.activeSkinPath = "/skins/empty.skin";
    EXPECT_FALSE(draw().fullWindowSkin);

    fakeSkin(skin);
    skinLoads = 0;
    state.activeSkinPath = "/skins/a.skin";
    EXPECT_TRUE(draw().fullWindowSkin);
    state.useSkinPlayer = false;
    draw();
    state.useSkinPlayer = true;
    draw(); // same path: the loaded document is reused
    EXPECT_EQ(skinLoads, 1);
    state.activeSkinPath = "/skins/b.skin";
    draw();
    state.activeSkinPath = "/skins/a.skin";
    draw();
    EXPECT_EQ(skinLoads, 3);
}

// The right-click menu of the full-window skin leaves its requests.
TEST_F(MainWindowTest, SkinWindowMenuRequests) {
    ui::MainWindowSkin skin;
    skin.elements = {ImVec4(0, 0, 300, 200)};
    fakeSkin(skin);
    state.useSkinPlayer = true;
    state.skinFullWindow = true;
    state.activeSkinPath = "/skins/menu.skin";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100, 100);
    draw(2);
    io.MouseDown[1] = true;
    draw();
    io.MouseDown[1] = false;
    draw(2);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    // The first item, "Minimalizovat".
    io.MousePos =
        ImVec2(menu->Pos.x + 20, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetFontSize() * 0.5f);
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    EXPECT_TRUE(state.minimizeMainRequested);
    EXPECT_FALSE(state.closeMainRequested);
    EXPECT_TRUE(state.skinFullWindow);
}

// In English every text the main window shows has a translation, in every
// layout and mode.
TEST_F(MainWindowTest, EnglishModeLeavesNoCzechText) {
    ui::SetLanguage(1);
    foreground = false;
    state.recording.folder = "/tmp";
    state.showBuildTime = true;
    draw(2); // docked, with the overlay
    state.playlistDetached = true;
    draw(2);
    state.playerSkin = 2;
    draw(2);
    ui::MainWindowSkin skin;
    skin.elements = {ImVec4(0, 0, 300, 200)};
    fakeSkin(skin);
    state.playerSkin = 0;
    state.useSkinPlayer = true;
    state.skinFullWindow = true;
    state.activeSkinPath = "/skins/english.skin";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100, 100);
    draw();
    io.MouseDown[1] = true;
    draw();
    io.MouseDown[1] = false;
    draw(2); // with the menu open
    EXPECT_EQ(ui::TranslationMissCount(), 0);
    EXPECT_NE(ui::LastMainWindowLayout().fullWindowSkin, false);
}

// A volume that does not answer until released, standing in for the system's call on a mount that stopped
// answering.
std::atomic<bool> g_volumeAnswers{false};
std::atomic<int> g_volumeAsked{0};
bool StalledFreeSpace(const std::string&, uint64_t& bytes) {
    g_volumeAsked.fetch_add(1);
    while (!g_volumeAnswers.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    bytes = 150ull << 30;
    return true;
}

// The recording folder lies on a volume whose free space does not come: frames keep running meanwhile, only one
// question is out, and the figure appears in the title on a later frame once the volume answers.
TEST_F(MainWindowTest, FramesRunWhileTheRecordingFoldersVolumeDoesNotAnswer) {
    platform::SetFreeSpaceFunctionForTesting(&StalledFreeSpace);
    g_volumeAnswers = false;
    g_volumeAsked = 0;
    state.showCpuRam = false;
    state.recording.folder = "/mnt/stalled-share/nahravky";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(draw().title.find("HDD:"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "a frame waited for the volume";
    EXPECT_TRUE(testsupport::WaitFor([] { return g_volumeAsked.load() >= 1; }, 5000));
    draw(3);
    EXPECT_EQ(g_volumeAsked.load(), 1) << "a second question went out while the first one hung";
    g_volumeAnswers = true;
    EXPECT_TRUE(testsupport::WaitFor([&] { return draw().title.find("HDD: 150 GB") != std::string::npos; }, 5000))
        << ui::LastMainWindowLayout().title;
    platform::SetFreeSpaceFunctionForTesting(nullptr);
}

TEST(MainWindowTitle, FiguresFreeSpaceAndLoadingNote) {
    AppUiState state;
    state.showCpuRam = false;
    EXPECT_EQ(ui::BuildMainWindowTitle(state, "1.0.0", "3. 4. 05:06", 1, 2, false, 0, 0, 0), "Ulvo v1.0.0");
    state.showCpuRam = true;
    state.showBuildTime = true;
    EXPECT_EQ(ui::BuildMainWindowTitle(state, "1.0.0", "3. 4. 05:06", 12.34f, 256.4, false, 0, 0, 0),
              "Ulvo v1.0.0  —  CPU: 12.3 %   RAM: 256 MB  (3. 4. 05:06)");
    state.showCpuRam = false;
    state.showBuildTime = false;
    // No armed channel: free space without the remaining time.
    state.recording.channels = {{false, "L"}, {false, "R"}};
    const uint64_t free = 150ull << 30;
    EXPECT_EQ(ui::BuildMainWindowTitle(state, "1.0.0", "", 0, 0, true, free, 0, 0), "Ulvo v1.0.0   HDD: 150 GB");
    // Two armed channels at 48000 Hz, 24-bit: 288000 bytes per second.
    state.recording.channels = {{true, "L"}, {true, "R"}};
    EXPECT_EQ(ui::BuildMainWindowTitle(state, "1.0.0", "", 0, 0, true, 288000ull * 7200, 0, 2),
              "Ulvo v1.0.0   HDD: 1.9 GB / 2:00 h  -  nahrávám efekty…");
}

} // namespace
