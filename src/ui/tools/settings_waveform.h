#pragma once

class Player;
struct WaveformColors;

// Pieces of the waveform section that other windows share. UI thread only.
namespace ui {

// The colour editor of one waveform display: the three bands with their
// switches, the cursor colour with five quick choices and its width.
void EditWaveformColors(WaveformColors& colors);

// The output latency (seconds) the waveform compensates: that of the first
// playing playlist in the player's order, else of the selected playlist,
// else 0.
double DisplayedOutputLatency(Player& player, int selected);

// Queues the waveform of every track of every playlist that is not a radio,
// receiver or stream item, and the selected playlist's current track first,
// so that the waveform on screen is computed before the others.
void RequestAllWaveforms(Player& player, int selected);

} // namespace ui
