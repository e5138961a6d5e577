#include "app/later_services.h"

#include <cstdio>

#include <imgui.h>

#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "audio/engine/player.h"

bool AcquireSingleInstance() { return true; }
void SignalExistingInstance() {}

bool ShowSplash() { return false; }
void PumpSplashMessages() {}
void DestroySplash() {}

void ApplyDefaultPalette() {}
void LoadFonts(AppUiState& ui) {
    // Roboto with Latin Extended-A, so Czech text renders; the built-in font
    // when the packaged file is missing.
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0};
    ImGuiIO& io = ImGui::GetIO();
    if (!io.Fonts->Fonts.empty()) return;
    const char* candidates[] = {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                                "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
    for (const char* path : candidates) {
        if (FILE* f = std::fopen(path, "rb")) {
            std::fclose(f);
            if (io.Fonts->AddFontFromFileTTF(path, 17.0f, nullptr, ranges)) return;
        }
    }
    io.Fonts->AddFontDefault();
    ui.largeBoldFont = nullptr;
}

void StartAudioServices(Player&) {}
int LoadStateIntoApp(Player&, AppUiState&) { return 0; }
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
    for (auto* slot : {&ctx.playlistWindow, &ctx.settingsWindow, &ctx.helpWindow, &ctx.recorderWindow,
                       &ctx.videoWindow, &ctx.videoControlWindow, &ctx.lightingWindow, &ctx.embyWindow,
                       &ctx.samplerPadWindow, &ctx.vstBrowserWindow, &ctx.effectRackWindow, &ctx.eqEditorWindow,
                       &ctx.normEditorWindow})
        if (*slot) (*slot)->destroy();
}

bool RecordingRunning() { return false; }
void StopRecording() {}

void ApplyPlaybackSettings(Player&, AppUiState&) {}
bool ServicePluginLoads(Player&) { return false; }
void PreopenRestoredTrack(Player&, int, int) {}
void TickPlayback(Player&, float) {}
void TickNetworkServices(Player&, AppUiState&) {}
void TickSamplerAndCaches(Player&) {}
void TickMixOutputs(AppUiState& ui) { ui.mixOutputApplyRequested = false; }
void UpdateProcessMonitor() {}
void ApplyTooltipStyle(AppUiState&) {}
void HandleSkinEditorLaunch(AppUiState& ui) { ui.velloqLaunchRequested = false; }
void UpdatePopupWindow(FrameContext&) {}
void PrecreatePopupWindow(FrameContext&) {}
void UpdateToolWindows(FrameContext&, int) {}
void UpdateVideoWindows(FrameContext&) {}
void CarryOutRequests(FrameContext&) {}
void ApplyWindowCommands(FrameContext&) {}

void DrawMainWindowContent(Player& player, AppUiState& ui) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("##hlavni", nullptr, flags);
    ImGui::TextUnformatted("Ulvo");
    ImGui::Separator();
    float playerHeight = io.DisplaySize.y * 0.35f;
    ImGui::BeginChild("##prehravac", ImVec2(0, playerHeight), true);
    ImGui::TextUnformatted(player.anyPlaying() ? "Přehrává se" : "Zastaveno");
    ImGui::EndChild();
    ImGui::BeginChild("##playlisty", ImVec2(0, 0), true);
    ImGui::Text("Playlisty: %d", player.playlistCount());
    if (ui.selected < 0) ImGui::TextDisabled("Žádný playlist");
    ImGui::EndChild();
    ImGui::End();
}
