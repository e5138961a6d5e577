#pragma once

#include "net/emby/emby_item.h"
#include "net/emby/emby_replies.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The client of one media server (Emby) over its REST interface.
//
// EmbyClient is a small value record: server address, signed-in user, device
// identity and the outcome of the last call. It is copied freely; the browser
// keeps the current one and every background job works on its own copy, so a
// client is never shared between threads and needs no lock. Every REST call
// goes through request(), which builds the address (server + "/emby" + path),
// sets the Emby headers and sends through net::SendHttpRequest, blocking the
// calling (worker) thread for at most timeoutMs per phase.
//
// Failure convention: every call returns bool; on false lastError holds a
// Czech text without diacritics and lastHttpStatus the status of the answer
// (0 when none came or the call was refused before sending). Output records
// are emptied at the start of every call. Failed calls write one log line
// "emby: ..." whose path passes through the redaction; tokens and passwords
// never reach the log. Nothing is thrown and nothing is retried here.
namespace net {

// Input of the three playback reports and of stopTranscoding.
struct EmbyPlaybackReport {
    std::string itemId;
    std::string mediaSourceId; // may be empty
    std::string playSessionId;
    double positionSeconds = 0.0;
    bool isPaused = false; // sent with Progress only
};

struct EmbyClient {
    std::string serverUrl;   // normalised (NormalizeEmbyServerUrl); empty = no server
    std::string accessToken; // sent as X-Emby-Token
    std::string userId;      // valid Emby id or empty
    std::string userName;
    std::string deviceIdOverride; // device id to send; empty = the stored one (GetEmbyDeviceId)
    std::string clientVersion = "0";
    int32_t timeoutMs = 8000; // per request
    std::string lastError;
    int32_t lastHttpStatus = 0;

    bool signedIn() const { return !accessToken.empty() && !userId.empty(); }
    std::string deviceId() const;

    // One REST call. method "GET" or "POST"; pathAndQuery after "/emby",
    // beginning with '/', query already encoded; body empty for none; noToken
    // only for the sign-in call. True for a status 200-299 with the answer in
    // responseBody (answers over 4 MiB fail).
    bool request(const char* method, const std::string& pathAndQuery, const std::string& body,
                 std::string& responseBody, bool noToken = false);

    // Calls without a request.
    bool setServerUrl(const std::string& text);
    void setLogin(const std::string& token, const std::string& id);
    std::string absoluteUrl(const std::string& address) const;
    std::string imageUrl(const std::string& itemId, int32_t maxWidth) const;

    // Reading calls (GET). Paging: startIndex below 0 becomes 0, limit is
    // kept within 1..500.
    bool getSystemInfo(EmbySystemInfo& info);
    bool getViews(std::vector<EmbyView>& views);
    bool getItems(const std::string& parentId, const std::string& includeItemTypes, int32_t startIndex, int32_t limit,
                  const std::string& searchTerm, const std::string& sortBy, EmbyItemList& list);
    bool getItem(const std::string& itemId, EmbyItem& item);
    bool getResumeItems(int32_t limit, EmbyItemList& list);
    bool getSeasons(const std::string& seriesId, EmbyItemList& list);
    bool getEpisodes(const std::string& seriesId, const std::string& seasonId, EmbyItemList& list);
    bool getLiveTvChannels(int32_t startIndex, int32_t limit, std::vector<EmbyChannel>& channels,
                           int32_t* total = nullptr);
    bool getLiveTvPrograms(const std::vector<std::string>& channelIds, std::vector<EmbyProgram>& programmes);
    // How to play an item: maxKbps 0 or less asks for direct play, above 0 for
    // a transcode within that bitrate (see emby_playback_info.h).
    bool getPlaybackInfo(const std::string& itemId, EmbyPlaybackInfo& info, int32_t maxKbps,
                         const std::string& mediaSourceId, int32_t audioStreamIndex);

    // Writing calls (POST). The password is wiped from memory after sending.
    bool authenticateByName(const std::string& name, const std::string& password, std::string* errorText = nullptr);
    bool reportPlaybackStart(const EmbyPlaybackReport& report);
    bool reportPlaybackProgress(const EmbyPlaybackReport& report);
    bool reportPlaybackStopped(const EmbyPlaybackReport& report);
    bool stopTranscoding(const std::string& itemId, const std::string& playSessionId);

private:
    bool requireSignIn();
    bool sendReport(const char* path, const EmbyPlaybackReport& report, bool withPaused);
    bool fetchList(const std::string& pathAndQuery, EmbyItemList& list, const char* unreadable);
};

// The X-Emby-Authorization value:
// MediaBrowser Client="Ulvo", Device="PC", DeviceId="<id>", Version="<version or 0>".
std::string EmbyAuthorizationHeader(const std::string& deviceId, const std::string& clientVersion);
// Control bytes dropped, '"' written as '\'', at most 128 bytes (whole characters).
std::string SanitizeEmbyHeaderValue(const std::string& text);
// The values of api_key, ticket, token, accesstoken, pw, password and
// x-emby-token (any case) replaced by "..." for the log.
std::string RedactEmbyUrl(const std::string& text);
// The compact JSON body of a playback report (keys in ascending order).
std::string EmbyReportBody(const EmbyPlaybackReport& report, bool withPaused);

// Runs one background job at a time per kind of work, used from the UI
// thread only. start() runs the job on a network worker of its own
// (net/net_workers.h: its requests run under the worker's cancel token, and the
// exit cancels and joins it) and makes it the
// one reported on (an older job still running finishes unseen); poll() is
// true exactly once after the current job ended (also by an exception, which
// is caught and dropped). The job hands its results over through a record it
// shares with the caller, written before the done flag is set.
class EmbyAsync {
public:
    struct State {
        std::atomic<bool> done{false};
    };

    void start(std::function<void()> job);
    bool poll();
    // A job was started and has not ended yet (a finished job not yet polled
    // is not running).
    bool running() const { return state_ && !state_->done.load(std::memory_order_acquire); }
    // Forgets the current job: a running one finishes unseen.
    void reset() { state_.reset(); }
    // Waits until every job of every EmbyAsync has ended, at most timeoutMs; false when some still run. The jobs
    // run on threads of their own, so the program lets them end before it exits rather than pull memory from
    // under them.
    static bool WaitForAllJobs(int timeoutMs);

private:
    static void runJob(std::shared_ptr<State> state, std::function<void()> job);
    std::shared_ptr<State> state_;
};

} // namespace net
