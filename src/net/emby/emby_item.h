#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// The media-server (Emby) item records and their parsers. Records are plain
// values (texts UTF-8, lists in reply order, default: empty, 0, false),
// filled at once from a reply on the job thread that made the request and
// copied freely afterwards. Texts are cleaned and capped as emby_json.h says;
// times are seconds (the server's ticks / 10^7).
//
// Parsers are pure functions (any thread) that reset their output first and
// report failure only by returning false; nothing is thrown or logged.
namespace net {

// One audio or subtitle stream of a version.
struct EmbyMediaStream {
    int32_t index = -1; // the server's stream index (0..4096)
    std::string type;   // "Audio", "Subtitle", "Video" as sent
    std::string codec;
    std::string language;
    std::string displayTitle;
    std::string title; // cleared when it only repeats the codec, a format or the language
    std::string channelLayout;
    int32_t channels = 0; // 0..64
    bool isDefault = false;
    bool isForced = false;
    bool isExternal = false;
    bool isTextSubtitleStream = false;
    std::string deliveryUrl;
};

// One version of an item.
struct EmbyMediaSource {
    std::string id; // valid id or empty
    std::string name;
    std::string container; // one name or a comma-separated list
    int64_t size = 0;      // bytes
    int32_t bitrate = 0;   // bits per second
    int32_t width = 0;     // of the first video stream
    int32_t height = 0;
    bool isDefault = false;
};

// One item (film, episode, series, season, folder ...). The fields from
// mediaSourceId to bitrate describe the chosen version (the default one, else
// the one the item names, else the first).
struct EmbyItem {
    std::string id;
    std::string name;
    std::string type;
    int32_t productionYear = 0;
    double runTimeSeconds = 0.0;
    int32_t indexNumber = 0;
    int32_t parentIndexNumber = 0;
    std::string seriesName;
    std::string overview;
    double playbackPositionSeconds = 0.0;
    bool played = false;
    std::string mediaSourceId;
    std::string container;
    std::string path;
    std::string videoCodec;
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    std::vector<std::string> audioCodecs;       // i-th audio stream
    std::vector<std::string> audioLanguages;    // i-th audio stream
    std::vector<std::string> subtitleLanguages; // i-th subtitle stream
    std::vector<EmbyMediaStream> streams;       // audio and subtitle streams in array order
    bool supportsDirectPlay = false;
    int64_t size = 0;
    int32_t bitrate = 0;
    std::vector<EmbyMediaSource> mediaSources; // at most 64
};

// One page of items.
struct EmbyItemList {
    std::vector<EmbyItem> items;  // at most 2000
    int32_t totalRecordCount = 0; // never below items.size()
};

// Fills item from one item object; false (item untouched) when it is not an
// object, false (item reset) when it has no valid "Id".
bool ParseEmbyItem(const nlohmann::json& object, EmbyItem& item);
// The video fields, language lists and streams of item from the first 64
// "MediaStreams" entries of one source object.
void ParseEmbyItemStreams(const nlohmann::json& sourceObject, EmbyItem& item);
// One stream object; position is its place in its array.
EmbyMediaStream ParseEmbyMediaStream(const nlohmann::json& object, int32_t position);
// A page from a reply body with "Items" and "TotalRecordCount"; false when the
// body is not an object or has no "Items" array.
bool ParseEmbyItemList(const std::string& body, EmbyItemList& list);

// The index of the first audio stream matching the comma-separated
// preference words in order (by language or display title); -1 when none.
int32_t PickEmbyAudioStream(const std::vector<EmbyMediaStream>& streams, const std::string& preferences);
// Whether a preference word occurs in a lower-case text: words of 3 or more
// bytes anywhere, shorter ones only between non-alphanumeric boundaries.
bool MatchesLanguageToken(const std::string& text, const std::string& word);

} // namespace net
