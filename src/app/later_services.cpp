#include "app/later_services.h"

#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "audio/engine/player.h"

bool AcquireSingleInstance() { return true; }
void SignalExistingInstance() {}

bool ShowSplash() { return false; }
void PumpSplashMessages() {}
void DestroySplash() {}

void StartWaveformCache(AppUiState&) {}
void RequestWorkersStop() {}
void StopWorkers() {}
void DestroyToolWindows(FrameContext& ctx) {
    for (auto* slot : {&ctx.playlistWindow, &ctx.settingsWindow, &ctx.helpWindow, &ctx.recorderWindow,
                       &ctx.videoWindow, &ctx.videoControlWindow, &ctx.lightingWindow, &ctx.embyWindow,
                       &ctx.samplerPadWindow, &ctx.vstBrowserWindow, &ctx.effectRackWindow, &ctx.eqEditorWindow,
                       &ctx.normEditorWindow, &ctx.popupWindow})
        if (*slot) (*slot)->destroy();
}

void TickNetworkServices(Player&, AppUiState&) {}
void UpdateToolWindows(FrameContext& ctx, int group) {
    // Of the tool windows only the detached playlist window exists so far.
    if (group == 1) UpdatePlaylistWindow(ctx);
}
void UpdateVideoWindows(FrameContext&) {}
