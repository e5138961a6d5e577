/*
 * Turns JSON replies of the server into plain records. Every parser first resets its output, then
 * has the body parsed and copies the fields it knows; the list replies share ParseList, which
 * leaves the per-entry work to a small reader function. Entries that are not objects are skipped,
 * and the list readers also drop those without the id they need, so one bad entry does not spoil a
 * reply. Counts are capped, which bounds what a huge reply can make the client store.
 */
#include "net/emby/emby_replies.h"

#include "net/emby/emby_json.h"

#include <nlohmann/json.hpp>

namespace net {

namespace {

constexpr size_t kMaxListEntries = 2000;
constexpr size_t kMaxReplySources = 64;
constexpr size_t kMaxStreams = 64;

// Walks the "Items" array of a list reply: object entries whose id key holds
// a valid id, at most kMaxListEntries of them.
template <typename Record, typename Read>
bool ParseList(const std::string& body, std::vector<Record>& out, nlohmann::json& root, Read read) {
    // The caller owns root because the item pointer below points into it, and because
    // ParseEmbyChannels reads another field from it afterwards.
    out.clear();
    if (!ParseEmbyJsonObject(body, root)) return false;
    const nlohmann::json* items = EmbyItemsArray(root);
    if (!items) return false;
    for (const nlohmann::json& e : *items) {
        // Counts accepted records, not visited entries: rejected ones do not use up the limit. An
        // empty array is a success with no records.
        if (out.size() >= kMaxListEntries) break;
        if (!e.is_object()) continue;
        Record r;
        if (read(e, r)) out.push_back(std::move(r));
    }
    return true;
}

} // namespace

// Token and user id are both required, since later requests need them; the name is optional. The
// result is filled only after both checks, so a failed parse leaves it empty.
bool ParseEmbyLogin(const std::string& body, EmbyLoginResult& result) {
    result = EmbyLoginResult();
    nlohmann::json root;
    if (!ParseEmbyJsonObject(body, root)) return false;
    const std::string token = JsonStringField(root, "AccessToken", 256, false);
    auto user = root.find("User");
    if (token.empty() || user == root.end() || !user->is_object()) return false;
    const std::string id = JsonEmbyIdField(*user, "Id");
    if (id.empty()) return false;
    result.accessToken = token;
    result.userId = id;
    result.userName = JsonStringField(*user, "Name", 128, false);
    return true;
}

// Succeeds as soon as the body parses; none of the three fields is required.
bool ParseEmbySystemInfo(const std::string& body, EmbySystemInfo& info) {
    info = EmbySystemInfo();
    nlohmann::json root;
    if (!ParseEmbyJsonObject(body, root)) return false;
    info.serverName = JsonStringField(root, "ServerName", 128, false);
    info.version = JsonStringField(root, "Version", 32, false);
    info.operatingSystem = JsonStringField(root, "OperatingSystem", 64, false);
    return true;
}

bool ParseEmbyViews(const std::string& body, std::vector<EmbyView>& views) {
    nlohmann::json root;
    return ParseList(body, views, root, [](const nlohmann::json& e, EmbyView& v) {
        v.id = JsonEmbyIdField(e, "Id");
        if (v.id.empty()) return false;
        v.name = JsonStringField(e, "Name", 512, false);
        v.collectionType = JsonStringField(e, "CollectionType", 32, false);
        return true;
    });
}

bool ParseEmbyChannels(const std::string& body, std::vector<EmbyChannel>& channels, int32_t* total) {
    // Zeroed first, so the caller sees 0 and not an old count when parsing fails.
    if (total) *total = 0;
    nlohmann::json root;
    const bool ok = ParseList(body, channels, root, [](const nlohmann::json& e, EmbyChannel& c) {
        c.id = JsonEmbyIdField(e, "Id");
        if (c.id.empty()) return false;
        c.name = JsonStringField(e, "Name", 512, false);
        c.channelNumber = JsonNumberTextField(e, "ChannelNumber");
        c.channelType = JsonStringField(e, "ChannelType", 16, false);
        return true;
    });
    if (ok && total)
        *total = std::max<int32_t>(ClampEmbyInt32(JsonInt64Field(root, "TotalRecordCount")),
                                   static_cast<int32_t>(channels.size()));
    return ok;
}

bool ParseEmbyPrograms(const std::string& body, std::vector<EmbyProgram>& programmes) {
    nlohmann::json root;
    return ParseList(body, programmes, root, [](const nlohmann::json& e, EmbyProgram& p) {
        // A programme is tied to its channel, so the channel id is the required one here and the
        // entry's own id is not read. The dates are kept as text.
        p.channelId = JsonEmbyIdField(e, "ChannelId");
        if (p.channelId.empty()) return false;
        p.name = JsonStringField(e, "Name", 512, false);
        p.startDate = JsonStringField(e, "StartDate", 40, false);
        p.endDate = JsonStringField(e, "EndDate", 40, false);
        p.overview = JsonStringField(e, "Overview", 4096, true);
        return true;
    });
}

void ParseEmbyMediaStreams(const nlohmann::json& sourceObject, std::vector<EmbyMediaStream>& streams) {
    streams.clear();
    if (!sourceObject.is_object()) return;
    auto array = sourceObject.find("MediaStreams");
    if (array == sourceObject.end() || !array->is_array()) return;
    // i is the position in the server's array and counts skipped entries too: with video, audio,
    // subtitle, the audio stream is passed 1 and the subtitle 2. The limit applies to kept
    // streams, so video entries do not use it up.
    for (size_t i = 0; i < array->size() && streams.size() < kMaxStreams; ++i) {
        const nlohmann::json& e = (*array)[i];
        if (!e.is_object()) continue;
        EmbyMediaStream s = ParseEmbyMediaStream(e, static_cast<int32_t>(i));
        if (s.type == "Audio" || s.type == "Subtitle") streams.push_back(std::move(s));
    }
}

bool ParseEmbyPlaybackInfo(const std::string& body, EmbyPlaybackInfo& info) {
    info = EmbyPlaybackInfo();
    nlohmann::json root;
    if (!ParseEmbyJsonObject(body, root)) return false;
    auto sources = root.find("MediaSources");
    // A missing array fails the parse, but an empty one succeeds with no sources;
    // FindEmbyPlaybackSource then returns null.
    if (sources == root.end() || !sources->is_array()) return false;
    for (const nlohmann::json& e : *sources) {
        if (info.sources.size() >= kMaxReplySources) break;
        if (!e.is_object()) continue;
        EmbyPlaybackSource s;
        // Unlike the list parsers, a source without a valid id is kept, with its id left empty.
        s.id = JsonEmbyIdField(e, "Id");
        s.name = JsonStringField(e, "Name", 512, false);
        s.container = JsonStringField(e, "Container", 32, false);
        s.protocol = JsonStringField(e, "Protocol", 16, false);
        s.path = JsonStringField(e, "Path", 4096, false);
        s.isInfiniteStream = JsonBoolField(e, "IsInfiniteStream");
        s.supportsDirectPlay = JsonBoolField(e, "SupportsDirectPlay");
        s.supportsDirectStream = JsonBoolField(e, "SupportsDirectStream");
        s.supportsTranscoding = JsonBoolField(e, "SupportsTranscoding");
        s.directStreamUrl = JsonStringField(e, "DirectStreamUrl", 4096, false);
        s.transcodingUrl = JsonStringField(e, "TranscodingUrl", 4096, false);
        ParseEmbyMediaStreams(e, s.streams);
        info.sources.push_back(std::move(s));
    }
    info.playSessionId = JsonStringField(root, "PlaySessionId", 128, false);
    return true;
}

// The pointer refers into the caller's vector and is valid only until that vector changes or goes
// away. With sources "a" and "b", asking for "b" gives the second and an unknown "x" gives the
// first; with duplicate ids the earlier one wins.
const EmbyPlaybackSource* FindEmbyPlaybackSource(const std::vector<EmbyPlaybackSource>& sources,
                                                 const std::string& id) {
    if (sources.empty()) return nullptr;
    for (const EmbyPlaybackSource& s : sources)
        if (!id.empty() && s.id == id) return &s;
    return &sources.front();
}

} // namespace net
