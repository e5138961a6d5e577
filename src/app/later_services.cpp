#include "app/later_services.h"

#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "app/tool_windows.h"
#include "audio/engine/player.h"
#include "net/hls_registry.h"
#include "platform/clock.h"
#include "platform/images.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "platform/splash_window.h"

bool AcquireSingleInstance() { return platform::AcquireSingleInstance(); }
void SignalExistingInstance() {
    if (!platform::SignalExistingInstance()) platform::Log("jina instance: nepodarilo se ji zavolat dopredu");
}

bool ShowSplash() { return platform::ShowSplash(platform::kSplashResource); }
void PumpSplashMessages() {
    if (platform::SplashAlive()) platform::PumpWindowEvents();
}
void DestroySplash() { platform::DestroySplash(); }

void StartWaveformCache(AppUiState&) {}
void RequestWorkersStop() {}
void StopWorkers() {
    // HLS sessions: parked sessions stop their download threads before the process goes.
    net::HlsReleaseAllParkedSessions();
}
void DestroyToolWindows(FrameContext& ctx) { DestroyAllToolWindows(ctx); }

void TickNetworkServices(Player&, AppUiState&) {
    // HLS sessions: parked sessions past their 10 s go every frame; the sessions' status is logged every 5 s when it
    // changed.
    net::HlsReleaseExpiredParkedSessions();
    static int64_t lastStatusMs = 0;
    static std::string lastStatus;
    const int64_t now = platform::NowMs();
    if (now - lastStatusMs >= 5000) {
        lastStatusMs = now;
        std::string status = net::HlsStatusText();
        if (status != lastStatus) {
            if (!status.empty()) platform::Log("%s", status.c_str());
            lastStatus = std::move(status);
        }
    }
}
void UpdateToolWindows(FrameContext& ctx, int group) {
    if (group == 1) UpdatePlaylistWindow(ctx);
    RunToolWindowSlots(ctx, ProgramToolWindows(), group);
    if (group == 2) CarryOutToolWindowRequests(ctx);
}
void UpdateVideoWindows(FrameContext&) {}
