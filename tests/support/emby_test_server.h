#pragma once

#include "support/http_test_server.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A loopback media server (Emby) that speaks the calls the player makes:
// sign-in, system info, views, items with their query, one item, resume,
// seasons, episodes, live channels and programmes, PlaybackInfo and the three
// session reports. Every call must carry a well-formed X-Emby-Authorization
// header and (except sign-in and system info) the token handed out at
// sign-in; sign-in must not carry a token. A call breaking these rules is
// answered 401 and noted in authProblems(). Media requests (streams under
// /Videos/ and /Audio/, images) carry the token as api_key instead and are
// answered only from answer(), 404 otherwise. Any path can be given another
// answer (a status, a slow or an oversized reply) with answer().
class EmbyTestServer {
public:
    static constexpr const char* kUserName = "divadlo";
    static constexpr const char* kPassword = "tajne \"heslo\"";
    static constexpr const char* kToken = "tok+en/42";
    static constexpr const char* kTokenEncoded = "tok%2Ben%2F42"; // as api_key carries it
    static constexpr const char* kUserId = "u-0001";

    EmbyTestServer();

    // http://127.0.0.1:<port>, without "/emby".
    std::string baseUrl() const { return http_.url(""); }
    // Replaces the answer of a path after "/emby" (for example "/System/Info").
    void answer(const std::string& embyPath, HttpScript script);
    std::vector<HttpTestServer::Request> requests() const { return http_.requests(); }
    std::vector<std::string> authProblems() const;

    // The recorded replies the server gives.
    static const std::string& SystemInfoReply();
    static const std::string& ViewsReply();
    static const std::string& ItemsReply();
    static const std::string& ItemReply();
    static const std::string& SeasonsReply();
    static const std::string& EpisodesReply();
    static const std::string& ChannelsReply();
    static const std::string& ProgramsReply();
    static const std::string& DirectPlaybackReply();
    static const std::string& TranscodePlaybackReply();

private:
    std::optional<HttpScript> handle(const HttpTestServer::Request& request);
    void problem(const std::string& text);

    mutable std::mutex mutex_;
    std::map<std::string, HttpScript> answers_;
    std::vector<std::string> problems_;
    // Last, so it stops answering before the tables its handler reads are destroyed.
    HttpTestServer http_;
};

} // namespace testsupport
