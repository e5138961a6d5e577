#pragma once

#include "audio/measure/measurement_settings.h"
#include "ui/state/app_ui_state.h"

#include <nlohmann/json_fwd.hpp>

// The "recording" and "measurement" groups of state.json: the recorder's device, folder (byte for byte, see
// WritePathJson), format and channels, and the stored part of the measurement settings. Readers take the record's
// current values as defaults and bring values outside their ranges back as the settings window would; writers write
// every key. Pure functions, any thread.

// Reads an RGB colour [r, g, b] of exactly three numbers (booleans do not count), each clamped to 0..1; any other
// shape leaves the colour unchanged.
void ReadClampedRgbJson(const nlohmann::json& object, const char* key, float rgb[3]);

void ReadRecordingJson(const nlohmann::json& group, RecordingSettings& recording);
nlohmann::json WriteRecordingJson(const RecordingSettings& recording);

void ReadMeasurementJson(const nlohmann::json& group, MeasurementSettings& measurement);
nlohmann::json WriteMeasurementJson(const MeasurementSettings& measurement);
