#pragma once

// The process's audio mix and where it is heard: built at start-up, ticked by the frame body. The objects live for
// the rest of the process (the process ends without destroying them). UI thread only.
class Player;
struct AppUiState;

// Builds the mix, configures it for 48000 Hz and blocks of up to 2048 frames and gives the player its pointer.
void StartAudioMix(Player& player);
// Builds the main mix output, the console with its bus and monitor sources, and the mix output set.
void StartMixOutputs(Player& player);
// Frame body: the mix racks' garbage collection, then the mix outputs' tick with the configuration kept in the
// interface state (the one-shot apply request is reset here); status, running flag and status line are copied back.
// Does nothing before StartAudioMix / StartMixOutputs.
void TickMixOutputs(Player& player, AppUiState& ui);
