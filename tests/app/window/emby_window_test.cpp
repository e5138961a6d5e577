// The media-server (Emby) browser as an OS window on the test display: it opens from its flag, lists the libraries
// and items of the loopback server, draws the selected item's poster from the cache, keeps working when the server
// goes away, and releases its posters when it closes.
#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "support/emby_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/emby/emby_browser_state.h"
#include "ui/emby/emby_playback.h"
#include "ui/emby/emby_sign_in.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using testsupport::EmbyTestServer;

class EmbyWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetLanguage(0);
        platform::OpenLog("tests");
        ui::EmbyBrowserState() = ui::Stav();
        ASSERT_TRUE(main.create("Ulvo", 1100, 700, true));
        ctx = std::make_unique<FrameContext>(main, player, state);
        for (const ToolWindowKind& kind : ProgramToolWindows())
            if (std::string(kind.label) == "DrawEmbyWindow") kinds.push_back(kind);
        ASSERT_EQ(kinds.size(), 1u);
    }
    void TearDown() override {
        DestroyAllToolWindows(*ctx);
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
        ui::EmbyBrowserState() = ui::Stav();
        platform::CloseLog();
    }
    void pass() {
        platform::PumpWindowEvents();
        RunToolWindowSlots(*ctx, kinds, 2);
    }
    template <typename Pred> bool Passes(Pred pred) {
        return testsupport::WaitFor([&] {
            pass();
            return pred();
        });
    }
    ui::Stav& s() { return ui::EmbyBrowserState(); }

    testsupport::ScopedAppFolders folders;
    testsupport::TempDir dir{"ulvo-emby-window"};
    platform::GuiWindow main;
    Player player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
    std::vector<ToolWindowKind> kinds;
};

TEST_F(EmbyWindow, OpensDrawsPostersFromTheCacheAndSurvivesTheServerGoingAway) {
    auto server = std::make_unique<EmbyTestServer>();
    const std::string png = (dir / "poster.png").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                      "color=c=red:s=60x90 -frames:v 1 '" +
                                      png + "'"),
              0);
    testsupport::HttpScript poster;
    poster.body = testsupport::ReadFile(png);
    poster.headers.emplace_back("Content-Type", "image/png");
    server->answer("/Items/film1/Images/Primary", poster);

    // Signed out: only the hint; the window opens from its flag.
    state.embyWindowOpen = true;
    pass();
    ASSERT_TRUE(ctx->embyWindow);
    pass();
    EXPECT_TRUE(s().levels.empty());

    ui::EmbyApplyLogin(server->baseUrl(), EmbyTestServer::kUserName, EmbyTestServer::kUserId, EmbyTestServer::kToken);
    ASSERT_TRUE(Passes([&] { return s().librariesLoaded; }));
    ui::OtevriKnihovnu(s(), s().libraries.at(0));
    ASSERT_TRUE(Passes([&] { return !s().listLoading && !s().items.empty(); }));
    s().selectedItem = 0;
    // The detail asks for the poster once, the takeover makes its texture, later frames draw it.
    ASSERT_TRUE(Passes([&] { return s().posters.count("film1") == 1; }));
    const ui::Plakat& drawn = s().posters["film1"];
    EXPECT_FALSE(drawn.failed);
    EXPECT_NE(drawn.texture, nullptr);
    EXPECT_EQ(drawn.width, 60);
    EXPECT_EQ(drawn.height, 90);
    pass();
    size_t posterRequests = 0;
    for (const auto& r : server->requests())
        if (r.path == "/emby/Items/film1/Images/Primary") ++posterRequests;
    EXPECT_EQ(posterRequests, 1u);
    if (const char* shot = std::getenv("ULVO_EMBY_SCREENSHOT"))
        testsupport::RunCommand(std::string("import -window root '") + shot + "' 2>/dev/null");

    // The server goes away: the next requests fail into the status lines, the window goes on drawing.
    server.reset();
    ui::NactiKnihovny(s());
    ui::NactiSeznam(s(), true);
    ASSERT_TRUE(Passes([&] { return !s().librariesLoading && !s().listLoading; }));
    EXPECT_FALSE(s().librariesError.empty());
    EXPECT_FALSE(s().listError.empty());
    EXPECT_EQ(s().items.size(), 2u);
    s().selectedItem = 1;
    for (int i = 0; i < 5; ++i)
        pass();
    ASSERT_TRUE(ctx->embyWindow);

    // Closing the window releases the posters.
    state.embyWindowOpen = false;
    pass();
    EXPECT_FALSE(ctx->embyWindow);
    EXPECT_TRUE(s().posters.empty());
}

} // namespace
