/*
 * Resolves one radio address with blocking requests and wraps that work in a job the UI can poll.
 * ResolveRadioAddress sends a GET, reads the headers and, unless plain audio answers, a bounded
 * body; ClassifyRadioResponse then picks the branch: stream, playlist to parse, or page to scan. A
 * playlist without usable entries falls through to the page scan, and a page that yields links
 * becomes a StreamList. RadioResolver and its worker share only a State: the worker fills result
 * and sets done, and poll reads result only after it has seen done.
 */
#include "net/radio/radio_resolver.h"

#include "net/async_http.h"
#include "net/http_open.h"
#include "net/net_workers.h"
#include "platform/text_convert.h"

namespace net {

namespace {

// Tested before each read, so the last piece may carry a body up to 8191 bytes past this limit.
constexpr size_t kMaxResolverBodyBytes = 262144;
constexpr size_t kReadPiece = 8192;
constexpr int kMaxProbes = 8;

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Header value, empty when absent or too long.
std::string Header(AsyncHttp& request, const char* name) {
    std::string value;
    if (!request.queryHeader(name, value)) value.clear();
    return value;
}

// Opens and sends a GET with ICY metadata requested and waits for its headers; null with the Czech reason in error.
// Under a cancel token (may be null) the request is closed at once when the token is cancelled; a cancelled token
// refuses to start one.
std::shared_ptr<AsyncHttp> SendIcyGet(const std::string& url, int64_t limitMs, std::string& error, HttpCancel* cancel) {
    HttpSession session;
    session.userAgent = "Ulvo/1.0";
    session.limits.connectMs = limitMs;
    session.limits.sendMs = limitMs;
    session.limits.receiveMs = limitMs;
    std::shared_ptr<AsyncHttp> request = AsyncHttp::openRequest(session, "GET", url);
    if (!request) {
        error = "adresu nelze rozebrat";
        return nullptr;
    }
    if (!request->addHeader("Icy-MetaData", "1")) {
        error = "pozadavek se nepovedlo sestavit";
        return nullptr;
    }
    // Registered before sending, so that a cancel can close the request while it still waits for
    // the connection or the headers.
    if (cancel && !cancel->registerRequest(request)) {
        error = "zruseno";
        return nullptr;
    }
    if (!request->sendRequest({}) || !request->receiveResponse()) {
        error = "server neodpovedel";
        request->close();
        return nullptr;
    }
    return request;
}

// Runs one resolution's worker body; the State is written completely before done is published.
void RunResolution(std::shared_ptr<RadioResolver::State> state, std::string url) {
    RadioResolveResult result = ResolveRadioAddress(url, state->cancel.get());
    state->result = std::move(result);
    // Pairs with the acquire loads in running and poll: whoever sees done also sees the finished
    // result, which the worker no longer touches.
    state->done.store(true, std::memory_order_release);
}

} // namespace

// The order of the tests decides. List types come before "audio/" because "audio/x-mpegurl"
// matches both and must end as a list.
RadioAddressKind ClassifyRadioResponse(const std::string& contentType, const std::string& body) {
    const std::string ct = platform::ToLowerAscii(contentType);
    const std::string head = platform::ToLowerAscii(body.substr(0, 256));
    if (Contains(ct, "mpegurl") || Contains(ct, "scpls") || Contains(ct, "pls+xml"))
        return RadioAddressKind::StreamList;
    if (Contains(ct, "audio/") || Contains(ct, "application/ogg") || Contains(ct, "video/mp2t"))
        return RadioAddressKind::Stream;
    // Body marks outrank a vague type: "text/plain" with "#EXTM3U" in its first 256 bytes is a
    // list, not a page.
    if (Contains(head, "#extm3u") || Contains(head, "[playlist]")) return RadioAddressKind::StreamList;
    if (head.rfind("<!doc", 0) == 0 || head.rfind("<html", 0) == 0) return RadioAddressKind::WebPage;
    if (Contains(ct, "text/") || Contains(ct, "application/xhtml") || Contains(ct, "json"))
        return RadioAddressKind::WebPage;
    // Unknown or missing types count as a stream, for example "application/octet-stream" with no
    // known mark in the body.
    return RadioAddressKind::Stream;
}

bool ProbeIcyStream(const std::string& url, std::string& contentType, std::string& icyName, std::string& icyBr,
                    HttpCancel* cancel) {
    std::string error;
    std::shared_ptr<AsyncHttp> request = SendIcyGet(url, 4000, error, cancel);
    if (!request) return false;
    int status = 0;
    // Only a status that is known and at least 400 refuses; one that cannot be read lets the probe
    // go on.
    bool ok = !(request->queryStatus(&status) && status >= 400);
    if (ok) {
        contentType = Header(*request, "Content-Type");
        // The body "?" matches none of the marks, so the type alone decides. An empty type would
        // come out as Stream, hence the separate test for it below.
        const RadioAddressKind kind = ClassifyRadioResponse(contentType, "?");
        ok = (kind == RadioAddressKind::Stream || kind == RadioAddressKind::StreamList) && !contentType.empty();
        if (ok) {
            icyName = Header(*request, "icy-name");
            icyBr = Header(*request, "icy-br");
        }
    }
    request->close();
    return ok;
}

bool LooksLikeRadioStation(const std::string& url) {
    std::string error;
    std::shared_ptr<AsyncHttp> request = SendIcyGet(url, 4000, error, nullptr);
    if (!request) return false;
    int status = 0;
    bool station = false;
    std::string raw;
    if (request->queryStatus(&status) && status >= 200 && status <= 299 && request->queryRawHeaders(raw)) {
        const std::string lower = platform::ToLowerAscii(raw);
        // The line break ties the match to the start of a header line, so "icy-" inside some
        // header's value does not count.
        const bool icy = Contains(lower, "\nicy-");
        const bool endless = !Contains(lower, "\ncontent-length:");
        const RadioAddressKind kind = ClassifyRadioResponse(Header(*request, "Content-Type"), "?");
        station = kind == RadioAddressKind::Stream && (icy || endless);
    }
    request->close();
    return station;
}

RadioResolveResult ResolveRadioAddress(const std::string& url, HttpCancel* cancel) {
    RadioResolveResult result;
    // The early returns below set only detail and rely on kind starting out as Failed.
    if (!IsValidHttpUrl(url)) {
        result.detail = "neplatna adresa";
        return result;
    }
    std::string error;
    std::shared_ptr<AsyncHttp> request = SendIcyGet(url, 8000, error, cancel);
    if (!request) {
        // A cancel closes the request, which SendIcyGet reports like a silent server; asking the
        // token first gives the true reason.
        result.detail = cancel && cancel->isCancelled() ? "zruseno" : error;
        return result;
    }
    int status = 0;
    if (request->queryStatus(&status) && status >= 400) {
        result.detail = "server odpovedel chybou " + std::to_string(status);
        request->close();
        return result;
    }
    const std::string contentType = Header(*request, "Content-Type");
    result.stationName = CleanRadioTitle(Header(*request, "icy-name"));
    const std::string icyBr = Header(*request, "icy-br");
    // Relative entries count from the address that finally answered.
    std::string base = url;
    std::string finalUrl;
    if (request->queryUrl(finalUrl) && IsValidHttpUrl(finalUrl)) base = finalUrl;

    const std::string ct = platform::ToLowerAscii(contentType);
    std::string body;
    // An audio answer is the stream itself: reading it would only consume audio.
    if (!(Contains(ct, "audio/") && !Contains(ct, "mpegurl") && !Contains(ct, "scpls"))) {
        char piece[kReadPiece];
        while (body.size() < kMaxResolverBodyBytes) {
            uint64_t got = 0;
            // A read error ends the loop just like the end of the body: what arrived so far is
            // still classified and parsed.
            if (!request->readData(piece, sizeof piece, &got) || got == 0) break;
            body.append(piece, static_cast<size_t>(got));
        }
    }
    request->close();

    result.detail = contentType.empty() ? "bez Content-Type" : contentType;
    if (!icyBr.empty()) result.bitrate = icyBr + " kb/s";
    // For a plain audio answer the body is empty here, so the content type alone leads to Stream.
    result.kind = ClassifyRadioResponse(contentType, body);
    const std::string lowerBody = platform::ToLowerAscii(body);
    // An HLS media playlist lists the pieces of one stream, not stations: the address itself is the station.
    const bool hlsMedia = Contains(lowerBody, "#ext-x-targetduration") || Contains(lowerBody, "#ext-x-media-sequence");
    // Candidates stay empty in this case; parsing would offer the short media segments as if each
    // were a station.
    if (result.kind == RadioAddressKind::StreamList && hlsMedia) {
        result.kind = RadioAddressKind::Stream;
    } else if (result.kind == RadioAddressKind::StreamList) {
        if (Contains(lowerBody, "[playlist]") || Contains(ct, "scpls"))
            result.candidates = ParsePlsCandidates(body, base);
        else
            result.candidates = ParseM3uCandidates(body, base);
        // Not final: the next block scans the same text for links and can turn the kind back into
        // StreamList.
        if (result.candidates.empty()) result.kind = RadioAddressKind::WebPage;
    }
    if (result.kind == RadioAddressKind::WebPage) {
        // Links with a media extension are taken without a probe; only the merely stream-like ones
        // below cost a request each.
        result.candidates = FindMediaLinksInPage(body, base);
        int probes = 0;
        for (const RadioStreamCandidate& link : FindStreamLinksInPage(body, base)) {
            // Failed probes count too, which bounds the extra time: 8 probes at most, each network
            // step limited to 4 s.
            if (probes >= kMaxProbes || result.candidates.size() >= kMaxRadioCandidates) break;
            ++probes;
            std::string probeType, probeName, probeBr;
            if (!ProbeIcyStream(link.url, probeType, probeName, probeBr, cancel)) continue;
            // Pushed without AddStreamCandidate's duplicate check: the probed links have no media
            // extension, so they cannot repeat those found above. The info is "128 kb/s" for an
            // icy-br of "128", else the content type.
            result.candidates.push_back(
                {link.url, CleanRadioTitle(probeName), probeBr.empty() ? probeType : probeBr + " kb/s"});
        }
        if (!result.candidates.empty()) result.kind = RadioAddressKind::StreamList;
    }
    // A cancel midway can leave a cut body or skipped probes that look like a normal answer, so
    // everything gathered is replaced by a Failed result.
    if (cancel && cancel->isCancelled()) {
        result = {};
        result.detail = "zruseno";
    }
    return result;
}

RadioResolver::~RadioResolver() {
    abandon();
}

RadioResolver& RadioResolver::operator=(RadioResolver&& other) noexcept {
    // Without this test a self-move would abandon the object's own job. The abandon itself is
    // needed because dropping the pointer alone would leave the old worker running uncancelled.
    if (this != &other) {
        abandon();
        state_ = std::move(other.state_);
    }
    return *this;
}

void RadioResolver::start(const std::string& url) {
    abandon();
    // A new State for each job, so a superseded worker that finishes late writes into its own old
    // State and never into this one.
    state_ = std::make_shared<State>();
    // The worker holds copies of the pointer and the address; it can outlive this object and the
    // caller's string.
    StartNetWorker(state_->cancel, [state = state_, url] { RunResolution(state, url); });
}

bool RadioResolver::running() const {
    return state_ && !state_->done.load(std::memory_order_acquire);
}

bool RadioResolver::poll(RadioResolveResult& out) {
    if (!state_ || !state_->done.load(std::memory_order_acquire)) return false;
    out = std::move(state_->result);
    // The job is released with its answer, so a second poll returns false until the next start.
    state_.reset();
    return true;
}

void RadioResolver::abandon() {
    // Only signals the token. The State lives on until the worker drops its own reference.
    if (state_) state_->cancel->cancel();
    state_.reset();
}

} // namespace net
