#include "app/later_services.h"

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "app/sampler_services.h"
#include "app/tool_windows.h"
#include "app/video_windows.h"
#include "audio/engine/meta_loader.h"
#include "audio/engine/player.h"
#include "audio/engine/waveform_cache.h"
#include "audio/sampler/sample_cache.h"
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
#include "ui/tools/settings_waveform.h"
#include "video/decoder_selection.h"
#include "video/subtitle_loading.h"
#include "video/subtitle_sources.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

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

namespace {

// The band split last handed to the cache.
struct BandSplitState {
    float low = 250.0f, high = 4000.0f;
};
BandSplitState g_bandSplit;

} // namespace

// The worker that hands a new band split or a clearing to the waveform cache; joined before the cache stops.
namespace {
// Joined at the latest when the program's statics go, for runs that end without stopping the workers.
struct JoinedThread {
    std::thread thread;
    ~JoinedThread() {
        if (thread.joinable()) thread.join();
    }
};
JoinedThread g_waveformSettingsWork;
std::atomic<bool> g_waveformSettingsBusy{false};
// The waveforms are queued again once the hand-over that forgot them has ended.
bool g_requestWaveformsAfterWork = false;

void JoinWaveformSettingsWork() {
    if (g_waveformSettingsWork.thread.joinable()) g_waveformSettingsWork.thread.join();
}
} // namespace

void ApplyWaveformSettings(Player& player, AppUiState& ui) {
    // One hand-over at a time: while the last one still works, what was asked since waits for the next frame.
    if (g_waveformSettingsBusy.load(std::memory_order_acquire)) return;
    JoinWaveformSettingsWork(); // finished already: joining does not wait
    if (g_requestWaveformsAfterWork) {
        g_requestWaveformsAfterWork = false;
        ui::RequestAllWaveforms(player, ui.selected);
    }
    BandSplitState& split = g_bandSplit;
    const float low = ui.waveform.bassHz, high = ui.waveform.midHz;
    // Every frame of a slider drag hands its value on; the cache forgets its results only when the split changes.
    const bool applySplit = low != split.low || high != split.high;
    split.low = low;
    split.high = high;
    const bool clear = ui.clearWaveformCacheRequested;
    ui.clearWaveformCacheRequested = false;
    if (!applySplit && !clear) return;
    platform::Log("kes vlnovek: %s, hranice pasem %.0f / %.0f Hz", clear ? "vymazani na zadost" : "nove hranice",
                  split.low, split.high);
    // Deleting the cache file is disk work: never in the frame. The waveforms are queued again in the first frame
    // after it.
    g_waveformSettingsBusy.store(true, std::memory_order_release);
    g_requestWaveformsAfterWork = true;
    g_waveformSettingsWork.thread = std::thread([clear, low, high] {
        WaveformCache& cache = WaveformCache::instance();
        cache.setBandSplit(low, high); // nothing when the split is the cache's already
        if (clear) cache.clear();
        g_waveformSettingsBusy.store(false, std::memory_order_release);
    });
}

void StartWaveformCache(AppUiState& ui) {
    WaveformCache& cache = WaveformCache::instance();
    g_bandSplit.low = ui.waveform.bassHz;
    g_bandSplit.high = ui.waveform.midHz;
    cache.setInitialBandSplit(ui.waveform.bassHz, ui.waveform.midHz);
    cache.start();
    platform::Log("kes vlnovek: vlakno na pozadi spusteno");
}

void RequestWorkersStop() {
    WaveformCache::instance().requestStop();
    library::MetaLoader::instance().requestStop();
}

void StopWorkers() {
    // Both were asked to stop together (RequestWorkersStop); each is joined within its own limit.
    constexpr unsigned kLimitMs = 1500;
    {
        platform::LogScope scope("ukonceni: kes vlnovek");
        JoinWaveformSettingsWork();
        WaveformCache::instance().stop(kLimitMs);
    }
    platform::LogScope scope("ukonceni: metadata");
    library::MetaLoader::instance().stop(kLimitMs);
    // HLS sessions: parked sessions stop their download threads before the process goes.
    net::HlsReleaseAllParkedSessions();
}

void RetainBackgroundWork(Player& player, const AppUiState& ui) {
    static uint64_t seen = 0;
    const uint64_t now = TrackRemovalCount.load();
    if (now == seen) return;
    seen = now;
    std::unordered_set<std::string> paths;
    for (const auto& playlist : player.playlists)
        for (const PlaylistTrack& t : playlist->tracks)
            if (!t.radio) paths.insert(t.path);
    // The pad window shows the pads' waveforms and names from the same caches; the pads' local copies go on.
    const std::vector<std::string> pads = SamplerPathsInUse(ui);
    paths.insert(pads.begin(), pads.end());
    WaveformCache::instance().retainOnly(paths);
    library::MetaLoader::instance().retainOnly(paths);
    SampleCache::instance().keepOnly(pads);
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
    // The saved sign-in names the user; the stored identifier follows it.
    ui.embyUserId = userId;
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
    CarryOutToolWindowRequests(ctx, group);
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
