#pragma once

#include "ui/state/app_ui_state.h"

#include <nlohmann/json_fwd.hpp>

// The "lighting", "waveform" and "subtitleStyle" groups of state.json: the look of the lighting operators' window,
// the band split and colours of the player's waveform, and the look of video subtitles. Readers take the record's
// current values as defaults and keep them for members of the wrong type; writers write every key. Pure functions,
// any thread.

// An RGBA colour [r, g, b] or [r, g, b, a] of numbers (booleans do not count), each clamped to 0..1; with three
// elements the fourth component stays. Any other shape leaves the colour unchanged.
void ReadClampedRgbaJson(const nlohmann::json& object, const char* key, float rgba[4]);
// The same shapes without clamping, numbers or booleans (as 0 or 1) as elements.
void ReadColorRgbaJson(const nlohmann::json& object, const char* key, float rgba[4]);

void ReadLightingJson(const nlohmann::json& group, LightingSettings& lighting);
nlohmann::json WriteLightingJson(const LightingSettings& lighting);

void ReadWaveformJson(const nlohmann::json& group, WaveformStyle& waveform);
nlohmann::json WriteWaveformJson(const WaveformStyle& waveform);

// "bottomPct" of older documents is read into marginPct; "marginPct" wins when both are present and is the one
// written.
void ReadSubtitleStyleJson(const nlohmann::json& group, SubtitleStyle& style);
nlohmann::json WriteSubtitleStyleJson(const SubtitleStyle& style);
