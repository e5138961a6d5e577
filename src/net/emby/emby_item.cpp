/*
 * Turns the JSON objects of a server reply into plain item, version and stream records. A list
 * body is parsed to one JSON root, then each entry goes through the item parser, which collects
 * the versions, settles on one of them and copies its container, path, size and streams into the
 * item. Fields are read through the tolerant readers of emby_json.h, so a missing or odd value
 * becomes a default and does not fail the item; a missing or invalid id does. Separately, the
 * preference matcher picks an audio stream from the records built here.
 */
#include "net/emby/emby_item.h"

#include "net/emby/emby_json.h"
#include "net/emby/emby_urls.h"
#include "platform/files.h"
#include "platform/text_convert.h"

#include <nlohmann/json.hpp>

namespace net {

namespace {

constexpr size_t kMaxSources = 64;
constexpr size_t kMaxStreamEntries = 64;
constexpr size_t kMaxItems = 2000;

// Clamps before narrowing, so a large value cannot wrap: 3000000000 gives 2147483647 and -5 gives
// 0.
int32_t NonNegative(int64_t v) {
    const int32_t c = ClampEmbyInt32(v);
    return c < 0 ? 0 : c;
}

EmbyMediaSource ParseSource(const nlohmann::json& o) {
    EmbyMediaSource s;
    s.id = JsonEmbyIdField(o, "Id");
    s.name = JsonStringField(o, "Name", 512, false);
    s.container = JsonStringField(o, "Container", 32, false);
    const int64_t size = JsonInt64Field(o, "Size");
    s.size = size < 1 ? 0 : size;
    s.bitrate = NonNegative(JsonInt64Field(o, "Bitrate"));
    auto streams = o.find("MediaStreams");
    if (streams != o.end() && streams->is_array()) {
        // Entries need no object check here, because the field readers treat a non-object as
        // having no keys and its type then reads as empty.
        for (const nlohmann::json& st : *streams) {
            if (JsonStringField(st, "Type", 16, false) != "Video") continue;
            s.width = NonNegative(JsonInt64Field(st, "Width"));
            s.height = NonNegative(JsonInt64Field(st, "Height"));
            break;
        }
    }
    s.isDefault = JsonBoolField(o, "IsDefault");
    return s;
}

// Past the end counts as a boundary. Bytes outside a-z and 0-9 do too, including capitals and the
// bytes of accented letters, so the text must already be lower-case.
bool IsBoundary(const std::string& text, size_t pos) {
    if (pos >= text.size()) return true;
    const char c = text[pos];
    return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
}

} // namespace

EmbyMediaStream ParseEmbyMediaStream(const nlohmann::json& object, int32_t position) {
    EmbyMediaStream s;
    s.index = position;
    auto idx = object.is_object() ? object.find("Index") : object.end();
    // The kind is checked first because JsonInt64Field gives 0 for a missing key, and 0 is a valid
    // index. Without a usable integer in 0..4096 the stream keeps its array position.
    if (object.is_object() && idx != object.end() && idx->is_number_integer()) {
        const int32_t v = ClampEmbyInt32(JsonInt64Field(object, "Index"));
        if (v >= 0 && v <= 4096) s.index = v;
    }
    s.type = JsonStringField(object, "Type", 32, false);
    s.codec = JsonStringField(object, "Codec", 32, false);
    s.language = JsonStringField(object, "Language", 16, false);
    s.displayTitle = JsonStringField(object, "DisplayTitle", 128, false);
    // Filled before the title is tested below, so a title such as "SRT" can be cleared and still
    // be shown through displayTitle.
    if (s.displayTitle.empty()) s.displayTitle = JsonStringField(object, "Title", 128, false);
    s.title = JsonStringField(object, "Title", 128, false);
    if (!s.title.empty()) {
        static const char* const kFormatWords[] = {"srt",    "subrip", "ass", "ssa", "vtt",  "webvtt", "pgs",
                                                   "pgssub", "dvdsub", "sub", "idx", "text", "utf-8",  "utf8"};
        const std::string title = platform::ToLowerAscii(s.title), codec = platform::ToLowerAscii(s.codec),
                          language = platform::ToLowerAscii(s.language);
        // A title adds nothing when it equals the codec or begins with the language code: with
        // language "eng", the title "English" is cleared. The empty checks matter, since every
        // title begins with an empty language.
        bool empty = (!codec.empty() && title == codec) || (!language.empty() && title.rfind(language, 0) == 0);
        for (const char* word : kFormatWords)
            empty = empty || title == word;
        if (empty) s.title.clear();
    }
    s.channelLayout = JsonStringField(object, "ChannelLayout", 32, false);
    const int64_t channels = JsonInt64Field(object, "Channels");
    // An out-of-range count becomes 0, meaning unknown, and is not clamped to 64.
    s.channels = channels >= 0 && channels <= 64 ? static_cast<int32_t>(channels) : 0;
    s.isDefault = JsonBoolField(object, "IsDefault");
    s.isForced = JsonBoolField(object, "IsForced");
    s.isExternal = JsonBoolField(object, "IsExternal");
    s.isTextSubtitleStream = JsonBoolField(object, "IsTextSubtitleStream");
    s.deliveryUrl = JsonStringField(object, "DeliveryUrl", 4096, false);
    return s;
}

// Appends to the lists of item without clearing them, so the item must arrive freshly reset, as
// ParseEmbyItem passes it. The position handed on counts all entries: in Video, Audio, Subtitle
// without "Index" values, the audio stream gets 1 and the subtitle 2.
void ParseEmbyItemStreams(const nlohmann::json& sourceObject, EmbyItem& item) {
    if (!sourceObject.is_object()) return;
    auto streams = sourceObject.find("MediaStreams");
    if (streams == sourceObject.end() || !streams->is_array()) return;
    const size_t count = std::min(streams->size(), kMaxStreamEntries);
    for (size_t i = 0; i < count; ++i) {
        const nlohmann::json& e = (*streams)[i];
        if (!e.is_object()) continue;
        const std::string type = JsonStringField(e, "Type", 32, false);
        if (type == "Video") {
            // The first video entry that names a codec wins. One without a codec leaves videoCodec
            // empty, so a later video entry replaces its size as well.
            if (!item.videoCodec.empty()) continue;
            item.videoCodec = JsonStringField(e, "Codec", 32, false);
            item.videoWidth = ClampEmbyInt32(JsonInt64Field(e, "Width"));
            item.videoHeight = ClampEmbyInt32(JsonInt64Field(e, "Height"));
        } else if (type == "Audio") {
            // Pushed even when empty, so that audioCodecs and audioLanguages keep the same
            // positions.
            item.audioCodecs.push_back(JsonStringField(e, "Codec", 32, false));
            item.audioLanguages.push_back(JsonStringField(e, "Language", 16, false));
            item.streams.push_back(ParseEmbyMediaStream(e, static_cast<int32_t>(i)));
        } else if (type == "Subtitle") {
            item.subtitleLanguages.push_back(JsonStringField(e, "Language", 16, false));
            item.streams.push_back(ParseEmbyMediaStream(e, static_cast<int32_t>(i)));
        }
    }
}

bool ParseEmbyItem(const nlohmann::json& object, EmbyItem& item) {
    if (!object.is_object()) return false;
    item = EmbyItem();
    item.id = JsonEmbyIdField(object, "Id");
    if (item.id.empty()) return false;
    item.name = JsonStringField(object, "Name", 512, false);
    item.type = JsonStringField(object, "Type", 32, false);
    const int64_t year = JsonInt64Field(object, "ProductionYear");
    item.productionYear = year >= 0 && year <= 9999 ? static_cast<int32_t>(year) : 0;
    item.runTimeSeconds = EmbyTicksToSeconds(JsonInt64Field(object, "RunTimeTicks"));
    item.indexNumber = NonNegative(JsonInt64Field(object, "IndexNumber"));
    item.parentIndexNumber = NonNegative(JsonInt64Field(object, "ParentIndexNumber"));
    item.seriesName = JsonStringField(object, "SeriesName", 512, false);
    item.overview = JsonStringField(object, "Overview", 4096, true);
    auto userData = object.find("UserData");
    if (userData != object.end() && userData->is_object()) {
        item.playbackPositionSeconds = EmbyTicksToSeconds(JsonInt64Field(*userData, "PlaybackPositionTicks"));
        item.played = JsonBoolField(*userData, "Played");
    }
    // Runs parallel to item.mediaSources: skipped entries are left out of both, so one index
    // serves the two. The pointers lead into object, which stays unchanged during this call.
    std::vector<const nlohmann::json*> sourceObjects;
    auto sources = object.find("MediaSources");
    if (sources != object.end() && sources->is_array()) {
        for (const nlohmann::json& e : *sources) {
            if (item.mediaSources.size() >= kMaxSources) break;
            if (!e.is_object()) continue;
            item.mediaSources.push_back(ParseSource(e));
            sourceObjects.push_back(&e);
        }
    }
    // An item without versions, such as a folder, is still valid; its version fields keep their
    // defaults.
    if (item.mediaSources.empty()) return true;
    // The list size stands for "none chosen yet". The steps below run in order of preference, and
    // each acts only while that value is still there.
    size_t chosen = item.mediaSources.size();
    for (size_t i = 0; i < item.mediaSources.size() && chosen == item.mediaSources.size(); ++i)
        if (item.mediaSources[i].isDefault) chosen = i;
    if (chosen == item.mediaSources.size()) {
        const std::string wanted = JsonEmbyIdField(object, "MediaSourceId");
        // An empty wanted id must not be compared, as it would match a version whose own id was
        // invalid and therefore stored empty.
        for (size_t i = 0; !wanted.empty() && i < item.mediaSources.size(); ++i)
            if (item.mediaSources[i].id == wanted) {
                chosen = i;
                break;
            }
    }
    if (chosen == item.mediaSources.size()) chosen = 0;
    const EmbyMediaSource& source = item.mediaSources[chosen];
    const nlohmann::json& sourceObject = *sourceObjects[chosen];
    item.mediaSourceId = source.id;
    item.container = source.container;
    item.path = JsonStringField(sourceObject, "Path", 4096, false);
    item.supportsDirectPlay = JsonBoolField(sourceObject, "SupportsDirectPlay");
    item.size = source.size;
    item.bitrate = source.bitrate;
    ParseEmbyItemStreams(sourceObject, item);
    return true;
}

bool ParseEmbyItemList(const std::string& body, EmbyItemList& list) {
    list = EmbyItemList();
    nlohmann::json root;
    if (!ParseEmbyJsonObject(body, root)) return false;
    const nlohmann::json* items = EmbyItemsArray(root);
    if (!items) return false;
    for (const nlohmann::json& e : *items) {
        if (list.items.size() >= kMaxItems) break;
        EmbyItem item;
        // An entry that fails to parse is dropped alone; the rest of the page is kept.
        if (ParseEmbyItem(e, item)) list.items.push_back(std::move(item));
    }
    const int32_t total = ClampEmbyInt32(JsonInt64Field(root, "TotalRecordCount"));
    // A missing total reads as 0, so a page of 20 items without one reports 20. The cast cannot
    // overflow because of the cap of kMaxItems.
    list.totalRecordCount = std::max<int32_t>(total, static_cast<int32_t>(list.items.size()));
    return true;
}

bool MatchesLanguageToken(const std::string& text, const std::string& word) {
    if (text.empty() || word.empty()) return false;
    if (word.size() >= 3) return text.find(word) != std::string::npos;
    // Tries each occurrence until one stands alone. For "en" in "french en" the hit at 2 fails
    // because 'r' precedes it, and the hit at 7 passes with a space before and the end after. In
    // "eng" the following 'g' rules it out.
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
        const bool before = p == 0 || IsBoundary(text, p - 1);
        if (before && IsBoundary(text, p + word.size())) return true;
    }
    return false;
}

// The words form the outer loop, so their order outranks stream order: with "cs,en" a Czech stream
// wins even when an English one comes first. The result is the server's stream index, not a
// position in the vector.
int32_t PickEmbyAudioStream(const std::vector<EmbyMediaStream>& streams, const std::string& preferences) {
    if (preferences.empty()) return -1;
    size_t p = 0;
    while (p <= preferences.size()) {
        size_t comma = preferences.find(',', p);
        if (comma == std::string::npos) comma = preferences.size();
        std::string word = platform::ToLowerAscii(preferences.substr(p, comma - p));
        // Advanced before the empty-word test, so "cs,,en" moves on past the gap. After the last
        // word p becomes size + 1, which ends the loop.
        p = comma + 1;
        word = platform::Trim(word, " \t");
        if (word.empty()) continue;
        for (const EmbyMediaStream& s : streams) {
            if (s.type != "Audio" || s.index < 0) continue;
            if (MatchesLanguageToken(platform::ToLowerAscii(s.language), word) ||
                MatchesLanguageToken(platform::ToLowerAscii(s.displayTitle), word))
                return s.index;
        }
    }
    return -1;
}

} // namespace net
