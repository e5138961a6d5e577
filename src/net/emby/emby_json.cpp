/*
 * Checks and parses a reply body, then reads single keys out of the resulting tree with a default
 * for whatever does not fit. The field readers share one lookup that yields null for a missing key
 * or a non-object, which lets callers pass array entries unchecked. Text values are repaired,
 * filtered, cut and trimmed in that order, while ids are taken whole or not at all.
 */
#include "net/emby/emby_json.h"

#include "net/emby/emby_urls.h"
#include "platform/files.h"
#include "platform/text_convert.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace net {

namespace {

constexpr size_t kMaxBodyBytes = 16777216;

// The pointer leads into object and holds only while that object lives unchanged.
const nlohmann::json* Find(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

bool ParseEmbyJsonObject(const std::string& body, nlohmann::json& out) {
    out = nlohmann::json();
    if (body.empty() || body.size() > kMaxBodyBytes) return false;
    // Parsing without exceptions: a syntax error gives a discarded value. Bad
    // UTF-8 inside strings is a syntax error to the parser, so it is repaired
    // first and the reply is read rather than lost.
    out = nlohmann::json::parse(platform::SanitizeUtf8(body), nullptr, false, false);
    // The discarded marker is replaced by an ordinary null. A root of another kind, such as an
    // array, stays in out although the result is false, so callers must test the result.
    if (out.is_discarded()) {
        out = nlohmann::json();
        return false;
    }
    return out.is_object();
}

const nlohmann::json* EmbyItemsArray(const nlohmann::json& root) {
    const nlohmann::json* items = Find(root, "Items");
    return items && items->is_array() ? items : nullptr;
}

std::string CleanJsonText(const std::string& text, size_t maxBytes, bool keepLineBreaks) {
    const std::string valid = platform::SanitizeUtf8(text);
    std::string out;
    out.reserve(std::min(valid.size(), maxBytes + 1));
    // One byte past the limit is collected so the cut can tell whether the
    // last character is complete.
    for (char ch : valid) {
        if (out.size() > maxBytes) break;
        // Unsigned, because with a signed char the bytes of multi-byte characters would be
        // negative and fall under the test for control bytes.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n' ? !keepLineBreaks : (c < 32 || c == 127)) continue;
        out.push_back(ch);
    }
    // With a limit of 4, "abc" followed by a two-byte letter arrives as 5 bytes and is cut to
    // "abc". Trimming comes last, so a blank exposed by the cut goes too.
    out = platform::TruncateUtf8(out, maxBytes);
    return platform::Trim(out, " \t\n");
}

std::string JsonStringField(const nlohmann::json& object, const char* key, size_t maxBytes, bool keepLineBreaks) {
    const nlohmann::json* v = Find(object, key);
    if (!v || !v->is_string()) return std::string();
    return CleanJsonText(v->get_ref<const std::string&>(), maxBytes, keepLineBreaks);
}

std::string JsonEmbyIdField(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = Find(object, key);
    if (!v || !v->is_string()) return std::string();
    const std::string& id = v->get_ref<const std::string&>();
    return IsValidEmbyId(id) ? id : std::string();
}

int64_t JsonInt64Field(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return 0;
    // Tested before is_number_integer, which is also true for unsigned values; reading one above
    // INT64_MAX as signed would turn it negative.
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Converting a double outside the int64_t range is undefined, so the bounds stay just
        // inside 2^63, about 9.22e18. NaN fails both comparisons and gives 0.
        return (d > -9.2e18 && d < 9.2e18) ? static_cast<int64_t>(d) : 0;
    }
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // spoil a good number.
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        if (end == s.c_str() || errno == ERANGE) return 0;
        return n;
    }
    return 0;
}

bool JsonBoolField(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = Find(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::string JsonNumberTextField(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return std::string();
    if (v->is_string()) return CleanJsonText(v->get_ref<const std::string&>(), 32, false);
    if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
    if (v->is_number_float()) {
        // Room for the longest "%f" result: a sign, 309 digits, the point and 6 decimals.
        char text[400];
        std::snprintf(text, sizeof text, "%f", v->get<double>());
        return text;
    }
    return std::string();
}

// The lower bound is one above the type's minimum, so a result can be negated without overflow.
int32_t ClampEmbyInt32(int64_t v) {
    if (v > 2147483647) return 2147483647;
    if (v < -2147483647) return -2147483647;
    return static_cast<int32_t>(v);
}

// 15000000 ticks give 1.5; negative counts give 0.
double EmbyTicksToSeconds(int64_t ticks) {
    return ticks < 1 ? 0.0 : static_cast<double>(ticks) / 10000000.0;
}

} // namespace net
