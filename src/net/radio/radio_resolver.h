#pragma once

#include "net/async_http.h"
#include "net/radio/radio_lists.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Finds out what an internet-radio address given by the user is: the audio stream itself, a playlist (PLS, M3U,
// M3U8) that names streams, or the station's web page. One GET with ICY metadata requested; the answer's status,
// content type and first bytes decide; playlists are parsed and pages scanned for links, the likely ones probed with
// short ICY requests. An HLS media playlist (#EXT-X-TARGETDURATION or #EXT-X-MEDIA-SEQUENCE) is one stream: the address
// itself, kind Stream. Relative entries are resolved against the address that finally answered (after redirects), and
// the whole address, query included, is sent.
//
// Threads: RadioResolver's calls run on the UI thread; each resolution runs on a network worker of its own
// (net/net_workers.h) and publishes into a State shared through a shared pointer (result first, then done with
// release ordering). A superseded or abandoned worker is cancelled: its request closes at once and it ends into a
// State nobody reads. Every network step waits at most 8 s (probes 4 s), bodies are
// read up to 256 KiB, at most 8 probes are made. Failures arrive as kind Failed with a Czech text in detail;
// nothing is logged.
namespace net {

enum class RadioAddressKind : uint32_t {
    Stream = 0,     // the address answers with audio (or with nothing that marks it as a list or a page)
    StreamList = 1, // stream candidates were found
    WebPage = 2,    // a page, text or JSON without usable candidates, or a playlist that yielded none
    Failed = 3,     // refused, or the request failed; detail holds the reason
};

struct RadioResolveResult {
    RadioAddressKind kind = RadioAddressKind::Failed;
    std::vector<RadioStreamCandidate> candidates; // at most 50, in the order found
    std::string stationName;                      // icy-name of the answer, cleaned
    std::string bitrate;                          // icy-br followed by " kb/s"; empty without the header
    std::string detail;                           // content type (or "bez Content-Type"); for Failed the reason
};

class RadioResolver {
public:
    struct State {
        std::atomic<bool> done{false};
        RadioResolveResult result;
        const std::shared_ptr<HttpCancel> cancel = std::make_shared<HttpCancel>();
    };

    RadioResolver() = default;
    ~RadioResolver(); // abandons the held job
    RadioResolver(RadioResolver&& other) noexcept = default;
    RadioResolver& operator=(RadioResolver&& other) noexcept; // abandons the job held before

    // Starts resolving the address on a new worker; a job still running is superseded (cancelled, its answer dropped).
    void start(const std::string& url);
    // True while a job is held and not finished.
    bool running() const;
    // When the held job finished: moves its answer into out, releases the job and returns true.
    bool poll(RadioResolveResult& out);
    // Cancels and releases the held job without waiting; it ends unobserved.
    void abandon();

private:
    std::shared_ptr<State> state_;
};

// The blocking resolution (worker threads only). Under a cancel token (may be null) every request closes at once when
// the token is cancelled, and none starts after; the result is then Failed.
RadioResolveResult ResolveRadioAddress(const std::string& url, HttpCancel* cancel = nullptr);
// Stream, StreamList or WebPage from a content type and the start of a body.
RadioAddressKind ClassifyRadioResponse(const std::string& contentType, const std::string& body);
// A short ICY request to one candidate, no body read: true when it answers below 400 with a stream or list content
// type; then contentType and the raw icy-name and icy-br values are filled.
bool ProbeIcyStream(const std::string& url, std::string& contentType, std::string& icyName, std::string& icyBr,
                    HttpCancel* cancel = nullptr);

// For the developer tools, which take station addresses like files: one short ICY request; true when the address
// answers 2xx with audio that has no end (no Content-Length) or with ICY headers, i.e. a station rather than a file.
bool LooksLikeRadioStation(const std::string& url);

} // namespace net
