#include "app/frame_body.h"
#include "app/popup_window.h"
#include "app/window_frames.h"
#include "audio/effects/builtin_effects.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

Rgb Pixel(const std::vector<uint8_t>& rgb, int width, int x, int y) {
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool Near(Rgb a, Rgb b, int tolerance = 6) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

Rgb ToRgb(const ui::PaletteColor& c) {
    return Rgb{static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f),
               static_cast<int>(c.b * 255 + 0.5f)};
}

// Any pixel of the colour on row y between x0 and x1.
bool RowHas(const std::vector<uint8_t>& rgb, int width, int y, int x0, int x1, Rgb colour) {
    for (int x = std::max(0, x0); x <= x1 && x < width; ++x)
        if (Near(Pixel(rgb, width, x, y), colour, 40)) return true;
    return false;
}

int BrightPixels(const std::vector<uint8_t>& rgb, int width, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgb p = Pixel(rgb, width, x, y);
            if (p.r + p.g + p.b > 300) ++count;
        }
    return count;
}

class MainWindowOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        if (!x11.ok()) GTEST_SKIP() << "cannot open the display";
        ASSERT_TRUE(window.create("Ulvo", 1100, 700, true));
        window.makeCurrent();
        ImGui::StyleColorsDark();
        ui::ApplyDefaultPalette();
        state.largeBoldFont = ui::LoadFonts(false);
        // The test's window need not have the focus: no red overlay over the player.
        state.inactiveOverlay = false;
        ctx = std::make_unique<FrameContext>(window, player, state);
        ctx->passOk = &passOk;
    }
    void TearDown() override {
        if (ctx) ctx->popupWindow.reset();
        ctx.reset();
        window.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }

    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    platform::GuiWindow window;
    Player player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
    bool passOk = false;
};

// The main window in the default theme shows the header, then the player
// area and the playlist area, each a panel framed in the border colour.
TEST_F(MainWindowOnScreen, DefaultThemeShowsHeaderAndBothAreas) {
    unsigned long xwindow = x11.waitForWindow("Ulvo", 10000, true);
    ASSERT_NE(xwindow, 0u);
    const Rgb panel = ToRgb(state.palette.panelBg);
    const Rgb border = Rgb{249, 115, 22}; // the border colour setting
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    bool seen = false;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    ui::MainWindowLayout layout;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        platform::PumpWindowEvents();
        DrawMainWindowFrame(*ctx);
        layout = ui::LastMainWindowLayout();
        rgb = x11.grab(xwindow, width, height);
        if (rgb.empty() || width < 1000 || layout.playerMax.y <= 0) continue;
        const int py = static_cast<int>((layout.playerMin.y + layout.playerMax.y) * 0.5f);
        const int by = static_cast<int>((layout.bottomMin.y + layout.bottomMax.y) * 0.5f);
        seen = Near(Pixel(rgb, width, width / 2, py), panel) && Near(Pixel(rgb, width, width / 2, by), panel) &&
               RowHas(rgb, width, py, static_cast<int>(layout.playerMin.x) - 2,
                      static_cast<int>(layout.playerMin.x) + 2, border) &&
               RowHas(rgb, width, by, static_cast<int>(layout.bottomMin.x) - 2,
                      static_cast<int>(layout.bottomMin.x) + 2, border);
        if (!seen) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(seen) << "the player and playlist panels did not appear";
    EXPECT_TRUE(passOk);
    EXPECT_TRUE(layout.docked);
    EXPECT_LT(layout.playerMax.y, layout.bottomMin.y);
    // The header holds drawn text above the player area.
    EXPECT_GT(
        BrightPixels(rgb, width, 8, static_cast<int>(layout.headerMin.y), 400, static_cast<int>(layout.playerMin.y)),
        10);
    // Between the two panels lies the drag handle, not panel colour.
    const int gapY = static_cast<int>((layout.playerMax.y + layout.bottomMin.y) * 0.5f);
    EXPECT_FALSE(Near(Pixel(rgb, width, width / 2, gapY), panel, 2));
}

// Content handed to the popup window opens a shown, sized window, which the
// content can close again.
TEST_F(MainWindowOnScreen, PopupOpensSizedToItsContentAndCloses) {
    int draws = 0;
    // Opened from inside the main window's frame: the anchor is converted to
    // screen pixels through the main window's position.
    const float clear[4] = {0, 0, 0, 1};
    ASSERT_TRUE(window.beginFrame());
    ui::OpenAnchoredPopup(
        state, ImVec2(200, 180), ImVec2(260, 200),
        [&] {
            ++draws;
            ImGui::TextUnformatted("Položka nabídky");
            ImGui::Button("Zavřít", ImVec2(150, 0));
        },
        true);
    window.endFrame(clear);
    int mx = 0, my = 0, mw = 0, mh = 0;
    ASSERT_TRUE(window.clientRect(mx, my, mw, mh));
    EXPECT_EQ(state.popupAnchorX, static_cast<float>(mx + 200));
    EXPECT_EQ(state.popupAnchorY, static_cast<float>(my + 180));
    EXPECT_EQ(state.popupAnchorBottomY, static_cast<float>(my + 200));
    UpdatePopupWindow(*ctx);
    ASSERT_TRUE(ctx->popupWindow);
    EXPECT_FALSE(state.popupRequest);
    EXPECT_TRUE(state.popupActiveContent);
    EXPECT_GE(draws, 3);
    EXPECT_LE(draws, 11);
    EXPECT_TRUE(ctx->popupWindow->isVisible());
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(ctx->popupWindow->clientRect(x, y, w, h));
    // Sized to the content measured before the last draw; a later pass follows
    // what that draw measured.
    EXPECT_NEAR(w, ctx->popup.measuredW + 1, 8);
    EXPECT_NEAR(h, ctx->popup.measuredH + 1, 8);
    EXPECT_LT(w, 400);
    EXPECT_FALSE(ctx->popup.measuredRects.empty());

    // Growing happens at once, shrinking after the wanted size held for 350 ms.
    auto fits = [&] {
        ctx->popupWindow->clientRect(x, y, w, h);
        return std::abs(w - (static_cast<int>(ctx->popup.measuredW) + 1)) <= 2 &&
               std::abs(h - (static_cast<int>(ctx->popup.measuredH) + 1)) <= 2;
    };
    auto deadline = std::chrono::steady_clock::now() + 3s;
    do {
        platform::PumpWindowEvents();
        UpdatePopupWindow(*ctx);
        std::this_thread::sleep_for(20ms);
    } while (!fits() && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(fits()) << w << "x" << h << " for " << ctx->popup.measuredW << "x" << ctx->popup.measuredH;
    EXPECT_EQ(ctx->popup.appliedRects, ctx->popup.measuredRects); // the outline is applied
    // Once fitted the size holds: the popup does not creep smaller pass by pass.
    const int fittedW = w, fittedH = h;
    for (int pass = 0; pass < 30; ++pass) {
        UpdatePopupWindow(*ctx);
        std::this_thread::sleep_for(20ms);
    }
    ctx->popupWindow->clientRect(x, y, w, h);
    EXPECT_EQ(w, fittedW);
    EXPECT_EQ(h, fittedH);

    state.popupCloseRequested = true;
    UpdatePopupWindow(*ctx);
    EXPECT_FALSE(state.popupActiveContent);
    EXPECT_FALSE(ctx->popupWindow->isVisible());
    EXPECT_TRUE(ctx->popup.appliedRects.empty());
    EXPECT_TRUE(ctx->popupWindow); // kept for the next popup
}

// A window's frame function with a failing body: that frame is lost, the
// window keeps presenting, and the next frame draws normally. An empty slot
// draws nothing.
TEST_F(MainWindowOnScreen, WindowFrameSkipsOnlyTheFailingFrame) {
    std::unique_ptr<platform::GuiWindow> slot;
    int calls = 0;
    EXPECT_FALSE(RunWindowFrame(slot, state, "DrawZkusebniOkno", BorderMode::Tool, nullptr, [&] { ++calls; }));
    EXPECT_EQ(calls, 0);

    slot = platform::GuiWindow::Make();
    ASSERT_TRUE(slot->create("Ulvo — zkouska", 300, 200, true));
    slot->makeCurrent();
    ui::LoadFonts(false);
    bool fail = true;
    auto body = [&] {
        ++calls;
        ImGui::Begin("obsah");
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
        if (fail) throw std::runtime_error("okno selhalo");
        ImGui::PopStyleColor();
        ImGui::End();
    };
    EXPECT_FALSE(RunWindowFrame(slot, state, "DrawZkusebniOkno", BorderMode::Tool, "zkouska: kresleni", body));
    fail = false;
    EXPECT_TRUE(RunWindowFrame(slot, state, "DrawZkusebniOkno", BorderMode::Tool, nullptr, body));
    EXPECT_TRUE(RunWindowFrame(slot, state, "DrawZkusebniOkno", BorderMode::Picture, nullptr, body));
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 0.0f); // picture windows have square corners
    EXPECT_EQ(calls, 3);
    slot->destroy();
}

// An effect taken out of a playlist's chain leaves the chain in the next
// pass of the interface, not only when the program ends.
TEST_F(MainWindowOnScreen, APassFreesEffectsRemovedFromAPlaylistChain) {
    Playlist* playlist = player.createPlaylist("Playlist 1", true);
    ASSERT_NE(playlist, nullptr);
    audio::EffectChain& chain = playlist->engine.effects();
    const int index = chain.add(std::make_unique<audio::Eq31Effect>(), 1);
    ASSERT_GE(index, 0);
    chain.remove(index);
    ASSERT_EQ(chain.slots().size(), 1u);
    ctx->popupPrecreated = true;
    RunFrame(*ctx);
    EXPECT_TRUE(chain.slots().empty());
}

// The detached playlist window takes the main window's caption colours, a
// tool window the palette's own, the graphite skin's colours included.
TEST_F(MainWindowOnScreen, ToolWindowsGetCaptionColoursEachPass) {
    ctx->popupPrecreated = true;
    ctx->playlistWindow = platform::GuiWindow::Make();
    ctx->settingsWindow = platform::GuiWindow::Make();
    ASSERT_TRUE(ctx->playlistWindow->create("Ulvo — playlist", 300, 200, false));
    ASSERT_TRUE(ctx->settingsWindow->create("Ulvo — nastaveni", 300, 200, false));
    state.playerSkin = 2;
    state.useSkinPlayer = false;
    RunFrame(*ctx);
    EXPECT_EQ(window.captionColorKey, (17 << 16) | (23 << 8) | 28);
    EXPECT_EQ(ctx->playlistWindow->captionColorKey, window.captionColorKey);
    EXPECT_EQ(ctx->playlistWindow->captionTextKey, window.captionTextKey);
    const Rgb bar = ToRgb(state.palette.titleBar);
    EXPECT_EQ(ctx->settingsWindow->captionColorKey, (bar.r << 16) | (bar.g << 8) | bar.b);
    ctx->playlistWindow->destroy();
    ctx->settingsWindow->destroy();
}

} // namespace

// A frame shown is laid out as the one after it, which takes the clicks aimed at its picture: the first frame's
// panels are not left at their starting guess, nor is a player area whose content changed left at its old height.
// A frame may stay on screen for seconds on a busy machine.
TEST_F(MainWindowOnScreen, AFrameIsShownLaidOutAsTheNext) {
    // The frame drawn (and shown) now must have its areas where the frame after it has them.
    const auto shownAsTheNext = [&](const char* when) {
        SCOPED_TRACE(when);
        DrawMainWindowFrame(*ctx);
        const ui::MainWindowLayout shown = ui::LastMainWindowLayout();
        DrawMainWindowFrame(*ctx);
        const ui::MainWindowLayout next = ui::LastMainWindowLayout();
        EXPECT_TRUE(shown.settled);
        EXPECT_TRUE(shown.docked);
        EXPECT_EQ(shown.playerMin.y, next.playerMin.y);
        EXPECT_EQ(shown.playerMax.y, next.playerMax.y);
        EXPECT_EQ(shown.bottomMin.y, next.bottomMin.y);
        EXPECT_EQ(shown.bottomMax.y, next.bottomMax.y);
        return shown;
    };
    const ui::MainWindowLayout first = shownAsTheNext("the first frame");
    EXPECT_TRUE(passOk);
    EXPECT_GE(window.framesPresented() + window.framesUnchanged(), 1u);
    // A playlist to show: the player area's content changes height.
    player.createPlaylist("Playlist 1", true);
    state.selected = 0;
    const ui::MainWindowLayout grown = shownAsTheNext("a playlist added");
    EXPECT_NE(grown.playerMax.y, first.playerMax.y);
}
