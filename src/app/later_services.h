#pragma once

#include "app/audio_services.h"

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
// instance forward (platform/single_instance.h).
bool AcquireSingleInstance();
void SignalExistingInstance();

// Splash window with the program's picture (platform/splash_window.h);
// PumpSplashMessages lets it paint and take its click during start-up.
bool ShowSplash();
void PumpSplashMessages();
void DestroySplash();

// Background workers: waveform cache, metadata loader, sample cache (the plug-in catalogue: plugin_services.h).
void StartWaveformCache(AppUiState& ui);
void RequestWorkersStop();
void StopWorkers();
// When playlist items were removed: queued waveform and metadata work for paths that neither a playlist nor a
// sampler pad (loaded or in a bank) holds any more is dropped, and so is sample-cache copying for paths no pad holds.
void RetainBackgroundWork(Player& player, const AppUiState& ui);
// The waveform settings reaching the cache: a band split that has held still for a moment, and the request to
// clear the cache. Either forgets the computed waveforms (memory and cache file) on a thread of its own, then queues
// the current tracks and then every playlist's files again. Called once per pass.
void ApplyWaveformSettings(Player& player, AppUiState& ui);
// Every window of the slot table, placements saved first (tool_windows.h).
void DestroyToolWindows(FrameContext& ctx);

// Start-up: signs the media-server (Emby) browser in with the saved sign-in of the stored server address, when
// there is one (no request is made; the browser asks the server in the background).
void SignInToMediaServer(AppUiState& ui);
// Shutdown: the media server is told that the film playing stopped (1.5 s at most) and the posters are released.
void StopMediaServerServices();

// Frame body steps.
void TickNetworkServices(Player& player, AppUiState& ui);
// The detached playlist window (group 1) and the tool windows of the group,
// by their open flags (tool_windows.h).
void UpdateToolWindows(FrameContext& ctx, int group);
// Video windows: what the video engine needs each frame (the GPU decoding switch from the setting, deferred deletion
// of video textures), then the main and extra video windows (video_windows.h).
void UpdateVideoWindows(FrameContext& ctx);
