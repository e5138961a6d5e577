#include "state/json_readers.h"

#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/sane_number.h"
#include "platform/text_convert.h"
#include "state/plugin_list_record.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

using nlohmann::json;

namespace {

// Integer readers share the conversion table; nullopt means "use the default".
bool IntegerOf(const json& v, int64_t& out) {
    switch (v.type()) {
    case json::value_t::boolean:
        out = v.get<bool>() ? 1 : 0;
        return true;
    case json::value_t::number_integer:
        out = static_cast<int64_t>(static_cast<uint32_t>(v.get<int64_t>()));
        return true;
    case json::value_t::number_unsigned:
        out = static_cast<int64_t>(static_cast<uint32_t>(v.get<uint64_t>()));
        return true;
    case json::value_t::number_float: {
        const double d = std::trunc(v.get<double>());
        if (!(d >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
              d <= static_cast<double>(std::numeric_limits<uint32_t>::max())))
            return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

const json* JsonMember(const json& object, const char* key) {
    if (!object.is_object() || key == nullptr) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

int JsonGetInt(const json& object, const char* key, const int& fallback) {
    const json* v = JsonMember(object, key);
    int64_t n = 0;
    if (!v || !IntegerOf(*v, n)) return fallback;
    if (v->is_number_float()) {
        if (n > std::numeric_limits<int32_t>::max()) return fallback;
        return static_cast<int>(n);
    }
    return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(n)));
}

unsigned int JsonGetUInt(const json& object, const char* key, const unsigned int& fallback) {
    const json* v = JsonMember(object, key);
    int64_t n = 0;
    if (!v || !IntegerOf(*v, n)) return fallback;
    if (v->is_number_float() && n < 0) return fallback;
    return static_cast<unsigned int>(static_cast<uint32_t>(n));
}

float JsonGetFloat(const json& object, const char* key, const float& fallback) {
    const json* v = JsonMember(object, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>() ? 1.0f : 0.0f;
    if (!v->is_number()) return fallback;
    // A number beyond what a float holds has no float value (it would be used as infinity and written as null).
    const double d = v->get<double>();
    return std::fabs(d) <= std::numeric_limits<float>::max() ? static_cast<float>(d) : fallback;
}

double JsonGetDouble(const json& object, const char* key, const double& fallback) {
    const json* v = JsonMember(object, key);
    if (!v || !v->is_number()) return fallback;
    return v->get<double>();
}

std::string JsonGetString(const json& object, const char* key, const std::string& fallback) {
    const json* v = JsonMember(object, key);
    if (!v || !v->is_string()) return fallback;
    return v->get<std::string>();
}

std::string JsonGetName(const json& object, const char* key, const std::string& fallback) {
    const json* v = JsonMember(object, key);
    if (!v || !v->is_string()) return fallback;
    return CappedName(v->get_ref<const std::string&>());
}

std::string CappedName(const std::string& name) {
    if (name.size() <= kMaxNameBytes) return name;
    return platform::TruncateUtf8(name.substr(0, kMaxNameBytes + 1), kMaxNameBytes);
}

bool JsonGetBool(const json& object, const char* key, const bool& fallback) {
    const json* v = JsonMember(object, key);
    if (!v || !v->is_boolean()) return fallback;
    return v->get<bool>();
}

float FloatInRangeOr(float value, float lo, float hi, float fallback) {
    return value >= lo && value <= hi ? value : fallback;
}

int ClampInt(int value, int lo, int hi) {
    return value < lo ? lo : (value > hi ? hi : value);
}

float ClampFloat(float value, float lo, float hi) {
    if (std::isnan(value)) return lo;
    return value < lo ? lo : (value > hi ? hi : value);
}

bool ReadColorArray(const json& object, const char* key, float rgb[3]) {
    const json* v = JsonMember(object, key);
    if (!v || !v->is_array() || v->size() != 3) return false;
    float read[3];
    for (size_t i = 0; i < 3; ++i) {
        const json& e = (*v)[i];
        if (e.is_boolean())
            read[i] = e.get<bool>() ? 1.0f : 0.0f;
        else if (e.is_number() && std::fabs(e.get<double>()) <= kMaxColorComponent)
            read[i] = static_cast<float>(e.get<double>());
        else
            return false; // a hand-edited text, null or a number no colour holds: keep the colour, read the rest
    }
    std::copy(read, read + 3, rgb);
    return true;
}

json WriteColorArray(const float rgb[3]) {
    return json::array({static_cast<double>(rgb[0]), static_cast<double>(rgb[1]), static_cast<double>(rgb[2])});
}

int FindOutputDeviceByName(const Player& player, const std::string& name) {
    if (name.empty()) return -1;
    for (size_t i = 0; i < player.outputDevices.size(); ++i)
        if (player.outputDevices[i].name == name) return static_cast<int>(i);
    return -1;
}

std::string PlaylistDeviceName(const Player& player, const Playlist& playlist) {
    // A device that is absent now keeps the name it was chosen under.
    return player.deviceNameOf(playlist.output);
}

void WritePathJson(json& object, const char* key, const std::string& path) {
    const std::string bytesKey = std::string(key) + kPathBytesSuffix;
    if (platform::IsWellFormedUtf8(path)) {
        object[key] = path;
        if (object.is_object()) object.erase(bytesKey);
        return;
    }
    object[key] = platform::SanitizeUtf8(path);
    object[bytesKey] = EncodeBase64(std::vector<uint8_t>(path.begin(), path.end()));
}

std::string ReadPathJson(const json& object, const char* key, const std::string& fallback) {
    const std::string bytesKey = std::string(key) + kPathBytesSuffix;
    if (const json* exact = JsonMember(object, bytesKey.c_str()); exact && exact->is_string()) {
        const std::vector<uint8_t> bytes = DecodeBase64(exact->get<std::string>());
        if (!bytes.empty()) return std::string(bytes.begin(), bytes.end());
    }
    return JsonGetString(object, key, fallback);
}

namespace {
// The exact bytes of a "...Bytes" member, or nothing when it is not usable base64.
bool DecodePathBytes(const json* exact, std::string& out) {
    if (!exact || !exact->is_string()) return false;
    const std::vector<uint8_t> bytes = DecodeBase64(exact->get<std::string>());
    if (bytes.empty()) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}
} // namespace

void WritePathListJson(json& object, const char* key, const std::vector<std::string>& paths) {
    const std::string bytesKey = std::string(key) + kPathBytesSuffix;
    json texts = json::array();
    json exact = json::array();
    bool anyRaw = false;
    for (const std::string& path : paths) {
        const bool utf8 = platform::IsWellFormedUtf8(path);
        anyRaw = anyRaw || !utf8;
        texts.push_back(utf8 ? path : platform::SanitizeUtf8(path));
        exact.push_back(utf8 ? json() : json(EncodeBase64(std::vector<uint8_t>(path.begin(), path.end()))));
    }
    object[key] = std::move(texts);
    if (anyRaw)
        object[bytesKey] = std::move(exact);
    else if (object.is_object())
        object.erase(bytesKey);
}

std::string ReadPathListElement(const json& object, const char* key, size_t index, const std::string& fallback) {
    const json* list = JsonMember(object, key);
    if (!list || !list->is_array() || index >= list->size() || !(*list)[index].is_string()) return fallback;
    const std::string bytesKey = std::string(key) + kPathBytesSuffix;
    std::string path;
    if (const json* exact = JsonMember(object, bytesKey.c_str()); exact && exact->is_array() && index < exact->size())
        if (DecodePathBytes(&(*exact)[index], path)) return path;
    return (*list)[index].get<std::string>();
}

json WritePathKeyedJson(const std::vector<std::pair<std::string, json>>& entries) {
    json out = json::object();
    // UTF-8 paths first: they keep their key whatever the readable forms of the others look like.
    for (const auto& [path, entry] : entries)
        if (platform::IsWellFormedUtf8(path)) out[path] = entry;
    for (const auto& [path, entry] : entries) {
        if (platform::IsWellFormedUtf8(path)) continue;
        const std::string readable = platform::SanitizeUtf8(path);
        std::string key = readable;
        for (int n = 2; out.contains(key); ++n)
            key = readable + " (" + std::to_string(n) + ")";
        json exact = entry;
        exact[std::string("path") + kPathBytesSuffix] = EncodeBase64(std::vector<uint8_t>(path.begin(), path.end()));
        out[key] = std::move(exact);
    }
    return out;
}

std::string PathKeyOf(const std::string& key, const json& entry) {
    std::string path;
    if (DecodePathBytes(JsonMember(entry, (std::string("path") + kPathBytesSuffix).c_str()), path)) return path;
    return key;
}

namespace {

// Bytes of a document's text looked over, or read from its file, between two questions whether the reading is to stop.
constexpr size_t kStopCheckBytes = size_t(4) << 20;

// JsonLimitProblem that asks `stop` (when given) every kStopCheckBytes and ends, with *stopped set, once it answers
// true.
std::string LimitProblem(const std::string& text, const JsonLimits& limits, const std::function<bool()>& stop,
                         bool* stopped) {
    if (text.size() > limits.maxBytes)
        return "dokument ma " + std::to_string(text.size()) + " bajtu, vic nez " + std::to_string(limits.maxBytes);
    // Separators counted per open container; strings skipped with their escapes.
    std::vector<size_t> separators;
    bool inString = false, escaped = false;
    size_t stringBytes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (stop && i % kStopCheckBytes == kStopCheckBytes - 1 && stop()) {
            *stopped = true;
            return "cteni zastaveno";
        }
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                continue;
            }
            if (++stringBytes > limits.maxStringBytes)
                return "text delsi nez " + std::to_string(limits.maxStringBytes) + " bajtu";
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            stringBytes = 0;
            break;
        case '[':
        case '{':
            if (separators.size() >= limits.maxDepth)
                return "vnoreni hlubsi nez " + std::to_string(limits.maxDepth) + " urovni";
            separators.push_back(0);
            break;
        case ']':
        case '}':
            if (!separators.empty()) separators.pop_back();
            break;
        case ',':
            if (!separators.empty() && ++separators.back() >= limits.maxElements)
                return "pole nebo objekt s vice nez " + std::to_string(limits.maxElements) + " prvky";
            break;
        default:
            break;
        }
    }
    return std::string();
}

} // namespace

std::string JsonLimitProblem(const std::string& text, const JsonLimits& limits) {
    bool stopped = false;
    return LimitProblem(text, limits, {}, &stopped);
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at text[at], or -1 when there is none.
int EscapedUnit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Where the text's strings hold a "\uXXXX" escape of a surrogate without its other half.
std::vector<size_t> LoneSurrogateEscapes(const std::string& text, const std::function<bool()>& stop, bool* stopped) {
    std::vector<size_t> lone;
    bool inString = false;
    size_t asked = 0;
    for (size_t i = 0; i < text.size();) {
        if (stop && i >= asked + kStopCheckBytes) {
            asked = i;
            if (stop()) {
                *stopped = true;
                return {};
            }
        }
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
            ++i;
        } else if (c == '"') {
            inString = false;
            ++i;
        } else if (c != '\\') {
            ++i;
        } else if (const int unit = EscapedUnit(text, i); unit < 0xD800 || unit > 0xDFFF) {
            i += unit < 0 ? 2 : 6;
        } else if (const int next = EscapedUnit(text, i + 6); unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            i += 12;
        } else {
            lone.push_back(i);
            i += 6;
        }
    }
    return lone;
}

// The parser's own document builder, asked every few thousand values whether the reading is to stop: answering yes
// ends the parse as a failure, at once, however long the text.
class StoppableDomParser : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    StoppableDomParser(json& root, const std::function<bool()>& stop) : json_sax_dom_parser(root, false), stop_(stop) {}
    bool null() { return go() && json_sax_dom_parser::null(); }
    bool boolean(bool value) { return go() && json_sax_dom_parser::boolean(value); }
    bool number_integer(number_integer_t value) { return go() && json_sax_dom_parser::number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return go() && json_sax_dom_parser::number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) {
        return go() && json_sax_dom_parser::number_float(value, text);
    }
    bool string(string_t& value) { return go() && json_sax_dom_parser::string(value); }
    bool start_object(std::size_t size) { return go() && json_sax_dom_parser::start_object(size); }
    bool start_array(std::size_t size) { return go() && json_sax_dom_parser::start_array(size); }
    bool stopped() const { return stopped_; }

private:
    bool go() {
        if ((++values_ & 4095) == 0 && stop_()) stopped_ = true;
        return !stopped_;
    }
    const std::function<bool()>& stop_;
    uint64_t values_ = 0;
    bool stopped_ = false;
};

// Strict JSON; a discarded value when the text is not JSON or the reading was stopped (*stopped then true).
json ParseText(const std::string& text, const std::function<bool()>& stop, bool* stopped) {
    if (!stop) return json::parse(text, nullptr, false);
    json root;
    StoppableDomParser builder(root, stop);
    const bool ok = json::sax_parse(text, &builder, json::input_format_t::json, true) && !builder.is_errored();
    if (builder.stopped()) {
        if (stopped) *stopped = true;
        // A reading is stopped because the program ends: the part already built is left to the end of the process,
        // as freeing millions of values one by one would keep it waiting for seconds.
        static_cast<void>(new json(std::move(root)));
        return json(json::value_t::discarded);
    }
    return ok ? root : json(json::value_t::discarded);
}

// Numbers written beyond what a double holds (1e999, an integer of 400 digits) outside strings, as (place, length).
// The parser refuses the whole document for one of them.
std::vector<std::pair<size_t, size_t>> OutOfRangeNumbers(const std::string& text) {
    // Read as the format writes them, whatever the program's locale says about the decimal point.
    static const locale_t plain = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    std::vector<std::pair<size_t, size_t>> found;
    bool inString = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            if (c == '"') inString = false;
            i += c == '\\' ? 2 : 1;
            continue;
        }
        if (c == '"') inString = true;
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && text[end] != '\0' && std::strchr("0123456789+-.eE", text[end]) != nullptr)
            ++end;
        const std::string token = text.substr(i, end - i);
        if (plain != nullptr && !std::isfinite(strtod_l(token.c_str(), nullptr, plain))) found.emplace_back(i, end - i);
        i = end;
    }
    return found;
}

} // namespace

namespace {

// ReadLimitedDocument in pieces of kStopCheckBytes, asking `stop` before each: a document of tens of megabytes on a
// slow or busy disk is given up as soon as it answers true (false, the reason "cteni zastaveno").
bool ReadStoppable(const std::string& path, std::string& text, std::string* problem, const JsonLimits& limits,
                   const std::function<bool()>& stop) {
    if (problem) problem->clear();
    FILE* file = platform::OpenRegularFileForReading(path);
    if (file == nullptr) return false;
    struct Closer {
        FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{file};
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t size = ftello(file);
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return false;
    if (static_cast<uint64_t>(size) > limits.maxBytes) {
        if (problem)
            *problem = "dokument ma " + std::to_string(size) + " bajtu, vic nez " + std::to_string(limits.maxBytes);
        return false;
    }
    std::string read;
    read.reserve(static_cast<size_t>(size));
    std::vector<char> piece(std::min(kStopCheckBytes, static_cast<size_t>(size) + 1));
    for (;;) {
        if (stop()) {
            if (problem) *problem = "cteni zastaveno";
            return false;
        }
        const size_t got = std::fread(piece.data(), 1, piece.size(), file);
        read.append(piece.data(), got);
        if (got < piece.size()) break;
    }
    if (std::ferror(file)) return false;
    text = std::move(read);
    return true;
}

} // namespace

json ParseLimitedJson(const std::string& text, std::string* problem, const JsonLimits& limits,
                      const std::function<bool()>& stop) {
    // Each look over a text of tens of megabytes takes its time on a busy machine: a stop is seen between them too.
    const auto stopped = [&] {
        if (!stop || !stop()) return false;
        if (problem) *problem = "cteni zastaveno";
        return true;
    };
    bool passStopped = false;
    const auto passEnded = [&] {
        if (passStopped && problem) *problem = "cteni zastaveno";
        return passStopped || stopped();
    };
    std::string why = LimitProblem(text, limits, stop, &passStopped);
    if (passEnded()) return json(json::value_t::discarded);
    if (why.empty()) {
        // The parser refuses the whole document for one lone surrogate; the copy is made only for such a text.
        const std::vector<size_t> lone = LoneSurrogateEscapes(text, stop, &passStopped);
        if (passEnded()) return json(json::value_t::discarded);
        std::string repaired;
        if (!lone.empty()) {
            repaired = text;
            for (size_t at : lone)
                repaired.replace(at, 6, "\\ufffd");
        }
        const std::string& source = lone.empty() ? text : repaired;
        bool parseStopped = false;
        json value = ParseText(source, stop, &parseStopped);
        if (!value.is_discarded()) return value;
        if (parseStopped) {
            if (problem) *problem = "cteni zastaveno";
            return value;
        }
        // A number beyond the double's range is a wrong value, not a broken document: it reads as null, which every
        // reader takes as missing, so the setting keeps its default. Looked for only once the text failed.
        if (const auto huge = OutOfRangeNumbers(source); !huge.empty()) {
            std::string nulled;
            nulled.reserve(source.size());
            size_t from = 0;
            for (const auto& [at, length] : huge) {
                nulled.append(source, from, at - from);
                nulled += "null";
                from = at + length;
            }
            nulled.append(source, from, std::string::npos);
            value = ParseText(nulled, stop, &parseStopped);
            if (parseStopped) {
                if (problem) *problem = "cteni zastaveno";
                return value;
            }
            if (!value.is_discarded()) {
                const auto [at, length] = huge.front();
                const size_t line = 1 + static_cast<size_t>(std::count(source.begin(), source.begin() + at, '\n'));
                platform::Log("json: %zu cisel mimo rozsah (prvni '%s' na radku %zu) - ctou se jako chybejici "
                              "hodnoty, plati vychozi",
                              huge.size(), source.substr(at, std::min<size_t>(length, 40)).c_str(), line);
                return value;
            }
        }
        why = "neni platny JSON";
    }
    if (problem) *problem = why;
    return json(json::value_t::discarded);
}

bool ReadLimitedDocument(const std::string& path, std::string& text, std::string* problem, const JsonLimits& limits,
                         const std::function<bool()>& stop) {
    if (stop) return ReadStoppable(path, text, problem, limits, stop);
    uint64_t size = 0;
    if (platform::ReadWholeFile(path, text, limits.maxBytes, &size)) return true;
    if (problem)
        *problem = size > limits.maxBytes
                       ? "dokument ma " + std::to_string(size) + " bajtu, vic nez " + std::to_string(limits.maxBytes)
                       : std::string();
    return false;
}

double SaneNumber(double value, double lo, double hi, double fallback, const char* key) {
    return platform::SaneNumber(value, lo, hi, fallback, key);
}
