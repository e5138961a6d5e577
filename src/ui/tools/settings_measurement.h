#pragma once

struct CalibrationRun;
struct MeasurementSettings;

// The calibration run of the measurement section, apart from drawing.
// UI thread only.
namespace ui {

// Ends a run by hand or for a lost signal: status 3 (aborted), the mean and
// spread of what was sampled (0 with no sample).
void AbortCalibration(CalibrationRun& run);

// One frame of a running run at now (seconds). usable says whether level (the
// unweighted SPL Slow value, dBFS) can be taken. Aborts on an unusable level
// or an elapsed time below 0 or above 15 s; samples from 1 s on; finishes at
// 5 s: status 1 (calibrated, at least 10 samples within 0.5 dB) sets the
// calibration offset so that the mean reads as the reference level, 2 is an
// unstable signal, 3 too few samples. True when the offset was changed.
bool AdvanceCalibration(CalibrationRun& run, bool usable, float level, double now, MeasurementSettings& settings);

} // namespace ui
