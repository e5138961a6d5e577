#pragma once

#include "ui/state/dmx_types.h"

#include <nlohmann/json_fwd.hpp>

// The "dmx" group of state.json: the lighting console's output settings. The reader takes the record's current
// values as defaults, brings numbers back into their ranges and keeps at most 512 levels and names and 256 scenes;
// the writer writes every key, all 512 levels, every name and every scene. Pure functions, any thread.

// Levels from an array: element i (i < 512) that is a number becomes level i, cut toward zero and clamped to 0..255;
// other elements leave their level; a value that is not an array changes nothing.
void ReadDmxLevelsJson(const nlohmann::json& value, std::array<uint8_t, kDmxChannels>& levels);

void ReadDmxJson(const nlohmann::json& group, DmxSettings& dmx);
nlohmann::json WriteDmxJson(const DmxSettings& dmx);
