#pragma once

// The browser signed in to the loopback media server, with the log open, and
// helpers that run the takeover of finished jobs while waiting.

#include "net/emby/emby_login_store.h"
#include "net/emby/emby_playback_info.h"
#include "net/emby/emby_stream_cache.h"
#include "net/hls_registry.h"
#include "platform/log.h"
#include "support/emby_test_server.h"
#include "support/sound_driver.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/emby/emby_browser_state.h"
#include "ui/emby/emby_sign_in.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace embytest {

// The silent sound driver comes first: the fixtures that derive from this one hold players.
class SignedInBrowser : private testsupport::SilentSoundDriver, public ::testing::Test {
protected:
    void SetUp() override {
        net::ResetEmbyDeviceIdCacheForTesting();
        net::ResetEmbyPlaybackSwitchesForTesting();
        net::ClearEmbyStreamCache();
        net::HlsResetRegistryForTesting();
        platform::OpenLog("tests");
        ui::EmbyBrowserState() = ui::Stav();
        ui::EmbyApplyLogin(server.baseUrl(), testsupport::EmbyTestServer::kUserName,
                           testsupport::EmbyTestServer::kUserId, testsupport::EmbyTestServer::kToken);
    }
    void TearDown() override {
        // Jobs the test left running end against the live server before it and the log go away.
        net::EmbyAsync::WaitForAllJobs(10000);
        ui::EmbyBrowserState() = ui::Stav();
        platform::CloseLog();
        net::ResetEmbyPlaybackSwitchesForTesting();
        net::ResetEmbyDeviceIdCacheForTesting();
        EXPECT_TRUE(server.authProblems().empty()) << server.authProblems().front();
    }
    ui::Stav& s() { return ui::EmbyBrowserState(); }
    std::string log() const { return testsupport::ReadFile(platform::LogFilePath()); }

    // Takes finished browser jobs over until pred holds.
    template <typename Pred> bool Settle(Pred pred, int ms = 5000) {
        return testsupport::WaitFor(
            [&] {
                ui::PrevzitJobyProhlizece(s());
                return pred();
            },
            ms);
    }
    bool SettleList() {
        return Settle([&] { return !s().listLoading; });
    }
    // Requests the server received for a path after "/emby", with their query.
    std::vector<std::string> targets(const std::string& embyPath) const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.path == "/emby" + embyPath) out.push_back(r.target);
        return out;
    }
    // Waits until the job that held a result has ended (its record freed).
    template <typename T> static bool JobEnded(const std::weak_ptr<T>& record) {
        return testsupport::WaitFor([&] { return record.expired(); }, 5000);
    }

    testsupport::ScopedAppFolders folders;
    testsupport::EmbyTestServer server;
};

} // namespace embytest
