#pragma once

#include <imgui.h>
#include <vector>

// The EQ editor window: one equaliser of one rack (eqEditorRack, eqEditorSlot of AppUiState). A graphic 31-band EQ
// gets a preamp fader and 31 third-octave faders; a six-band parametric EQ gets its response plot with draggable
// band handles, an output slider and the band table. Every control writes the effect's target values at once (the
// effect glides to them on the audio thread). Every inconsistency (no rack, no such slot, an empty slot or one being
// removed, another effect type) closes the editor by clearing both fields.
//
// Threads: UI thread only.
class Player;
struct AppUiState;
namespace audio {
class AudioMix;
class ParamEq6Effect;
class ParametricEq6;
} // namespace audio

namespace ui {

struct EffectRackTarget;

void DrawEqEditor(Player& player, AppUiState& ui, audio::AudioMix* mix);
void DrawParamEqEditor(const EffectRackTarget& rack, AppUiState& ui, int slot, audio::ParamEq6Effect& effect);

// The parametric EQ's plot: x of a frequency (clamped to 20..20000 Hz, logarithmic over the width) and y of a gain
// (±18 dB over the height, 0 dB in the middle), and back.
struct PeqPlotMap {
    float left = 0, top = 0, width = 320, height = 160;
    float x(double hz) const;
    float y(double dB) const;
    double hzAt(float px) const;
    double dbAt(float py) const;
};
// The response curve as drawn: one point every 2 pixels across the plot, the equaliser's response clamped to ±18 dB.
void ParamEqCurve(const audio::ParametricEq6& eq, const PeqPlotMap& map, std::vector<ImVec2>& points);

} // namespace ui
