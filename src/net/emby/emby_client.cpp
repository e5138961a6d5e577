/*
 * Calls an Emby server's JSON interface and runs such work on background threads. A typical client
 * call clears its output, checks the sign-in and the ids, builds a path, sends it through
 * request() and gives the answer to a parser. The server address must be set first, and most calls
 * also need a login from authenticateByName() or setLogin(). Failures come back as false with the
 * text in lastError and the HTTP status, if any, in lastHttpStatus. These fields are written
 * without a lock, so one client belongs to one thread at a time. EmbyAsync starts a job on a
 * worker and lets its owner poll for the end.
 */
#include "net/emby/emby_client.h"

#include "net/emby/emby_json.h"
#include "net/emby/emby_login_store.h"
#include "net/emby/emby_urls.h"
#include "net/async_http.h"
#include "net/http_request.h"
#include "net/net_workers.h"
#include "net/percent_encode.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/secret_redact.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <thread>

namespace net {

namespace {

// 4 MiB (4 * 1024 * 1024), passed as the size limit of the response with every request made here.
constexpr uint64_t kMaxAnswerBytes = 4194304;
const char kNotSignedIn[] = "k serveru Emby neni nikdo prihlasen";

std::string LogPath(const std::string& pathAndQuery) {
    return RedactEmbyUrl(pathAndQuery);
}

// Keeps a page size within 1 to 500: 0 or a negative limit becomes 1, and 2000 becomes 500.
int32_t ClampLimit(int32_t limit) {
    return std::clamp<int32_t>(limit, 1, 500);
}

} // namespace

// Makes text fit between the double quotes of a header field: control characters, line breaks
// among them, are dropped, and a double quote becomes a single one because it would end the field
// early.
std::string SanitizeEmbyHeaderValue(const std::string& text) {
    std::string out;
    // One byte past the limit is collected so the cut can keep whole characters.
    for (char ch : text) {
        if (out.size() > 128) break;
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
        // negative, pass the test for c < 32 and be dropped.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) continue;
        out.push_back(ch == '"' ? '\'' : ch);
    }
    return platform::TruncateUtf8(out, 128);
}

std::string EmbyAuthorizationHeader(const std::string& deviceId, const std::string& clientVersion) {
    // The Version field is never sent empty because of a missing version; "0" takes its place.
    const std::string version = clientVersion.empty() ? "0" : clientVersion;
    return "MediaBrowser Client=\"Ulvo\", Device=\"PC\", DeviceId=\"" + SanitizeEmbyHeaderValue(deviceId) +
           "\", Version=\"" + SanitizeEmbyHeaderValue(version) + "\"";
}

// Hides the values of known secret parameters and leaves the rest as it was, so
// "/x?api_key=abc&Limit=5" becomes "/x?api_key=...&Limit=5". Text without a question mark is
// returned unchanged.
std::string RedactEmbyUrl(const std::string& text) {
    const size_t q = text.find('?');
    if (q == std::string::npos) return text;
    static const char* const kSecretKeys[] = {"api_key", "ticket",   "token",       "accesstoken",
                                              "pw",      "password", "x-emby-token"};
    std::string out = text.substr(0, q + 1);
    size_t p = q + 1;
    // Each pass copies one parameter, and every pass but the first puts back the separator that
    // find() skipped. After a trailing "&" the last parameter is empty, so that "&" is kept too.
    for (bool first = true;; first = false) {
        size_t amp = text.find('&', p);
        const std::string param = text.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
        if (!first) out += '&';
        const size_t eq = param.find('=');
        bool secret = false;
        if (eq != std::string::npos) {
            // Keys are compared in lower case, so "Api_Key" matches as well; the output keeps the
            // spelling it came with.
            const std::string key = platform::ToLowerAscii(param.substr(0, eq));
            for (const char* k : kSecretKeys)
                secret = secret || key == k;
        }
        out += secret ? param.substr(0, eq) + "=..." : param;
        if (amp == std::string::npos) break;
        p = amp + 1;
    }
    return out;
}

// Builds the JSON of a playback report. The item id goes in as given, since sendReport() has
// checked it, while a media source id that is not valid is left out rather than failing the
// report.
std::string EmbyReportBody(const EmbyPlaybackReport& report, bool withPaused) {
    nlohmann::json body = nlohmann::json::object();
    body["ItemId"] = report.itemId;
    if (IsValidEmbyId(report.mediaSourceId)) body["MediaSourceId"] = report.mediaSourceId;
    body["PlaySessionId"] = CleanJsonText(report.playSessionId, 128, false);
    int64_t ticks = 0;
    // One second is 10,000,000 ticks and the 0.5 rounds to the nearest: 1.5 s gives 15,000,000.
    // The cap at 1,000,000 s keeps the product far inside int64_t, and a negative or NaN position
    // fails the comparison and stays 0.
    if (report.positionSeconds > 0.0)
        ticks = static_cast<int64_t>(std::min(report.positionSeconds, 1000000.0) * 10000000.0 + 0.5);
    body["PositionTicks"] = ticks;
    body["CanSeek"] = true;
    if (withPaused) body["IsPaused"] = report.isPaused;
    return JsonDump(body, -1);
}

std::string EmbyClient::deviceId() const {
    return deviceIdOverride.empty() ? GetEmbyDeviceId() : deviceIdOverride;
}

// The one way out to the server for all calls of this client. It returns true only for a 2xx
// status; otherwise responseBody stays empty and lastError says why. With noToken set, a stored
// token is not sent, as the login call needs.
bool EmbyClient::request(const char* method, const std::string& pathAndQuery, const std::string& body,
                         std::string& responseBody, bool noToken) {
    // Reset before anything can fail, so a status of 0 after a false return means that no HTTP
    // answer came, not that an older one is still standing.
    lastHttpStatus = 0;
    lastError.clear();
    responseBody.clear();
    if (serverUrl.empty()) {
        lastError = "adresa serveru Emby neni nastavena";
        return false;
    }
    HttpRequest req;
    req.method = method;
    req.url = serverUrl + "/emby" + pathAndQuery;
    req.timeoutMs = timeoutMs;
    req.maxResponseBytes = kMaxAnswerBytes;
    // Identifies the device and program, and goes along even when there is no token yet.
    req.headers.emplace_back("X-Emby-Authorization", EmbyAuthorizationHeader(deviceId(), clientVersion));
    if (!accessToken.empty() && !noToken) req.headers.emplace_back("X-Emby-Token", accessToken);
    req.headers.emplace_back("Accept", "application/json");
    if (!body.empty()) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = body;
    }
    HttpResponse resp;
    const bool answered = SendHttpRequest(req, resp);
    // The body may hold a password, so this copy is wiped whether or not the server answered.
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    if (!req.body.empty()) OPENSSL_cleanse(req.body.data(), req.body.size());
    if (!answered) {
        lastError = "server Emby neodpovida: " + resp.error;
        platform::Log("emby: %s %s -> %s", method, LogPath(pathAndQuery).c_str(), resp.error.c_str());
        return false;
    }
    lastHttpStatus = resp.status;
    if (resp.status >= 200 && resp.status <= 299) {
        responseBody = std::move(resp.body);
        return true;
    }
    // The text depends on noToken too, so the same status can be worded differently for a login
    // and for a call made with a token.
    lastError = EmbyHttpStatusText(resp.status, noToken);
    platform::Log("emby: %s %s -> HTTP %d", method, LogPath(pathAndQuery).c_str(), resp.status);
    return false;
}

bool EmbyClient::setServerUrl(const std::string& text) {
    const std::string url = NormalizeEmbyServerUrl(text);
    // An address that cannot be normalised leaves the previous serverUrl in force.
    if (url.empty()) {
        lastError = "neplatna adresa serveru (ceka se http://stroj:8096)";
        return false;
    }
    serverUrl = url;
    return true;
}

void EmbyClient::setLogin(const std::string& token, const std::string& id) {
    accessToken = token;
    platform::RegisterSecret(accessToken);
    platform::RegisterSecret(PercentEncode(accessToken)); // as addresses carry it
    // The id is pasted into request paths without encoding, so one that fails the check is stored
    // as empty.
    userId = IsValidEmbyId(id) ? id : std::string();
}

std::string EmbyClient::absoluteUrl(const std::string& address) const {
    return EmbyAbsoluteUrl(*this, address);
}

std::string EmbyClient::imageUrl(const std::string& itemId, int32_t maxWidth) const {
    return EmbyImageUrl(*this, itemId, accessToken, maxWidth);
}

// Sets the error itself and clears the status, because request() is not reached and the caller
// would otherwise read the status of an earlier call.
bool EmbyClient::requireSignIn() {
    if (signedIn()) return true;
    lastHttpStatus = 0;
    lastError = kNotSignedIn;
    return false;
}

// Shared by the calls that return an item list. A transport or HTTP failure keeps the text
// request() set; the unreadable text is used only when an answer came but could not be parsed.
bool EmbyClient::fetchList(const std::string& pathAndQuery, EmbyItemList& list, const char* unreadable) {
    std::string answer;
    if (!request("GET", pathAndQuery, std::string(), answer)) return false;
    if (!ParseEmbyItemList(answer, list)) {
        lastError = unreadable;
        return false;
    }
    return true;
}

// Needs no sign-in, only a server address. The result is reset first, so a failed request leaves
// no values of an earlier server.
bool EmbyClient::getSystemInfo(EmbySystemInfo& info) {
    info = EmbySystemInfo();
    std::string answer;
    if (!request("GET", "/System/Info", std::string(), answer)) return false;
    if (!ParseEmbySystemInfo(answer, info)) {
        lastError = "server Emby vratil nesrozumitelne informace o sobe";
        return false;
    }
    return true;
}

bool EmbyClient::getViews(std::vector<EmbyView>& views) {
    // Cleared ahead of the sign-in check, so a refused call does not leave the previous libraries
    // in the list.
    views.clear();
    if (!requireSignIn()) return false;
    std::string answer;
    if (!request("GET", "/Users/" + userId + "/Views", std::string(), answer)) return false;
    if (!ParseEmbyViews(answer, views)) {
        lastError = "server Emby vratil nesrozumitelny seznam knihoven";
        return false;
    }
    return true;
}

// Lists items page by page. An empty parentId leaves the parent filter out, an empty sortBy falls
// back to SortName, and the order is ascending in either case.
bool EmbyClient::getItems(const std::string& parentId, const std::string& includeItemTypes, int32_t startIndex,
                          int32_t limit, const std::string& searchTerm, const std::string& sortBy, EmbyItemList& list) {
    list = EmbyItemList();
    if (!requireSignIn()) return false;
    if (!parentId.empty() && !IsValidEmbyId(parentId)) {
        lastError = "neplatne id knihovny";
        return false;
    }
    // These two go into the query as they are, so a character such as "&" must not get through;
    // the free search text is percent-encoded instead.
    if (!IsValidEmbyListParam(includeItemTypes) || !IsValidEmbyListParam(sortBy)) {
        lastError = "neplatny filtr nebo razeni";
        return false;
    }
    std::string path = "/Users/" + userId + "/Items?Recursive=true";
    if (!parentId.empty()) path += "&ParentId=" + parentId;
    if (!includeItemTypes.empty()) path += "&IncludeItemTypes=" + includeItemTypes;
    // A negative start becomes 0. For startIndex -5 and limit 1000 the query carries StartIndex=0
    // and Limit=500.
    path += "&StartIndex=" + std::to_string(std::max<int32_t>(startIndex, 0));
    path += "&Limit=" + std::to_string(ClampLimit(limit));
    path += "&SortBy=" + (sortBy.empty() ? std::string("SortName") : sortBy);
    path += "&SortOrder=Ascending";
    if (!searchTerm.empty()) path += "&SearchTerm=" + PercentEncode(searchTerm);
    path += "&Fields=Path,MediaSources,Overview,RunTimeTicks";
    return fetchList(path, list, "server Emby vratil nesrozumitelny seznam polozek");
}

bool EmbyClient::getItem(const std::string& itemId, EmbyItem& item) {
    item = EmbyItem();
    if (!requireSignIn()) return false;
    if (!IsValidEmbyId(itemId)) {
        lastError = "neplatne id polozky";
        return false;
    }
    std::string answer;
    if (!request("GET", "/Users/" + userId + "/Items/" + itemId + "?Fields=Path,MediaSources,Overview,RunTimeTicks",
                 std::string(), answer))
        return false;
    nlohmann::json root;
    // The answer is one object rather than a list, so it is parsed in two steps. The item is reset
    // on failure because the parser may have filled part of it.
    if (!ParseEmbyJsonObject(answer, root) || !ParseEmbyItem(root, item)) {
        item = EmbyItem();
        lastError = "server Emby vratil nesrozumitelnou polozku";
        return false;
    }
    return true;
}

bool EmbyClient::getResumeItems(int32_t limit, EmbyItemList& list) {
    list = EmbyItemList();
    if (!requireSignIn()) return false;
    return fetchList("/Users/" + userId + "/Items/Resume?Limit=" + std::to_string(ClampLimit(limit)) +
                         "&MediaTypes=Video&Fields=Path,MediaSources,Overview,RunTimeTicks",
                     list, "server Emby vratil nesrozumitelny seznam rozkoukanych");
}

bool EmbyClient::getSeasons(const std::string& seriesId, EmbyItemList& list) {
    list = EmbyItemList();
    if (!requireSignIn()) return false;
    if (!IsValidEmbyId(seriesId)) {
        lastError = "neplatne id serialu";
        return false;
    }
    return fetchList("/Shows/" + seriesId + "/Seasons?UserId=" + userId, list,
                     "server Emby vratil nesrozumitelny seznam rad");
}

bool EmbyClient::getEpisodes(const std::string& seriesId, const std::string& seasonId, EmbyItemList& list) {
    list = EmbyItemList();
    if (!requireSignIn()) return false;
    if (!IsValidEmbyId(seriesId)) {
        lastError = "neplatne id serialu";
        return false;
    }
    // An empty season id is allowed and asks for the episodes without a season filter; only one
    // that is given has to be valid.
    if (!seasonId.empty() && !IsValidEmbyId(seasonId)) {
        lastError = "neplatne id rady";
        return false;
    }
    std::string path = "/Shows/" + seriesId + "/Episodes?UserId=" + userId;
    if (!seasonId.empty()) path += "&SeasonId=" + seasonId;
    path += "&Fields=RunTimeTicks,MediaSources,Overview";
    return fetchList(path, list, "server Emby vratil nesrozumitelny seznam epizod");
}

bool EmbyClient::getLiveTvChannels(int32_t startIndex, int32_t limit, std::vector<EmbyChannel>& channels,
                                   int32_t* total) {
    channels.clear();
    // The total is optional; when wanted it starts at 0, so an early failure does not leave an old
    // number behind.
    if (total) *total = 0;
    if (!requireSignIn()) return false;
    std::string answer;
    if (!request("GET",
                 "/LiveTv/Channels?UserId=" + userId + "&StartIndex=" +
                     std::to_string(std::max<int32_t>(startIndex, 0)) + "&Limit=" + std::to_string(ClampLimit(limit)),
                 std::string(), answer))
        return false;
    if (!ParseEmbyChannels(answer, channels, total)) {
        lastError = "server Emby vratil nesrozumitelny seznam kanalu";
        return false;
    }
    return true;
}

// Asks for what is on the air now on the given channels, with all ids joined by commas in one
// address. One bad id fails the whole call before anything is sent.
bool EmbyClient::getLiveTvPrograms(const std::vector<std::string>& channelIds, std::vector<EmbyProgram>& programmes) {
    programmes.clear();
    if (!requireSignIn()) return false;
    std::string joined;
    for (const std::string& id : channelIds) {
        if (!IsValidEmbyId(id)) {
            lastError = "neplatne id kanalu";
            return false;
        }
        joined += (joined.empty() ? "" : ",") + id;
        // Keeps the address short. The test follows the append, so the list may pass 3000 by part
        // of an id: with 32-character ids it stops after 91 of them, at 3002 characters. Ids
        // beyond that are neither checked nor asked for.
        if (joined.size() > 3000) break;
    }
    // Reached with no ids at all; the request is not sent with an empty channel filter.
    if (joined.empty()) {
        lastError = "zadny kanal";
        return false;
    }
    std::string answer;
    if (!request("GET",
                 "/LiveTv/Programs?ChannelIds=" + joined + "&UserId=" + userId + "&IsAiring=true&Fields=Overview",
                 std::string(), answer))
        return false;
    if (!ParseEmbyPrograms(answer, programmes)) {
        lastError = "server Emby vratil nesrozumitelny program";
        return false;
    }
    return true;
}

// Signs in and takes over the token and user from the answer. The stored login is replaced only
// after the answer has been parsed, so a failed attempt leaves the earlier one in place.
// errorText, when given, receives the same text as lastError.
bool EmbyClient::authenticateByName(const std::string& name, const std::string& password, std::string* errorText) {
    nlohmann::json body = nlohmann::json::object();
    body["Username"] = name;
    body["Pw"] = password;
    std::string text = JsonDump(body, -1);
    body = nlohmann::json();
    std::string answer;
    const bool ok = request("POST", "/Users/AuthenticateByName", text, answer, true);
    // Wipes the serialised password before the result is looked at, so both outcomes pass through
    // here; request() wipes its own copy.
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok) {
        if (errorText) *errorText = lastError;
        return false;
    }
    EmbyLoginResult login;
    if (!ParseEmbyLogin(answer, login)) {
        lastError = "server Emby vratil nesrozumitelnou odpoved na prihlaseni";
        platform::Log("emby: prihlaseni - odpoved bez tokenu nebo Id uzivatele");
        if (errorText) *errorText = lastError;
        return false;
    }
    accessToken = login.accessToken;
    // Registered as soon as it is stored and before the next log line is written.
    platform::RegisterSecret(accessToken);
    platform::RegisterSecret(PercentEncode(accessToken)); // as addresses carry it
    userId = login.userId;
    userName = login.userName;
    platform::Log("emby: prihlaseno (uzivatel %s)", userName.c_str());
    return true;
}

// Common path of the playback reports. The ids are checked before any traffic, so a report that
// lacks them fails here with its own message and leaves lastHttpStatus unchanged. The answer's
// body is not used.
bool EmbyClient::sendReport(const char* path, const EmbyPlaybackReport& report, bool withPaused) {
    if (!requireSignIn()) return false;
    if (!IsValidEmbyId(report.itemId)) {
        lastError = "neplatne id polozky";
        return false;
    }
    if (report.playSessionId.empty()) {
        lastError = "chybi PlaySessionId (server bez nej hlaseni odmita, stav 400)";
        return false;
    }
    std::string answer;
    return request("POST", path, EmbyReportBody(report, withPaused), answer);
}

// Start and stop reports leave IsPaused out of the body; only the progress report carries it.
bool EmbyClient::reportPlaybackStart(const EmbyPlaybackReport& report) {
    return sendReport("/Sessions/Playing", report, false);
}

bool EmbyClient::reportPlaybackProgress(const EmbyPlaybackReport& report) {
    return sendReport("/Sessions/Playing/Progress", report, true);
}

bool EmbyClient::reportPlaybackStopped(const EmbyPlaybackReport& report) {
    return sendReport("/Sessions/Playing/Stopped", report, false);
}

// Goes out as a playback-stopped report built from the two ids alone. They are checked here first,
// so a refused call returns without the log line about the outcome.
bool EmbyClient::stopTranscoding(const std::string& itemId, const std::string& playSessionId) {
    if (!requireSignIn()) return false;
    if (!IsValidEmbyId(itemId)) {
        lastError = "neplatne id polozky";
        return false;
    }
    if (playSessionId.empty()) {
        lastError = "chybi PlaySessionId";
        return false;
    }
    EmbyPlaybackReport report;
    report.itemId = itemId;
    report.playSessionId = playSessionId;
    const bool ok = sendReport("/Sessions/Playing/Stopped", report, false);
    platform::Log("emby: prekodovani polozky %s se na serveru %s", itemId.c_str(),
                  ok ? "ukoncilo" : "ukoncit NEPODARILO (dobehne samo)");
    return ok;
}

namespace {

// The jobs running on their threads. Never destroyed: a job abandoned at exit may still end after the program's
// statics are gone.
struct RunningJobs {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

// The local static is initialised once even if several threads arrive together.
RunningJobs& Running() {
    static RunningJobs* jobs = new RunningJobs;
    return *jobs;
}

} // namespace

// Starts a job with a fresh State shared by this object and the worker. A job still running from
// an earlier start keeps its own State and finishes unobserved, so poll() speaks only of the
// latest one.
void EmbyAsync::start(std::function<void()> job) {
    state_ = std::make_shared<State>();
    {
        std::lock_guard<std::mutex> lock(Running().mutex);
        // Counted before the worker exists; counted inside the job, a wait in between could see
        // zero and return while the job was about to run.
        ++Running().count;
    }
    // Its requests run under the worker's token: the exit cancels and joins it.
    try {
        StartNetWorker(std::make_shared<HttpCancel>(),
                       [state = state_, job = std::move(job)]() mutable { runJob(std::move(state), std::move(job)); });
    } catch (...) {
        // No worker took the job over, so the count is taken back; otherwise WaitForAllJobs()
        // would wait for a job that never ends.
        std::lock_guard<std::mutex> lock(Running().mutex);
        --Running().count;
        throw;
    }
}

void EmbyAsync::runJob(std::shared_ptr<State> state, std::function<void()> job) {
    try {
        if (job) job();
    } catch (...) {
        // A job reports through its own result record; an escaping exception
        // only ends it.
    }
    // Destroys what the job captured before completion is announced, so an owner that sees done
    // does not meet captures still being released on this thread.
    job = nullptr;
    // The release store pairs with the acquire load in poll(): once the owner reads true,
    // everything the job wrote is visible to it.
    state->done.store(true, std::memory_order_release);
    // Let go before the count drops, so when the count reaches zero the finished jobs no longer
    // hold their State.
    state.reset();
    RunningJobs& running = Running();
    std::lock_guard<std::mutex> lock(running.mutex);
    --running.count;
    running.ended.notify_all();
}

// Returns true once no job is counted, at once if there is none, and false if the time runs out
// first. It only waits and cancels nothing; a negative timeout is treated as 0.
bool EmbyAsync::WaitForAllJobs(int timeoutMs) {
    RunningJobs& running = Running();
    std::unique_lock<std::mutex> lock(running.mutex);
    return running.ended.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                  [&] { return running.count == 0; });
}

// Gives true exactly once for a finished job: dropping the State makes later calls return false
// until the next start(). It does not block, and false also covers the case where nothing was
// started.
bool EmbyAsync::poll() {
    if (!state_ || !state_->done.load(std::memory_order_acquire)) return false;
    state_.reset();
    return true;
}

} // namespace net
