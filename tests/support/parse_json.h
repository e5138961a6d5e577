#pragma once

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

// The JSON reader, compiled once here instead of in every test file that reads
// a document back.
namespace testsupport {

// The value of text; throws nlohmann::json::parse_error when it is not JSON.
nlohmann::json ParseJson(std::string_view text);
// The value of the rest of the stream; throws like the above.
nlohmann::json ParseJson(std::istream& in);
// The value of text, or a discarded value (is_discarded()) when it is not JSON.
nlohmann::json ParseJsonOrDiscarded(std::string_view text);
nlohmann::json ParseJsonOrDiscarded(std::istream& in);
// Whether text is one JSON value.
bool IsJson(std::string_view text);

} // namespace testsupport
