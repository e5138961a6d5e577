#pragma once

#include "audio/engine/waveform_envelope.h"

#include <cstddef>
#include <imgui.h>

struct WaveformStyle;

// The interactive waveform strip: a track's three-band envelope over a time grid, the play cursor, cue marks, a loop
// region and fade curves, with click/drag seeking and edits of the loop, the marks and the fade lengths. It draws a
// view (a window of the track given as fractions of its length) and works on fractions and plain exchange records;
// it knows nothing of playlists. UI thread only, inside an ImGui window. One drag state serves every caller, since
// only one widget can be held at a time.
namespace ui {

// Loop region as fractions of the track; `changed` is set by the widget when it edited the record.
struct WaveLoopEdit {
    bool enabled = false;
    float start = 0.0f, end = 0.0f;
    bool changed = false;
};

// Start and end cue marks as fractions (negative = no mark).
struct WaveMarkerEdit {
    float start = -1.0f, end = -1.0f;
    bool changed = false;
};

// Fade lengths in seconds of a track of `length` seconds (the fades count only when it is above 0), their shapes
// (audio::FadeCurve 0..5; 6 draws linear, others as 0), and a right click on a fade handle (1 fade-in, 2 fade-out).
struct WaveFadeEdit {
    float length = 0.0f;
    float fadeIn = 0.0f, fadeOut = 0.0f;
    int fadeInShape = 0, fadeOutShape = 0;
    bool changed = false;
    int shapeMenu = 0;
};

// The envelope's bands as mirrored coloured columns over the rectangle at topLeft (width × height): column i shows
// the envelope position ((i / width) × view width + viewStart − latencyFraction) × N, linearly interpolated; bands
// switched off in the style are 0 and overlapping bands are blended with the screen operation. Draws nothing without
// an envelope, points, width above 1 or height. Shared by every waveform drawn in the program (player pane, skins).
void DrawWaveformBands(ImDrawList* drawList, const audio::WaveformEnvelope* envelope, ImVec2 topLeft, float width,
                       float height, float viewStart, float viewEnd, float latencyFraction, const WaveformStyle& style);

// Per channel 255 − (255 − a)(255 − b)/255 with integer division, full alpha.
ImU32 ScreenBlend(ImU32 a, ImU32 b);

// Grid and hover label text of seconds rounded half up (negative as 0): "m:ss" below an hour, "h:mm:ss" from then.
void FormatGridTime(float seconds, char* buffer, size_t size);

// The grid's major step in seconds for `visibleSeconds` over `width` pixels (labels about 68 px apart), and its minor
// step.
double GridMajorStep(double visibleSeconds, float width);
double GridMinorStep(double majorStep);

// One cue mark at fraction f of the view (start mark: blue flag pointing right; end mark: orange flag pointing left);
// nothing for f < 0 or outside the view.
void DrawWaveMark(ImDrawList* drawList, float f, bool endMark, ImVec2 topLeft, float width, float height,
                  float viewStart, float viewEnd);

// The whole widget at the cursor. Marks are replaced by the marker record's values when it is given. True in the
// frames in which the caller should seek to *seekFraction (only when seekFraction is given).
bool WaveformSeekArea(const char* id, const audio::WaveformEnvelope* envelope, float progress, ImVec2 size,
                      float* seekFraction, const WaveformStyle& style, float viewStart, float viewEnd, float startMark,
                      float endMark, WaveLoopEdit* loop, WaveMarkerEdit* markers, WaveFadeEdit* fades, float length,
                      float latencyFraction);

// The drag mode of the widget being held (0 none, 1 seek, 2 new loop, 3 loop start, 4 loop end, 5 start mark, 6 end
// mark, 7 fade-in, 8 fade-out); for tests.
int WaveformDragMode();

} // namespace ui
