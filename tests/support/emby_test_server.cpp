/*
 * Plays the media server's side of the protocol from fixed JSON replies. Each request goes through
 * handle, which strips the "/emby" prefix, treats media requests apart, checks headers and token,
 * then prefers an answer set by the test over the built-in one for the path. The set answers and
 * the noted problems are shared between handle and the test's own calls, and both are guarded by
 * mutex_.
 */
#include "support/emby_test_server.h"

#include "support/pattern.h"

#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

HttpScript Reply(int status, std::string body = std::string()) {
    HttpScript s;
    s.status = status;
    s.body = std::move(body);
    // Only replies with a body are typed as JSON, so bare statuses such as 401 or 204 carry no
    // Content-Type.
    if (!s.body.empty()) s.headers.emplace_back("Content-Type", "application/json");
    return s;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // Without the size test the unsigned subtraction would wrap and compare would throw for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Like the other replies, the string is built on the first call and lives until the program ends,
// so the returned reference stays valid.
const std::string& EmbyTestServer::SystemInfoReply() {
    static const std::string s =
        R"({"ServerName":"Sklep","Version":"4.8.0.80","OperatingSystem":"Linux","Id":"srv1","LocalAddress":"x"})";
    return s;
}

// The middle entry has no Id but is counted in the total of 3, so the total and the number of
// entries with an Id differ.
const std::string& EmbyTestServer::ViewsReply() {
    static const std::string s = R"({"Items":[
        {"Id":"lib-films","Name":"Filmy","CollectionType":"movies"},
        {"Name":"bez id"},
        {"Id":"lib-shows","Name":"Seriály","CollectionType":"tvshows"}],"TotalRecordCount":3})";
    return s;
}

// The total of 42 is larger than the two items listed, as on one page of a longer list. Times are
// in ticks of 100 ns: 69000000000 is 6900 s, and the position 125000000 is 12.5 s. The second item
// leaves out the year, run time, user data and sources.
const std::string& EmbyTestServer::ItemsReply() {
    static const std::string s = R"({"Items":[
        {"Id":"film1","Name":"Pelíšky","Type":"Movie","ProductionYear":1999,"RunTimeTicks":69000000000,
         "UserData":{"PlaybackPositionTicks":125000000,"Played":false},
         "MediaSources":[{"Id":"ms1","Name":"1080p","Container":"mkv","Size":123456789,"Bitrate":8000000,
           "Path":"/media/pelisky.mkv","SupportsDirectPlay":true,
           "MediaStreams":[{"Type":"Video","Codec":"h264","Width":1920,"Height":1080,"Index":0},
             {"Type":"Audio","Codec":"ac3","Language":"cze","DisplayTitle":"Czech AC3 5.1","Channels":6,"Index":1,"IsDefault":true},
             {"Type":"Subtitle","Codec":"subrip","Language":"eng","Title":"SRT","Index":2,"IsTextSubtitleStream":true,"IsExternal":true}]}]},
        {"Id":"show1","Name":"Návštěvníci","Type":"Series"}],"TotalRecordCount":42})";
    return s;
}

// MediaSourceId names the second source, so taking the first one gives a different file. That
// source's container is a comma-separated list, and its bitrate of 3000000000 is above the signed
// 32-bit limit of 2147483647. In this raw string \r\n stays a JSON escape and becomes a line break
// only when parsed.
const std::string& EmbyTestServer::ItemReply() {
    static const std::string s = R"({"Id":"film1","Name":"Pelíšky","Type":"Movie","Overview":"Vánoce\r\n1967",
        "MediaSourceId":"ms2","MediaSources":[
          {"Id":"ms1","Container":"mkv","Path":"/media/a.mkv","MediaStreams":[{"Type":"Video","Width":1920,"Height":1080}]},
          {"Id":"ms2","Container":"mp4,m4v","Path":"/media/b.mp4","Bitrate":3000000000,
           "MediaStreams":[{"Type":"Video","Codec":"hevc","Width":3840,"Height":2160}]}]})";
    return s;
}

const std::string& EmbyTestServer::SeasonsReply() {
    static const std::string s = R"({"Items":[{"Id":"s1","Name":"Řada 1","Type":"Season","IndexNumber":1},
        {"Id":"s2","Name":"Řada 2","Type":"Season","IndexNumber":2}],"TotalRecordCount":2})";
    return s;
}

const std::string& EmbyTestServer::EpisodesReply() {
    static const std::string s = R"({"Items":[{"Id":"e1","Name":"Pilot","Type":"Episode","SeriesName":"Návštěvníci",
        "IndexNumber":1,"ParentIndexNumber":1,"RunTimeTicks":36000000000}],"TotalRecordCount":1})";
    return s;
}

// ChannelNumber comes once as a string and once as a number, so a reader has to accept both; the
// total of 120 again exceeds the two entries.
const std::string& EmbyTestServer::ChannelsReply() {
    static const std::string s = R"({"Items":[{"Id":"ch1","Name":"ČT1","ChannelNumber":"1","ChannelType":"TV"},
        {"Id":"ch2","Name":"Radiožurnál","ChannelNumber":7,"ChannelType":"Radio"}],"TotalRecordCount":120})";
    return s;
}

// The second programme has neither a channel nor times. The times of the first are UTC with seven
// fractional digits, more than microseconds hold.
const std::string& EmbyTestServer::ProgramsReply() {
    static const std::string s =
        R"({"Items":[{"ChannelId":"ch1","Name":"Zprávy","StartDate":"2026-12-12T18:00:00.0000000Z",
        "EndDate":"2026-12-12T18:30:00.0000000Z","Overview":"Události dne"},{"Name":"bez kanálu"}]})";
    return s;
}

// DirectStreamUrl has neither the "/emby" prefix nor an api_key; handle answers 404 without the
// first and 401 without the second, so the client must add both.
const std::string& EmbyTestServer::DirectPlaybackReply() {
    static const std::string s = R"({"MediaSources":[{"Id":"ms1","Name":"1080p","Container":"mkv","Protocol":"File",
        "Path":"/media/pelisky.mkv","SupportsDirectPlay":true,"SupportsDirectStream":true,"SupportsTranscoding":true,
        "DirectStreamUrl":"/videos/film1/stream.mkv?static=true&MediaSourceId=ms1",
        "MediaStreams":[{"Type":"Video","Codec":"h264","Index":0},{"Type":"Audio","Codec":"ac3","Language":"cze","Index":1},
          {"Type":"Subtitle","Codec":"subrip","Language":"eng","Index":2}]}],"PlaySessionId":"ps-direct"})";
    return s;
}

// The api_key inside TranscodingUrl is not kTokenEncoded, so the client has to put its own token
// there, besides adding "/emby", to get past handle.
const std::string& EmbyTestServer::TranscodePlaybackReply() {
    static const std::string s = R"({"MediaSources":[{"Id":"ms1","Container":"ts","Protocol":"Http",
        "SupportsTranscoding":true,"TranscodingUrl":"/videos/film1/master.m3u8?MediaSourceId=ms1&PlaySessionId=ps-hls&api_key=tok&SubtitleStreamIndex=2&SubtitleMethod=Encode&TranscodeReasons=SubtitleCodecNotSupported,VideoCodecNotSupported",
        "MediaStreams":[{"Type":"Audio","Codec":"aac","Index":1}]}],"PlaySessionId":"ps-hls"})";
    return s;
}

EmbyTestServer::EmbyTestServer() {
    http_.setHandler([this](const HttpTestServer::Request& r) { return handle(r); });
}

// The key must equal the path after "/emby" exactly, letter case included. The method plays no
// part, so one entry answers GET and POST alike, until it is replaced.
void EmbyTestServer::answer(const std::string& embyPath, HttpScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[embyPath] = std::move(script);
}

std::vector<std::string> EmbyTestServer::authProblems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

// Takes mutex_ itself, and the mutex is not recursive, so handle must not hold it when calling
// this.
void EmbyTestServer::problem(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_.push_back(text);
}

std::optional<HttpScript> EmbyTestServer::handle(const HttpTestServer::Request& r) {
    if (!StartsWith(r.path, "/emby/")) return Reply(404);
    // Drops the five characters of "/emby" and keeps the slash: "/emby/System/Info" becomes
    // "/System/Info".
    const std::string path = r.path.substr(5);
    // Media (streams, HLS playlists and segments, images) is fetched by the player's byte sources and the poster job
    // without the Emby headers: such a request is signed by the token in its api_key parameter.
    std::string lowered = path;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The lowered copy lets both "/Videos/" and "/videos/" count as media; the lookup in answers_
    // below still uses the path as it was sent.
    if (r.method == "GET" && (StartsWith(lowered, "/videos/") || StartsWith(lowered, "/audio/") ||
                              (StartsWith(path, "/Items/") && path.find("/Images/") != std::string::npos))) {
        // The search runs on the raw target, so the token must arrive percent-encoded; a plain "+"
        // in a query would commonly be read as a space.
        if (r.target.find(std::string("api_key=") + kTokenEncoded) == std::string::npos) return Reply(401);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = answers_.find(path);
        if (it != answers_.end()) return it->second;
        return Reply(404);
    }
    static const Pattern kAuthorization(
        R"(MediaBrowser Client="Ulvo", Device="PC", DeviceId="[^"\x00-\x1f]{1,128}", Version="[^"\x00-\x1f]{1,128}")");
    if (!kAuthorization.Matches(r.header("X-Emby-Authorization"))) {
        problem(r.method + " " + r.target + ": X-Emby-Authorization \"" + r.header("X-Emby-Authorization") + "\"");
        return Reply(401);
    }
    // A wrong Accept or Content-Type, or a token sent at sign-in, is only noted and the request is
    // still answered, so a test sees it through authProblems() alone.
    if (r.header("Accept") != "application/json") problem(r.method + " " + r.target + ": Accept");
    if (!r.body.empty() && r.header("Content-Type") != "application/json")
        problem(r.method + " " + r.target + ": Content-Type");
    const std::string token = r.header("X-Emby-Token");
    const bool signIn = path == "/Users/AuthenticateByName";
    if (signIn && !token.empty()) problem("sign-in carried a token");
    const bool tokenNeeded = !signIn && path != "/System/Info";
    // System info passes without a token, but a wrong one is refused there too. This 401 leaves no
    // note in problems_.
    if ((tokenNeeded || !token.empty()) && !signIn && token != kToken) return Reply(401);
    {
        // Set answers come after the header and token checks but before the method, body and
        // password are looked at, so one for the sign-in path replaces the password check. The
        // block releases the lock before the built-in replies.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = answers_.find(path);
        if (it != answers_.end()) return it->second;
    }

    const std::string user = std::string("/Users/") + kUserId;
    if (r.method == "POST") {
        // With exceptions off, a malformed or empty body yields a discarded value, which is no
        // object and so gives 400.
        nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object()) return Reply(400);
        if (signIn) {
            if (body.value("Username", "") != kUserName || body.value("Pw", "") != kPassword) return Reply(401);
            nlohmann::json reply = {{"AccessToken", kToken},
                                    {"ServerId", "srv1"},
                                    {"User", {{"Id", kUserId}, {"Name", "Divadlo Na Zábradlí"}}}};
            return Reply(200, reply.dump());
        }
        if (StartsWith(path, "/Items/") && EndsWith(path, "/PlaybackInfo"))
            return Reply(200, body.contains("DeviceProfile") ? TranscodePlaybackReply() : DirectPlaybackReply());
        if (path == "/Sessions/Playing" || path == "/Sessions/Playing/Progress" ||
            path == "/Sessions/Playing/Stopped") {
            // Only the presence of both ids is checked, so a test that cares about their values
            // must read them from requests().
            if (!body.contains("ItemId") || !body.contains("PlaySessionId")) return Reply(400);
            return Reply(204);
        }
        return Reply(404);
    }
    if (r.method != "GET") return Reply(405);
    if (path == "/System/Info") return Reply(200, SystemInfoReply());
    // The user id is part of the compared path, so a request for another user falls through to
    // 404.
    if (path == user + "/Views") return Reply(200, ViewsReply());
    if (path == user + "/Items") return Reply(200, ItemsReply());
    if (path == user + "/Items/Resume") return Reply(200, ItemsReply());
    if (path == user + "/Items/film1") return Reply(200, ItemReply());
    // Any show id gets the same seasons and episodes, whereas single items are known only for
    // film1.
    if (StartsWith(path, "/Shows/") && EndsWith(path, "/Seasons")) return Reply(200, SeasonsReply());
    if (StartsWith(path, "/Shows/") && EndsWith(path, "/Episodes")) return Reply(200, EpisodesReply());
    if (path == "/LiveTv/Channels") return Reply(200, ChannelsReply());
    if (path == "/LiveTv/Programs") return Reply(200, ProgramsReply());
    return Reply(404);
}

} // namespace testsupport
