#include "app/later_services.h"

#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "app/main_window_shape.h"
#include "app/tool_windows.h"
#include "audio/engine/player.h"
#include "platform/images.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "platform/splash_window.h"

bool AcquireSingleInstance() {
    return platform::AcquireSingleInstance();
}
void SignalExistingInstance() {
    if (!platform::SignalExistingInstance()) platform::Log("jina instance: nepodarilo se ji zavolat dopredu");
}

bool ShowSplash() {
    return false;
}
void PumpSplashMessages() {}
void DestroySplash() {}

void StartAudioServices(Player&) {}
int LoadStateIntoApp(Player&, AppUiState&) {
    return 0;
}
void SaveAppState(Player&, AppUiState&) {}
bool RebuildInterface(FrameContext& ctx) {
    // Until the tool windows exist the rebuild renews the main window's frame
    // state only: a window that threw gets a fresh frame next pass.
    ctx.mainWindow.makeCurrent();
    return ctx.mainWindow.ready;
}
void StartWaveformCache(AppUiState&) {}
void RequestWorkersStop() {}
void StopWorkers() {}
void CloseAudioServices() {}
void DestroyToolWindows(FrameContext& ctx) {
    DestroyAllToolWindows(ctx);
}

bool RecordingRunning() {
    return false;
}
void StopRecording() {}

bool ServicePluginLoads(Player&) {
    return false;
}
void TickNetworkServices(Player&, AppUiState&) {}
void TickSamplerAndCaches(Player&) {}
void TickMixOutputs(AppUiState& ui) {
    ui.mixOutputApplyRequested = false;
}
void HandleSkinEditorLaunch(AppUiState& ui) {
    ui.velloqLaunchRequested = false;
}
void UpdateToolWindows(FrameContext& ctx, int group) {
    if (group == 1) UpdatePlaylistWindow(ctx);
    RunToolWindowSlots(ctx, ProgramToolWindows(), group);
    if (group == 2) CarryOutToolWindowRequests(ctx);
}
void UpdateVideoWindows(FrameContext&) {}
void CarryOutRequests(FrameContext&) {}
void ApplyWindowCommands(FrameContext&) {}
