// The media-server sign-in of the settings window against the loopback Emby server: what was typed is checked
// before the server is asked (the server counts every request), and a good attempt signs in with the address as
// the program keeps it.

#include "net/emby/emby_login_store.h"
#include "player_fixture.h"
#include "settings_harness.h"
#include "support/emby_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/emby/emby_sign_in.h"
#include "ui/tools/frame_text.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_window.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using settingstest::SectionHarness;

// Draws the playback section of the settings, fills in address, user and password, presses the
// sign-in button and reads the result from the drawn text, the UI state and the server's request
// list. The harness and shown() both draw through draw(), so they see the same player and state.
// Refused input must leave the request list empty, which is why the refused cases run before the
// one good attempt.
class EmbySignInSettings : public ::testing::Test, public uitest::PlayerFixture {
protected:
    EmbySignInSettings() : uitest::PlayerFixture(1, 1, 1.0) { ui::ResetSettingsWindowState(); }
    // The body runs before the members are destroyed, so the login is deleted and the session
    // ended while the scoped folders and the server still exist.
    ~EmbySignInSettings() override {
        net::DeleteSavedEmbyLogin();
        ui::EmbySignOut();
        ui::ResetSettingsWindowState();
    }

    // The argument ui is the fixture's state object, while ui:: still finds the namespace, because
    // C++ ignores variables in front of "::".
    void draw() { ui::settings::DrawPlaybackSection(*player, ui); }
    std::string shown() {
        return uitest::FrameText(h.imgui, "##signintext", [this] { draw(); });
    }

    testsupport::ScopedAppFolders folders;
    testsupport::EmbyTestServer server;
    SectionHarness h{[this] { draw(); }};
};

TEST_F(EmbySignInSettings, TypedAddressAndUserAreCheckedBeforeTheServerIsAsked) {
    const std::string addressProblem =
        "Adresa serveru musí začínat http:// nebo https://\na obsahovat port (Emby obvykle 8096).";
    const std::string userProblem = "Zadejte jméno uživatele serveru Emby.";
    const std::string good = server.baseUrl();
    // The refused addresses lack a scheme, have the wrong one, name no host, carry a query or
    // contain a space.
    const struct {
        std::string address, user, message;
    } cases[] = {
        {"server", "divadlo", addressProblem},
        {"", "divadlo", addressProblem},
        {"   ", "divadlo", addressProblem},
        {"ftp://127.0.0.1:8096", "divadlo", addressProblem},
        {"127.0.0.1:8096", "divadlo", addressProblem},
        {"http://", "divadlo", addressProblem},
        {"http:///emby", "divadlo", addressProblem},
        {good + "/emby?x=1", "divadlo", addressProblem},
        {"http://sklep 8096", "divadlo", addressProblem},
        {"", "", addressProblem}, // the address is said first
        {good, "", userProblem},
    };
    // Typed once and correct, so a refusal can only come from the address or the user.
    h.type({"Heslo##emby"}, testsupport::EmbyTestServer::kPassword);
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.address + "\" / \"" + c.user + "\"");
        ui.embyServerUrl = c.address;
        ui.embyUserName = c.user;
        // The message may move the controls, so remembered positions are dropped before the button
        // is looked for.
        h.forget();
        h.click({"Přihlásit k Emby"});
        const std::string text = shown();
        EXPECT_TRUE(uitest::Shows(text, c.message)) << text;
        EXPECT_FALSE(uitest::Shows(text, "Přihlašování")) << "an attempt was started";
        // The list is never cleared between cases, so one request from an earlier case would show
        // here too.
        EXPECT_TRUE(server.requests().empty()) << "the server was asked";
        EXPECT_EQ(ui.embyServerUrl, c.address) << "the field keeps what was typed";
        EXPECT_FALSE(ui::IsEmbySignedIn());
    }

    // Once both are right, the server is asked; the address is kept as the program normalised it.
    ui.embyServerUrl = "  " + good + "/emby/ ";
    ui.embyUserName = testsupport::EmbyTestServer::kUserName;
    h.forget();
    h.click({"Přihlásit k Emby"});
    // Each poll draws a new frame, so the text is current.
    ASSERT_TRUE(testsupport::WaitFor([&] { return uitest::Shows(shown(), "Přihlášen jako"); }));
    EXPECT_FALSE(server.requests().empty());
    EXPECT_TRUE(server.authProblems().empty());
    EXPECT_TRUE(ui::IsEmbySignedIn());
    // The spaces around the address and the trailing /emby/ are gone.
    EXPECT_EQ(ui.embyServerUrl, good);
    EXPECT_EQ(ui.embyUserId, testsupport::EmbyTestServer::kUserId);
    const std::string text = shown();
    EXPECT_FALSE(uitest::Shows(text, userProblem)) << "the last verdict is gone";
    EXPECT_TRUE(uitest::Shows(text, "Knihovna a živá TV: pravý klik na záložku playlistu → Emby.")) << text;
}

} // namespace
