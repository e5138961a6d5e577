/*
 * Delegates to nlohmann's dump, whose third argument, false, turns off ASCII escaping.
 */
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

namespace platform {

std::string JsonDump(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace platform
