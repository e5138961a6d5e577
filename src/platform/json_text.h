#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace platform {

// The JSON text of value, indented by `indent` blanks per level (-1 for one
// line). Characters outside ASCII are written as UTF-8, not escaped; invalid
// UTF-8 in strings becomes U+FFFD instead of throwing.
std::string JsonDump(const nlohmann::json& value, int indent);

} // namespace platform

using platform::JsonDump;
