#pragma once

#include "net/async_http.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Search in the public internet-radio directory by name, country and genre: the query is sent to the directory's
// API servers in a fixed order until one answers; at most 60 stations are read from its JSON answer, duplicates
// removed and the stations ordered by votes. Also the station's description line and the two filter tables the
// add-radio dialog offers.
//
// Threads: RadioDirSearcher's calls run on the UI thread; each search runs on a network worker (net/net_workers.h)
// and publishes into a State shared through a shared pointer (result first, then done with release ordering); a
// superseded search, and the one still running when the searcher goes, is cancelled. Every network step waits at
// most 8 s, answers are read up to 256 KiB. Failures are Czech texts in the result; one log line per search.
namespace net {

struct RadioSearchRequest {
    std::string name;        // text in station names; empty = no filter
    std::string countryCode; // code from RadioCountryFilters; empty = all countries
    std::string tag;         // directory tag; empty = no filter
    uint64_t limit = 0;      // stations asked for: 0 means 40, above 60 means 60
};

struct RadioDirStation {
    std::string url;         // stream address (valid http/https), unique within a result, <= 512 bytes
    std::string name;        // <= 120 bytes; the url when the directory gives none
    std::string countryCode; // <= 8 bytes
    std::string tags;        // comma-separated words, <= 80 bytes
    std::string codec;       // <= 16 bytes
    int32_t bitrate = 0;     // kb/s, 0..10000 (0 = unknown)
    int32_t votes = 0;       // never negative
};

struct RadioSearchResult {
    bool ok = false;                       // a server answered with a body
    std::vector<RadioDirStation> stations; // at most 60, most votes first
    std::string error; // ok false: the last server's failure; ok true without stations: "nic nenalezeno"
};

struct RadioFilterOption {
    const char* value; // country code or directory tag ("" = all countries)
    const char* label; // Czech text shown (through ui::Translate)
};

class RadioDirSearcher {
public:
    struct State {
        std::atomic<bool> done{false};
        RadioSearchResult result;
        const std::shared_ptr<HttpCancel> cancel = std::make_shared<HttpCancel>();
    };

    RadioDirSearcher() = default;
    ~RadioDirSearcher(); // cancels the held search
    RadioDirSearcher(RadioDirSearcher&& other) noexcept = default;
    RadioDirSearcher& operator=(RadioDirSearcher&& other) noexcept; // cancels the search held before

    // Starts a search on a new worker; a running one is superseded. servers empty = the directory's own servers.
    void start(const RadioSearchRequest& request, std::vector<std::string> servers = {});
    bool running() const;
    // When the held search finished: moves its answer into out, releases it and returns true.
    bool poll(RadioSearchResult& out);

private:
    std::shared_ptr<State> state_;
};

// The directory's API servers in the order they are asked, as "https://host" bases.
const std::vector<std::string>& RadioDirectoryServers();
// Blocking search (worker threads) over the given server bases (scheme, host and port; empty = the directory's own).
// Under a cancel token (may be null) the request closes at once when the token is cancelled and no server is tried
// after.
RadioSearchResult SearchRadioDirectory(const RadioSearchRequest& request, const std::vector<std::string>& servers = {},
                                       HttpCancel* cancel = nullptr);
// "/json/stations/search?..." with the request's filters.
std::string BuildRadioSearchQuery(const RadioSearchRequest& request);
// One GET of path from one server base; false with the Czech reason in error.
bool FetchRadioDirectory(const std::string& server, const std::string& path, std::string& body, std::string& error,
                         HttpCancel* cancel = nullptr);
// Stations of a JSON answer (at most maximum, 1..60, else 60), without duplicates, most votes first.
std::vector<RadioDirStation> ParseRadioStations(const std::string& body, size_t maximum);
// Control bytes dropped, at most maximum bytes, blanks trimmed (no UTF-8 repair).
std::string CleanDirectoryText(const std::string& text, size_t maximum);
// "MP3 128 kb/s  CZ  pop,rock": codec, bit rate, country and tags of the station, as present.
std::string FormatRadioStationLine(const RadioDirStation& station);
const std::vector<RadioFilterOption>& RadioCountryFilters();
const std::vector<RadioFilterOption>& RadioGenreFilters();

} // namespace net
