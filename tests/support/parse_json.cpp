/*
 * Parses JSON text through nlohmann::json; the stream overloads first read what is left of the
 * stream into a string and hand that to the string_view ones.
 */
#include "support/parse_json.h"

#include <iterator>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

namespace {

std::string Rest(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

nlohmann::json ParseJson(std::string_view text) {
    return nlohmann::json::parse(text);
}

nlohmann::json ParseJson(std::istream& in) {
    return ParseJson(Rest(in));
}

nlohmann::json ParseJsonOrDiscarded(std::string_view text) {
    // No parser callback, and exceptions off: text such as "{" gives a discarded value instead of
    // a throw.
    return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::json ParseJsonOrDiscarded(std::istream& in) {
    return ParseJsonOrDiscarded(Rest(in));
}

bool IsJson(std::string_view text) {
    return nlohmann::json::accept(text);
}

} // namespace testsupport
