#pragma once

#include "audio/effects/effect_chain.h"

#include <imgui.h>

// The editor of the Vyx normaliser: a fixed-design panel drawn by hand into a canvas of 624 × 496 design units
// (header buttons, read-outs, mode grid, knobs, peak meters, the history graph with its loudness, fader and spectrum
// views, the loudness-range dials, the compressor and about panels), followed by ordinary controls (on/off, presets,
// output volume). Design points map to the screen through the canvas transform: origin + s × point, with an integer
// scale s that grows with the window.
//
// Threads: UI thread only. The effect's parameters are relaxed atomics the audio thread reads at its next block; the
// meter history is advanced here at most 30 times a second; the measurement and range resets are requests the
// audio thread carries out.
struct AppUiState;
namespace audio {
class VyxNormalizerEffect;
}

namespace ui {

struct EffectRackTarget;

struct VyxRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Design-unit rectangles of the canvas (zero-filled by the constructor, filled by ComputeVyxEditorLayout).
struct VyxEditorLayout {
    VyxRect preset, comp, compToggle, resetI, normalize, help, logo;
    VyxRect readouts;
    float cellWidth = 0;
    VyxRect inGainKnob;
    float modeX = 0, modeY = 0, modeW = 0, modeH = 0, modeGapX = 0, modeGapY = 0;
    VyxRect targetLed, inMeter, outMeter, graph;
    VyxRect knobs[5];
    float captionY0 = 0, captionY1 = 0, unitY0 = 0, unitY1 = 0;
    VyxRect lraIn, lraInCaption, lraOut, lraOutCaption;
    VyxRect compPanel, compKnobs[4], compGr;
    VyxRect separator;
    VyxEditorLayout();
};
VyxEditorLayout ComputeVyxEditorLayout();

// The canvas transform.
struct VyxCanvas {
    ImVec2 origin{0, 0};
    float s = 1;
    ImVec2 p(float x, float y) const { return ImVec2(origin.x + s * x, origin.y + s * y); }
};
// The integer scale for an available width: floor(width / 624) above 624, else 1.
float VyxCanvasScale(float availableWidth);

// The mouse lies in the transformed rectangle.
bool VyxHit(const VyxCanvas& canvas, const VyxRect& r);
// One knob's drag for this frame (see the editor's rules: a click makes it the active knob, Ctrl+click resets it,
// vertical movement changes it over a travel of clamp(span / step × 2, 300, 2000) pixels, ten times slower with Ctrl
// or Shift). A click counts only while the canvas itself is under the mouse (no popup over it). Returns the new
// value; changed is set when it differs.
float VyxKnobDrag(const VyxCanvas& canvas, const VyxRect& hit, int id, float value, float min, float max, float step,
                  float def, bool& changed);
// Clears the active knob (left button up).
void VyxReleaseKnobs();

// The font of a nominal size from the atlas's brand sets (regular from index 3, bold from 13), null when the atlas
// holds fewer than 23 fonts.
ImFont* VyxFont(float nominal, bool bold);

// One preset of the Vyx normaliser.
struct VyxPreset {
    const char* label;
    float targetLufs, ceilingDb, upMs, downMs;
};
const VyxPreset* VyxPresets(int& count);
void ApplyVyxPreset(audio::VyxNormalizerEffect& effect, const VyxPreset& preset);
// Choosing a mode: the mode and, by its column, the speeds (column 0: 80/300 ms; 1 and 2: 250/1000 ms; 3 unchanged).
void SelectVyxMode(audio::VyxNormalizerEffect& effect, int mode);

// The spectrum's outline as drawn: (left, bottom), the 96 band levels mapped on −90..0 dB, (right, bottom).
void VyxSpectrumOutline(const float* bandsDb, int count, float left, float bottom, float width, float height,
                        ImVector<ImVec2>& outline);

// One frame of the editor.
void DrawVyxNormalizerEditor(const EffectRackTarget& rack, const audio::EffectChain::Slot& slot, int slotIndex,
                             audio::VyxNormalizerEffect& effect, AppUiState& ui);

} // namespace ui
