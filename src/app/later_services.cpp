#include "app/later_services.h"

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "app/tool_windows.h"
#include "app/video_windows.h"
#include "audio/engine/meta_loader.h"
#include "audio/engine/player.h"
#include "audio/engine/waveform_cache.h"
#include "net/emby/emby_login_store.h"
#include "net/hls_registry.h"
#include "platform/clock.h"
#include "platform/gl_video.h"
#include "platform/images.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "platform/splash_window.h"
#include "ui/emby/emby_playback.h"
#include "ui/emby/emby_sign_in.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/state/app_ui_state.h"
#include "video/decoder_selection.h"
#include "video/subtitle_loading.h"
#include "video/subtitle_sources.h"

#include <unordered_set>

bool AcquireSingleInstance() {
    return platform::AcquireSingleInstance();
}
void SignalExistingInstance() {
    if (!platform::SignalExistingInstance()) platform::Log("jina instance: nepodarilo se ji zavolat dopredu");
}

bool ShowSplash() {
    return platform::ShowSplash(platform::kSplashResource);
}
void PumpSplashMessages() {
    if (platform::SplashAlive()) platform::PumpWindowEvents();
}
void DestroySplash() {
    platform::DestroySplash();
}

void StartWaveformCache(AppUiState& ui) {
    WaveformCache& cache = WaveformCache::instance();
    cache.setInitialBandSplit(ui.waveform.bassHz, ui.waveform.midHz);
    cache.start();
    platform::Log("kes vlnovek: vlakno na pozadi spusteno");
}

void RequestWorkersStop() {
    WaveformCache::instance().requestStop();
    library::MetaLoader::instance().requestStop();
}

void StopWorkers() {
    {
        platform::LogScope scope("ukonceni: kes vlnovek");
        WaveformCache::instance().stop();
    }
    platform::LogScope scope("ukonceni: metadata");
    library::MetaLoader::instance().stop();
    // HLS sessions: parked sessions stop their download threads before the process goes.
    net::HlsReleaseAllParkedSessions();
}

void RetainBackgroundWork(Player& player) {
    static uint64_t seen = 0;
    const uint64_t now = TrackRemovalCount.load();
    if (now == seen) return;
    seen = now;
    std::unordered_set<std::string> paths;
    for (const auto& playlist : player.playlists)
        for (const PlaylistTrack& t : playlist->tracks)
            if (!t.radio) paths.insert(t.path);
    WaveformCache::instance().retainOnly(paths);
    library::MetaLoader::instance().retainOnly(paths);
}
void DestroyToolWindows(FrameContext& ctx) {
    ShutdownVideoWindows(ctx);
    DestroyAllToolWindows(ctx);
}

void SignInToMediaServer(AppUiState& ui) {
    // The playlist tab menu offers the Emby window only while signed in.
    ui::GetPlaylistTabMenuServices().mediaServerSignedIn = [] { return ui::IsEmbySignedIn(); };
    // The server's subtitle streams of each Emby row reach the video windows' subtitle menus; signing out forgets
    // them and the subtitles downloaded from the server.
    ui::SetEmbySubtitleSink({video::SetServerSubtitleSources, [] {
                                 video::ClearServerSubtitleSources();
                                 video::ClearDownloadedSubtitles();
                             }});
    if (ui.embyServerUrl.empty()) return;
    std::string token, userId;
    if (!net::LoadSavedEmbyLogin(token, userId, ui.embyServerUrl)) return;
    ui::EmbyApplyLogin(ui.embyServerUrl, ui.embyUserName, userId, token);
}

void StopMediaServerServices() {
    ui::EmbyShutdown();
}

void TickNetworkServices(Player& player, AppUiState& ui) {
    // The media-server glue: reports, renewals, the transcode watchdog, stream switches and finished browser jobs.
    ui::EmbyFrameTick(player, ui);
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
void UpdateVideoWindows(FrameContext& ctx) {
    // The GPU decoding switch follows the setting
    // (decoders read it when a film opens), and textures of video pictures released on threads without a GL
    // context are deleted here, where the window's context is current.
    video::SetGpuDecodingEnabled(ctx.ui.videoGpuDecode);
    platform::DeletePendingGlTextures();
    // The video windows themselves (video_windows.h).
    RunVideoWindows(ctx);
}
