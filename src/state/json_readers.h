#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class Player;
class Playlist;

// The tolerant readers through which every stored value reaches the program.
// A member that is missing, null, of a kind that does not convert, or inside
// something that is not an object gives the caller's default; nothing here
// throws or logs. Settings pass their current value as the default, so a bad
// member leaves the setting as it was. Any thread; pure functions.
//
// Conversions: booleans count as 1/0 for the integer and float readers (not
// for the double reader); integers give their low 32 bits; fractions are cut
// toward zero for the integer readers (a fraction beyond the int range or NaN
// gives the default); strings are read only by JsonGetString.
int JsonGetInt(const nlohmann::json& object, const char* key, const int& fallback);
unsigned int JsonGetUInt(const nlohmann::json& object, const char* key, const unsigned int& fallback);
float JsonGetFloat(const nlohmann::json& object, const char* key, const float& fallback);
double JsonGetDouble(const nlohmann::json& object, const char* key, const double& fallback);
std::string JsonGetString(const nlohmann::json& object, const char* key, const std::string& fallback);
bool JsonGetBool(const nlohmann::json& object, const char* key, const bool& fallback);

// Names the user gives (playlists and their tabs, tab colours, palettes, pads,
// pad groups, banks, templates, lighting scenes, recorder channels) are read
// through JsonGetName: a text of more than kMaxNameBytes is cut there, on a
// character boundary. No one types a name that long (the rename fields take
// 259 bytes, and 1 KiB is more than any tab, pad or list can show); a longer
// one in a file is damage, and would cost every frame that draws it and every
// save that writes it.
inline constexpr size_t kMaxNameBytes = 1024;
std::string JsonGetName(const nlohmann::json& object, const char* key, const std::string& fallback);
// A name read some other way (an element of a list of names), cut the same way.
std::string CappedName(const std::string& name);

// The member `key` of an object, or null when the value is no object or has
// no such member.
const nlohmann::json* JsonMember(const nlohmann::json& object, const char* key);

// Stored times and fades become frame counts in the sound. Up to this many
// seconds (some 31 years) every such count, and a fade's milliseconds times the
// rate, stays well inside 64 bits at any rate the player plays; a longer stored
// time (infinity too) is taken as this long, which plays the same.
inline constexpr double kLongestStoredSeconds = 1e9;
inline double CapStoredSeconds(double seconds) {
    return seconds > kLongestStoredSeconds ? kLongestStoredSeconds : seconds;
}
inline double CapStoredMilliseconds(double ms) {
    return ms > kLongestStoredSeconds * 1000.0 ? kLongestStoredSeconds * 1000.0 : ms;
}

// Range-or-fallback: the value when lo <= value <= hi, else fallback (also for NaN).
float FloatInRangeOr(float value, float lo, float hi, float fallback);
// Clamp for ints.
int ClampInt(int value, int lo, int hi);
// Clamp for floats; NaN becomes lo.
float ClampFloat(float value, float lo, float hi);
// Choice 0..n -> fallback.
inline int ChoiceOr(int value, int n, int fallback) {
    return value >= 0 && value <= n ? value : fallback;
}

// Reads an RGB colour stored as [r, g, b]: only an array of exactly three
// elements that are all numbers or booleans changes the colour (a boolean
// counts as 0 or 1); any other shape, an element of another kind or a number
// beyond what a float holds (which has no float value) leaves it as it was.
// Components are not clamped. True when the colour was taken.
inline constexpr double kMaxColorComponent = std::numeric_limits<float>::max();
bool ReadColorArray(const nlohmann::json& object, const char* key, float rgb[3]);
nlohmann::json WriteColorArray(const float rgb[3]);

// The list rule: when the member is an array, the list is emptied and each
// element that `take` accepts (returns true for, having appended it) is kept.
template <typename List, typename Take>
void ReadListJson(const nlohmann::json& object, const char* key, List& list, Take take) {
    const nlohmann::json* member = JsonMember(object, key);
    if (!member || !member->is_array()) return;
    list.clear();
    for (const nlohmann::json& element : *member)
        take(element, list);
}

// Device names of stored playlists: the index of the first playback device
// whose name equals `name` byte for byte (-1 for none or an empty name), and
// the name of the device a playlist's route names ("" for the default device;
// a device that is not listed now keeps the name it was chosen under).
int FindOutputDeviceByName(const Player& player, const std::string& name);
std::string PlaylistDeviceName(const Player& player, const Playlist& playlist);

// Paths are bytes. A path that is well-formed UTF-8 is stored as a text under
// `key`, as it always was; any other path is stored under `key` with each bad
// byte shown as U+FFFD (for reading) and, exactly, as base64 under
// `key` + "Bytes". Reading prefers the exact form when it is there and decodes.
inline constexpr const char* kPathBytesSuffix = "Bytes";
void WritePathJson(nlohmann::json& object, const char* key, const std::string& path);
std::string ReadPathJson(const nlohmann::json& object, const char* key, const std::string& fallback);
// Arrays of paths: `key` holds the readable forms; when any path is not
// UTF-8, `key` + "Bytes" holds at the same index its exact bytes as base64
// (null for the others). ReadPathListElement gives element `index` exactly,
// or fallback when that element is not a text.
void WritePathListJson(nlohmann::json& object, const char* key, const std::vector<std::string>& paths);
std::string ReadPathListElement(const nlohmann::json& object, const char* key, size_t index,
                                const std::string& fallback);
// Objects keyed by path: a UTF-8 path is the key as it always was; any other
// path is keyed by its readable form (made unique with " (2)", " (3)", ...
// where two would meet) and its entry, an object, carries the exact bytes as
// base64 under "pathBytes". WritePathKeyedJson builds the object from (path,
// entry) pairs; PathKeyOf gives the path an entry of a read object stands for.
nlohmann::json WritePathKeyedJson(const std::vector<std::pair<std::string, nlohmann::json>>& entries);
std::string PathKeyOf(const std::string& key, const nlohmann::json& entry);

// Limits on documents read from files (state, exports, templates), checked on
// the text before it is parsed, so that a damaged or hostile document can
// neither exhaust the stack (the JSON value's copy, compare and dump recurse)
// nor grow into a document of hundreds of megabytes at the next save. The
// program's own writers of state and export documents keep the same limits
// (WriteStateText, WriteFileUtf8), so a file it wrote is never one it refuses to read.
struct JsonLimits {
    size_t maxBytes = size_t(256) << 20; // the whole text
    size_t maxDepth = 256;               // arrays and objects inside each other
    // Elements of one array or members of one object: no count of their own by default, as the program stores
    // lists as long as the user makes them (a playlist of any number of tracks); the size bounds them.
    size_t maxElements = SIZE_MAX;
    // One string, as written: none of its own by default either, as a plug-in's state (a long base64 text) is as long
    // as the plug-in makes it; the size bounds it.
    size_t maxStringBytes = SIZE_MAX;
};
// Empty when the text stays within the limits, else why not (for the log).
std::string JsonLimitProblem(const std::string& text, const JsonLimits& limits = {});
// Parses a document that stays within the limits (strict JSON, nothing after
// the value). A refused or malformed text gives a discarded value and, when
// `problem` is given, the reason. An escaped half of a UTF-16 surrogate pair
// without its other half ("\ud800" alone, which no UTF-8 text can hold) is read
// as U+FFFD: it costs its character, not the document. So does a number beyond
// what a double holds (1e999): it is read as null, so the member keeps its
// default, and the count of such numbers is logged with the first one's line.
// With `stop`, the looks over the text ask it every few megabytes and the
// parse every few thousand values, and each ends as soon as it answers true:
// a discarded value, the reason "cteni zastaveno". It is meant
// for a reading that ends with the program: the part already built is not
// freed (that alone could take seconds).
nlohmann::json ParseLimitedJson(const std::string& text, std::string* problem = nullptr, const JsonLimits& limits = {},
                                const std::function<bool()>& stop = {});
// Reads a document's file for ParseLimitedJson. A file bigger than
// limits.maxBytes is refused by its size before any of it is read: false,
// with the reason in `problem`. A file that cannot be read: false, `problem`
// empty. With `stop`, the file is read in pieces of a few megabytes and `stop`
// is asked before each: once it answers true, false with the reason
// "cteni zastaveno" (and `text` as it was).
bool ReadLimitedDocument(const std::string& path, std::string& text, std::string* problem = nullptr,
                         const JsonLimits& limits = {}, const std::function<bool()>& stop = {});

// Numbers that reach the sound or the timing (gains, fades, crossfades,
// offsets): a value that is not finite or lies outside lo..hi is replaced by
// the fallback, and the first such value of each key is logged
// (platform::SaneNumber, which the effect documents below this layer use too).
double SaneNumber(double value, double lo, double hi, double fallback, const char* key);
