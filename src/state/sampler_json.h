#pragma once

#include "audio/sampler/sampler_records.h"

#include <nlohmann/json_fwd.hpp>

// The JSON form of the sampler's records: pad, group and bank objects (also used by bank export and import) and the
// "sampler" object of state.json. Readers take missing or mistyped keys as fixed defaults (not the previous value)
// and bring values back into their ranges. UI thread.

void ReadSamplerPadJson(const nlohmann::json& object, SamplerPad& pad);
nlohmann::json WriteSamplerPadJson(const SamplerPad& pad);
// Reads element i of an array into pad i (objects only; other elements skipped); a non-array changes nothing.
void ReadSamplerPadsJson(const nlohmann::json& value, SamplerPad* pads, int count);
nlohmann::json WriteSamplerPadsJson(const SamplerPad* pads, int count);

void ReadSamplerGroupJson(const nlohmann::json& object, SamplerGroup& group);
nlohmann::json WriteSamplerGroupJson(const SamplerGroup& group);
void ReadSamplerGroupsJson(const nlohmann::json& value, SamplerGroup* groups, int count);
nlohmann::json WriteSamplerGroupsJson(const SamplerGroup* groups, int count);

void ReadSamplerBankJson(const nlohmann::json& object, SamplerBank& bank);
nlohmann::json WriteSamplerBankJson(const SamplerBank& bank);

// Reads the "sampler" value of the state document into `settings` (current values as defaults for the scalars), then
// makes the active bank live; without any bank one is made from the pads read. `value` may be null (no "sampler").
void ReadSamplerSettingsJson(const nlohmann::json* value, SamplerSettings& settings);
nlohmann::json WriteSamplerSettingsJson(const SamplerSettings& settings);
