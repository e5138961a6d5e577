#pragma once

// The normaliser editor window: one loudness effect of one rack (normEditorRack, normEditorSlot of AppUiState). A
// Vyx normaliser gets its own editor (vyx_editor.h); the loudness normaliser gets its presets, the measured loudness,
// the gain and reductions, the target, the measuring window and speeds, the true-peak limiter and the leveller.
// Every control writes the effect at once; every inconsistency closes the editor by clearing both fields.
//
// Threads: UI thread only. The read-outs are plain loads of values the audio thread writes.
class Player;
struct AppUiState;
namespace audio {
class AudioMix;
class NormalizerEffect;
} // namespace audio

namespace ui {

void DrawNormalizerEditor(Player& player, AppUiState& ui, audio::AudioMix* mix);

// One preset of the loudness normaliser.
struct NormalizerPreset {
    const char* label; // Czech, translated when shown
    float targetLufs;
    float ceilingDb;
    int refMode;
};
// The five presets in menu order; count is set.
const NormalizerPreset* NormalizerPresets(int& count);
// Applies a preset: target, measuring window and ceiling (the limiter's switch stays as it is).
void ApplyNormalizerPreset(audio::NormalizerEffect& effect, const NormalizerPreset& preset);

} // namespace ui
