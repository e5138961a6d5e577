#pragma once

#include "net/emby/emby_item.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// Records and parsers of the media server's (Emby) other replies: sign-in,
// server description, libraries, live-TV channels and programmes, playback
// information. Same conventions as emby_item.h: plain value records, texts
// cleaned and capped, lists capped (2000 entries, 64 sources and streams);
// every parser resets its output first and returns false without a message
// when the body is not an object or lacks its list key. Pure; any thread.
namespace net {

struct EmbyLoginResult {
    std::string accessToken;
    std::string userId;
    std::string userName;
};

struct EmbySystemInfo {
    std::string serverName;
    std::string version;
    std::string operatingSystem;
};

struct EmbyView {
    std::string id;
    std::string name;
    std::string collectionType;
};

struct EmbyChannel {
    std::string id;
    std::string name;
    std::string channelNumber; // as the server wrote it ("7", "7.100000", "7-1")
    std::string channelType;
};

struct EmbyProgram {
    std::string channelId;
    std::string name;
    std::string startDate; // the server's date-time text
    std::string endDate;
    std::string overview;
};

// One playable source of a playback-information reply.
struct EmbyPlaybackSource {
    std::string id; // may be empty
    std::string name;
    std::string container;
    std::string protocol;
    std::string path;
    bool isInfiniteStream = false;
    bool supportsDirectPlay = false;
    bool supportsDirectStream = false;
    bool supportsTranscoding = false;
    std::string directStreamUrl;
    std::string transcodingUrl;           // a server path with its query; see EmbyAbsoluteUrl
    std::vector<EmbyMediaStream> streams; // audio and subtitle streams, at most 64
};

struct EmbyPlaybackInfo {
    std::vector<EmbyPlaybackSource> sources; // at most 64
    std::string playSessionId;
};

// True with a complete result (token, valid user id); else the result is empty.
bool ParseEmbyLogin(const std::string& body, EmbyLoginResult& result);
bool ParseEmbySystemInfo(const std::string& body, EmbySystemInfo& info);
bool ParseEmbyViews(const std::string& body, std::vector<EmbyView>& views);
// total (optional): "TotalRecordCount", never below the channels collected.
bool ParseEmbyChannels(const std::string& body, std::vector<EmbyChannel>& channels, int32_t* total);
bool ParseEmbyPrograms(const std::string& body, std::vector<EmbyProgram>& programmes);
// True for an object with a "MediaSources" array (an empty one included).
bool ParseEmbyPlaybackInfo(const std::string& body, EmbyPlaybackInfo& info);

// Up to 64 audio and subtitle streams from the whole "MediaStreams" array.
void ParseEmbyMediaStreams(const nlohmann::json& sourceObject, std::vector<EmbyMediaStream>& streams);
// The source with that id, else the first; null for an empty list.
const EmbyPlaybackSource* FindEmbyPlaybackSource(const std::vector<EmbyPlaybackSource>& sources, const std::string& id);

} // namespace net
