#include "app/later_services.h"

#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "app/tool_windows.h"
#include "app/video_windows.h"
#include "audio/engine/player.h"
#include "platform/gl_video.h"
#include "platform/images.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "platform/splash_window.h"
#include "video/decoder_selection.h"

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
void StopWorkers() {}
void DestroyToolWindows(FrameContext& ctx) {
    ShutdownVideoWindows(ctx);
    DestroyAllToolWindows(ctx);
}

void TickNetworkServices(Player&, AppUiState&) {}
void UpdateToolWindows(FrameContext& ctx, int group) {
    if (group == 1) UpdatePlaylistWindow(ctx);
    RunToolWindowSlots(ctx, ProgramToolWindows(), group);
    if (group == 2) CarryOutToolWindowRequests(ctx);
}
void UpdateVideoWindows(FrameContext& ctx) {
    // What the video engine needs before the video windows exist: the GPU decoding switch follows the setting
    // (decoders read it when a film opens), and textures of video pictures released on threads without a GL
    // context are deleted here, where the window's context is current.
    video::SetGpuDecodingEnabled(ctx.ui.videoGpuDecode);
    platform::DeletePendingGlTextures();
    // The video windows themselves (video_windows.h).
    RunVideoWindows(ctx);
}
