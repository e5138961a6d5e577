#pragma once

struct AppUiState;
struct SamplerPad;
namespace audio {
class Sampler;
}

// The sampler pad settings window: one pad's name, group, volume, loop mode, gate and retrigger mode, and on the
// pad's waveform its play region (trim), fades and loop region, with numeric sections for the same values. Every
// change goes straight to the live sampler through its setters; nothing is applied on closing. The window follows
// ui.samplerPadSettingsPad; its waveform view, the fade-shape popup's target and the end-from-sample-end switch live
// for the whole run. Times in seconds of the file, fades in milliseconds. UI thread only, inside the window's own
// ImGui context.
namespace ui {

// One frame of the window.
void DrawSamplerSettingsWindow(audio::Sampler& sampler, AppUiState& ui);

// Pieces of the window. Each returns true when it changed the pad.
bool DrawSamplerPadNameField(audio::Sampler& sampler, int pad, float width);
bool DrawSamplerGroupPicker(audio::Sampler& sampler, int pad);
bool SamplerGroupChip(int group, bool selected);
bool DrawSamplerRetriggerCombo(audio::Sampler& sampler, int pad);

// The edits the window makes, as plain arithmetic (L = the file's length in seconds).
struct SamplerRegion {
    double start = 0.0, end = 0.0;
};
// The end in effect: endSec when 0 < endSec <= L, else L.
double SamplerEffectiveEnd(const SamplerPad& pad, double length);
// A click at fraction f of the file moves the nearer trim marker (the start on a tie); the end becomes 0 (file end)
// when it lands within 1 ms of L.
SamplerRegion SamplerTrimAtClick(double startSec, double effectiveEnd, double length, float fraction);
// A start time entered in the fields: at most L - 0.02 (0 when L <= 0.02).
double SamplerStartFromEntry(double entered, double length);
// An end time entered in the fields (fromSampleEnd: counted back from the file end, 0 = the file end); raised to at
// least start + 0.02, and 0 (file end) when it reaches L - 0.001.
double SamplerEndFromEntry(double entered, double length, double startSec, bool fromSampleEnd);
// A loop region entered as a..b: the end at most L and at least a + 0.05 (within L).
SamplerRegion SamplerLoopFromEntry(double a, double b, double length);
// The wheel zoom of the view around the fraction `anchor` of the visible part (wheel > 0 zooms in); the width stays
// within 0.0008..1 and the view within 0..1.
void SamplerZoomView(float& viewStart, float& viewEnd, float anchor, float wheel);
// The loop crossfade in seconds that fits a region (at most 0.9 of it).
double SamplerLoopCrossfadeUsed(float crossfadeMs, double regionSec);

// The window's view (fractions of the file) for tests.
void SamplerPadWindowView(float* viewStart, float* viewEnd);

} // namespace ui
