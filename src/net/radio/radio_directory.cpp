/*
 * Turns a name, country and tag filter into one query path and tries it on the server bases in
 * turn, stopping at the first that gives a body. That body is parsed into cleaned, de-duplicated
 * records which a caller can print as one-line descriptions. The blocking functions share no
 * mutable state and pass everything through arguments. RadioDirSearcher wraps them for a caller
 * that must not block: start() hands a fresh State to a worker, running() and poll() watch its
 * done flag, and a successful poll() empties the searcher, so a given answer is delivered once.
 */
#include "net/radio/radio_directory.h"

#include "net/async_http.h"
#include "net/http_open.h"
#include "net/net_workers.h"
#include "net/percent_encode.h"
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace net {

namespace {

// Caps both the limit sent in the query and the number of records kept from the answer, so a
// server that ignores the limit still can't produce a longer list.
constexpr size_t kMaxStations = 60;
constexpr size_t kMaxBodyBytes = 262144;

// A member that is absent, null or of another type reads as empty text, so callers need no type
// checks. get<std::string>() on a non-string would throw, which is_string() rules out.
std::string TextMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts a number written as a JSON integer, float or string, and gives 0 for whatever is absent,
// of another type or outside int32_t. A caller therefore can't tell a real 0 from an unusable
// value.
int32_t IntMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) {
        // Unsigned values above INT64_MAX are pinned to it before the signed read, where they
        // would otherwise wrap to negatives. The pinned value then fails the int32_t range test
        // and becomes 0.
        const int64_t v = it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX ? INT64_MAX : it->get<int64_t>();
        return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
    }
    if (it->is_number_float()) {
        const double v = std::trunc(it->get<double>());
        // The range test is written negated so that NaN, for which both comparisons are false,
        // also gives 0. Casting an out-of-range double to int32_t would be undefined behaviour.
        // 128.7 is truncated to 128 first.
        return !(v >= INT32_MIN && v <= INT32_MAX) ? 0 : static_cast<int32_t>(v);
    }
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
        // reject a good number. Trailing text is accepted: "128 kbps" gives 128, while "abc"
        // leaves end at the start and gives 0.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (end == s.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
        return static_cast<int32_t>(v);
    }
    return 0;
}

// Worker body. Taking state by value keeps the result and the cancel token alive until the search
// returns, even when the searcher has dropped its own pointer meanwhile.
void RunSearch(std::shared_ptr<RadioDirSearcher::State> state, RadioSearchRequest request,
               std::vector<std::string> servers) {
    RadioSearchResult result = SearchRadioDirectory(request, servers, state->cancel.get());
    state->result = std::move(result);
    // Must stay after the write to result: the release store pairs with the acquire loads in
    // running() and poll(), so a thread that sees done also sees the complete result. The worker
    // doesn't touch result after this.
    state->done.store(true, std::memory_order_release);
}

} // namespace

const std::vector<std::string>& RadioDirectoryServers() {
    static const std::vector<std::string> servers = {
        "https://de1.api.radio-browser.info", "https://nl1.api.radio-browser.info",
        "https://at1.api.radio-browser.info", "https://fi1.api.radio-browser.info"};
    return servers;
}

// Builds only the path and query, so the same text fits each server base. Filters are
// percent-encoded because they may hold spaces or '&': the tag "drum and bass" would otherwise
// break the URL. A limit of 0 becomes 40, 25 stays 25 and 500 becomes 60.
std::string BuildRadioSearchQuery(const RadioSearchRequest& request) {
    const uint64_t limit = request.limit == 0 ? 40 : std::min<uint64_t>(request.limit, kMaxStations);
    std::string q = "/json/stations/search?hidebroken=true&order=votes&reverse=true&limit=" + std::to_string(limit);
    if (!request.name.empty()) q += "&name=" + PercentEncode(request.name);
    if (!request.countryCode.empty()) q += "&countrycode=" + PercentEncode(request.countryCode);
    if (!request.tag.empty()) q += "&tag=" + PercentEncode(request.tag);
    return q;
}

bool FetchRadioDirectory(const std::string& server, const std::string& path, std::string& body, std::string& error,
                         HttpCancel* cancel) {
    body.clear();
    HttpSession session;
    session.userAgent = "Ulvo/1.0 (internetove radio)";
    session.limits.connectMs = 8000;
    session.limits.sendMs = 8000;
    session.limits.receiveMs = 8000;
    std::shared_ptr<AsyncHttp> request = AsyncHttp::openRequest(session, "GET", server + path);
    if (!request) {
        error = "pozadavek se nepovedlo sestavit";
        return false;
    }
    // Registration comes before the blocking send so that a cancel from another thread can reach
    // this request. A refusal ends the fetch before anything is sent.
    if (cancel && !cancel->registerRequest(request)) {
        error = "zruseno";
        return false;
    }
    if (!request->sendRequest({}) || !request->receiveResponse()) {
        error = "server neodpovedel";
        request->close();
        return false;
    }
    int status = 0;
    // Only a status that could be read and is 400 or higher is an error here. When the status
    // can't be read, the body decides.
    if (request->queryStatus(&status) && status >= 400) {
        error = "server odpovedel chybou " + std::to_string(status);
        request->close();
        return false;
    }
    char piece[8192];
    // The size is tested before each read, so reading stops once the limit is reached. A failed
    // read and a read of zero bytes both end the loop, and the bytes gathered so far are kept.
    while (body.size() < kMaxBodyBytes) {
        uint64_t got = 0;
        if (!request->readData(piece, sizeof piece, &got) || got == 0) break;
        body.append(piece, static_cast<size_t>(got));
    }
    request->close();
    if (body.empty()) {
        error = "prazdna odpoved";
        return false;
    }
    return true;
}

// The byte limit applies before trimming, so leading blanks use up part of it and the result can
// be shorter than maximum although more text followed. Bytes of 128 and above pass, which keeps
// UTF-8 letters. Text made only of blanks becomes empty.
std::string CleanDirectoryText(const std::string& text, size_t maximum) {
    std::string kept;
    for (char c : text) {
        if (kept.size() >= maximum) break;
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) continue;
        kept.push_back(c);
    }
    size_t b = 0, e = kept.size();
    while (b < e && (kept[b] == ' ' || kept[b] == '\t'))
        ++b;
    while (e > b && (kept[e - 1] == ' ' || kept[e - 1] == '\t'))
        --e;
    return kept.substr(b, e - b);
}

std::vector<RadioDirStation> ParseRadioStations(const std::string& body, size_t maximum) {
    const size_t most = maximum >= 1 && maximum <= kMaxStations ? maximum : kMaxStations;
    std::vector<RadioDirStation> list;
    // The false argument turns parse exceptions off: malformed text yields a discarded value,
    // which is returned as an empty list just like a document that isn't an array.
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return list;
    // Maps each accepted URL to its index in list. The indexes hold only while the list grows at
    // its end, so sorting has to wait until the loop is over.
    std::unordered_map<std::string, size_t> byUrl;
    for (const nlohmann::json& element : doc) {
        if (!element.is_object()) continue;
        RadioDirStation s;
        // The resolved address is preferred, and the plain one is used only when that is missing
        // or empty. Cleaning precedes validation and the duplicate check, so both see exactly the
        // text that is stored.
        std::string url = TextMember(element, "url_resolved");
        if (url.empty()) url = TextMember(element, "url");
        s.url = CleanDirectoryText(url, 512);
        if (!IsValidHttpUrl(s.url)) continue;
        s.name = CleanDirectoryText(TextMember(element, "name"), 120);
        s.countryCode = CleanDirectoryText(TextMember(element, "countrycode"), 8);
        s.tags = CleanDirectoryText(TextMember(element, "tags"), 80);
        s.codec = CleanDirectoryText(TextMember(element, "codec"), 16);
        s.bitrate = IntMember(element, "bitrate");
        // An implausible rate is stored as 0, which FormatRadioStationLine leaves out, rather than
        // being clamped to the nearest bound.
        if (s.bitrate < 0 || s.bitrate > 10000) s.bitrate = 0;
        s.votes = std::max(0, IntMember(element, "votes"));
        if (s.name.empty()) s.name = s.url;
        const auto seen = byUrl.find(s.url);
        if (seen != byUrl.end()) {
            // The copy with more votes takes over the existing slot, so the index in byUrl stays
            // right; on equal votes the first one stays. With votes 10 and then 25 for one URL,
            // the second record replaces the first.
            if (s.votes > list[seen->second].votes) list[seen->second] = std::move(s);
            continue;
        }
        // Tested after the duplicate check: a full list can still have an entry replaced by a
        // better duplicate, and only a new URL ends the loop.
        if (list.size() >= most) break;
        // The key has to be copied before the next line moves s, which would leave s.url
        // unspecified.
        byUrl.emplace(s.url, list.size());
        list.push_back(std::move(s));
    }
    // A stable sort keeps stations with equal votes in the order they were accepted from the
    // answer.
    std::stable_sort(list.begin(), list.end(),
                     [](const RadioDirStation& a, const RadioDirStation& b) { return a.votes > b.votes; });
    return list;
}

// Failure of one server only moves on to the next, and each attempt clears body, so nothing from
// an earlier server reaches the parser. An answer without usable stations still counts as ok and
// doesn't lead to another server being asked.
RadioSearchResult SearchRadioDirectory(const RadioSearchRequest& request, const std::vector<std::string>& servers,
                                        HttpCancel* cancel) {
    RadioSearchResult result;
    const std::string path = BuildRadioSearchQuery(request);
    std::string body;
    for (const std::string& server : servers.empty() ? RadioDirectoryServers() : servers) {
        std::string error;
        if (FetchRadioDirectory(server, path, body, error, cancel)) {
            result.ok = true;
            break;
        }
        result.error = error;
        // Without this check a cancelled search would go on to the next server, since a cancelled
        // fetch looks like any other failure.
        if (cancel && cancel->isCancelled()) break;
    }
    if (result.ok) {
        result.error.clear();
        result.stations = ParseRadioStations(body, kMaxStations);
        if (result.stations.empty()) result.error = "nic nenalezeno";
        platform::Log("radio/databaze: dotaz '%s' -> %zu stanic", path.c_str(), result.stations.size());
    } else {
        platform::Log("radio/databaze: zadny server neodpovedel (%s)", result.error.c_str());
    }
    return result;
}

// Each part adds its separator only when something stands before it, so a missing part leaves no
// stray blanks. Without a codec, 128 and CZ give "128 kb/s  CZ"; a station with nothing known
// gives an empty line.
std::string FormatRadioStationLine(const RadioDirStation& station) {
    std::string line = station.codec;
    if (station.bitrate > 0) {
        if (!line.empty()) line += " ";
        line += std::to_string(station.bitrate) + " kb/s";
    }
    if (!station.countryCode.empty()) {
        if (!line.empty()) line += "  ";
        line += station.countryCode;
    }
    if (!station.tags.empty()) {
        if (!line.empty()) line += "  ";
        line += station.tags;
    }
    return line;
}

// Signals the worker and doesn't wait for it. state_ is null when no search was started, when its
// answer was already polled or when the searcher was moved from.
RadioDirSearcher::~RadioDirSearcher() {
    if (state_) state_->cancel->cancel();
}

RadioDirSearcher& RadioDirSearcher::operator=(RadioDirSearcher&& other) noexcept {
    // The self-check matters: without it, assigning a searcher to itself would cancel its own
    // search.
    if (this != &other) {
        if (state_) state_->cancel->cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

// Each search gets its own State, so a superseded worker that finishes late writes into its old
// State and can't disturb the new answer. The lambda holds a shared pointer and its own copies of
// the arguments, because this call returns while the worker may still be running.
void RadioDirSearcher::start(const RadioSearchRequest& request, std::vector<std::string> servers) {
    if (state_) state_->cancel->cancel();
    state_ = std::make_shared<State>();
    StartNetWorker(state_->cancel, [state = state_, request, servers = std::move(servers)] {
        RunSearch(state, request, servers);
    });
}

bool RadioDirSearcher::running() const {
    return state_ && !state_->done.load(std::memory_order_acquire);
}

// Leaves out untouched while the search is running and when none is held. After the acquire load
// sees done, the worker no longer writes result, so moving it out needs no lock. Dropping state_
// makes the next poll() return false until start() is called again.
bool RadioDirSearcher::poll(RadioSearchResult& out) {
    if (!state_ || !state_->done.load(std::memory_order_acquire)) return false;
    out = std::move(state_->result);
    state_.reset();
    return true;
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference and its pointers.
const std::vector<RadioFilterOption>& RadioCountryFilters() {
    static const std::vector<RadioFilterOption> rows = {
        {"", "všechny země"}, {"CZ", "Česko"},     {"SK", "Slovensko"},      {"PL", "Polsko"}, {"DE", "Německo"},
        {"AT", "Rakousko"},   {"HU", "Maďarsko"},  {"GB", "Velká Británie"}, {"IE", "Irsko"},  {"FR", "Francie"},
        {"IT", "Itálie"},     {"ES", "Španělsko"}, {"NL", "Nizozemsko"},     {"BE", "Belgie"}, {"CH", "Švýcarsko"},
        {"DK", "Dánsko"},     {"SE", "Švédsko"},   {"NO", "Norsko"},         {"FI", "Finsko"}, {"US", "Spojené státy"},
        {"CA", "Kanada"},     {"AU", "Austrálie"}};
    return rows;
}

// Values are tags for the query and labels are for display, so the two may differ, as in
// "classical" and "Vážná hudba". Unlike the country table, this one has no row for leaving the
// filter off.
const std::vector<RadioFilterOption>& RadioGenreFilters() {
    static const std::vector<RadioFilterOption> rows = {{"pop", "Pop"},
                                                        {"rock", "Rock"},
                                                        {"classic rock", "Klasický rock"},
                                                        {"alternative", "Alternativa"},
                                                        {"indie", "Indie"},
                                                        {"punk", "Punk"},
                                                        {"metal", "Metal"},
                                                        {"jazz", "Jazz"},
                                                        {"swing", "Swing"},
                                                        {"blues", "Blues"},
                                                        {"soul", "Soul"},
                                                        {"funk", "Funk"},
                                                        {"disco", "Disco"},
                                                        {"dance", "Taneční"},
                                                        {"house", "House"},
                                                        {"techno", "Techno"},
                                                        {"trance", "Trance"},
                                                        {"drum and bass", "Drum and bass"},
                                                        {"electronic", "Elektronická"},
                                                        {"ambient", "Ambient"},
                                                        {"chillout", "Chillout"},
                                                        {"lounge", "Lounge"},
                                                        {"classical", "Vážná hudba"},
                                                        {"opera", "Opera"},
                                                        {"instrumental", "Instrumentální"},
                                                        {"folk", "Folk"},
                                                        {"country", "Country"},
                                                        {"latin", "Latinskoamerická"},
                                                        {"reggae", "Reggae"},
                                                        {"world music", "World music"},
                                                        {"schlager", "Šlágry"},
                                                        {"gospel", "Gospel"},
                                                        {"christian", "Křesťanská"},
                                                        {"rap", "Rap"},
                                                        {"hip hop", "Hip hop"},
                                                        {"oldies", "Oldies"},
                                                        {"60s", "60. léta"},
                                                        {"70s", "70. léta"},
                                                        {"80s", "80. léta"},
                                                        {"90s", "90. léta"},
                                                        {"top 40", "Hitparáda"},
                                                        {"news", "Zprávy"},
                                                        {"talk", "Mluvené slovo"},
                                                        {"sport", "Sport"}};
    return rows;
}

} // namespace net
