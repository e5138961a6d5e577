#pragma once

#include <string>

// Steps of start-up, of the frame body and of shutdown whose services are
// built by later parts of the program. Each keeps its place in the order and
// does the least its caller needs today; the comments say what fills it.
class Player;
struct AppUiState;
struct FrameContext;
namespace platform {
class GuiWindow;
}

// Single instance: a lock file and a local socket that brings the running
// instance forward. Today every start is the only instance.
bool AcquireSingleInstance();
void SignalExistingInstance();

// Splash window with the program's picture.
bool ShowSplash();
void PumpSplashMessages();
void DestroySplash();

// Audio services built after the player: measurement, recorder, sampler, mix.
void StartAudioServices(Player& player);
// Background workers: waveform cache, metadata loader, sample cache (the plug-in catalogue: plugin_services.h).
void StartWaveformCache(AppUiState& ui);
void RequestWorkersStop();
void StopWorkers();
void CloseAudioServices();
void DestroyToolWindows(FrameContext& ctx);

// Recording state seen by the quit questions and the keep-awake step.
bool RecordingRunning();
void StopRecording();

// Frame body steps.
void TickNetworkServices(Player& player, AppUiState& ui);
void UpdateToolWindows(FrameContext& ctx, int group);
void UpdateVideoWindows(FrameContext& ctx);
