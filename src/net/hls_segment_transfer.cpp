// One segment of an HLS session: an HTTP transfer straight into the ring,
// resumed with a Range request after a broken connection, and the retry
// policy around it (live segments are skipped on permanent errors, VOD
// sessions fail; a 404 means a transcoding server has not made the segment
// yet and is waited for).
#include "net/hls_registry.h"
#include "net/hls_session.h"
#include "net/http_connection.h"
#include "platform/log.h"

#include <algorithm>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// One MiB caps a single read and with it the growth of scratch_.
constexpr uint64_t kMaxSingleRead = 1048576;
// 128 MiB, applied while the segment's length is unknown.
constexpr uint64_t kMaxSegmentUnannounced = 134217728;
// 768 MiB, applied once the server has announced a length.
constexpr uint64_t kMaxSegmentAnnounced = 805306368;
// Counts failures within one segment. Waiting out a 404 does not add to it, and live sessions do
// not use it.
constexpr int kMaxVodFailures = 8;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

HlsConnection::HlsConnection() {
    session.userAgent = "Ulvo/1.0";
    session.limits = {8000, 8000, 20000};
}

HlsConnection::~HlsConnection() {
    // Ends a transfer that is still open when the connection object goes.
    AbortActiveRequest(activeRequest);
}

bool HlsConnection::connect() {
    // Created on first use and then kept for the following segments. If creation fails the pointer
    // stays null, and the next attempt tries again.
    if (!session.connections) session.connections = platform::http::ConnectionCache::create();
    return session.connections != nullptr;
}

void HlsRelace::markStalled() {
    {
        // The flag is set under the mutex so that a reader which has just checked it and is about
        // to wait cannot miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stalled_.store(true);
    }
    dataArrived_.notify_all();
}

// Returns true when the pause ran its full length, and false as soon as a stop or redirect is
// pending. Negative times count as zero, and even then the flags are checked.
bool HlsRelace::sleepUnlessStopped(int64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    spaceFreed_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(ms, 0)),
                         [&] { return stopped_.load() || redirectPending_.load(); });
    return !stopped_.load() && !redirectPending_.load();
}

HlsSegmentResult HlsRelace::winHttpFailure(HlsSegmentResult result, const char* name) {
    // Read before the abort, which could overwrite the last error.
    const uint32_t code = platform::http::LastError();
    AbortActiveRequest(connection_.activeRequest);
    result.error = std::string(name) + " selhal (chyba " + std::to_string(code) + ")";
    return result;
}

// One attempt, without retries or logging; downloadSegment judges the result. received and total
// belong to the caller and survive between attempts: received is the number of this segment's
// bytes already in the ring, which is also where the next attempt resumes.
HlsSegmentResult HlsRelace::fetchSegmentBytes(const std::string& address, uint64_t& received, int64_t& total) {
    HlsSegmentResult r;
    platform::http::UrlParts parts;
    if (!platform::http::SplitUrl(address, parts) || parts.host.empty()) {
        r.error = "neplatna adresa segmentu";
        // Asking again cannot mend a bad address, so no retry is wanted.
        r.permanent = true;
        return r;
    }
    if (parts.scheme != "http" && parts.scheme != "https") {
        r.error = "adresa segmentu neni http/https";
        r.permanent = true;
        return r;
    }
    if (!connection_.connect()) {
        r.error = "WinHttpConnect selhal (chyba " + std::to_string(platform::http::LastError()) + ")";
        return r;
    }
    // A copy, so that the receive limit in force now applies to this request without changing the
    // shared settings.
    HttpSession session = connection_.session;
    session.limits.receiveMs = GetHttpSourceTimings().receiveStallMs;
    std::shared_ptr<AsyncHttp> http = AsyncHttp::openRequest(session, "GET", address);
    if (!http) {
        r.error = "WinHttpOpenRequest selhal (chyba " + std::to_string(platform::http::LastError()) + ")";
        return r;
    }
    StoreActiveRequest(connection_.activeRequest, http);
    // Checked again once the request is stored: a stop or redirect that came earlier had no
    // request to abort and would otherwise go unnoticed until the server answers.
    if (stopped_.load() || redirectPending_.load()) {
        AbortActiveRequest(connection_.activeRequest);
        r.error = "zastaveno";
        return r;
    }
    // With 5000 bytes already in the ring the header reads "bytes=5000-".
    if (received > 0) http->addHeader("Range", "bytes=" + std::to_string(received) + "-");
    if (!http->sendRequest(std::string())) return winHttpFailure(r, "WinHttpSendRequest");
    if (!http->receiveResponse()) return winHttpFailure(r, "WinHttpReceiveResponse");
    int status = 0;
    if (!http->queryStatus(&status)) return winHttpFailure(r, "SafeHttpQueryHeaders(stav)");
    if (status < 200 || status > 299) {
        AbortActiveRequest(connection_.activeRequest);
        r.error = "HTTP " + std::to_string(status);
        // Statuses 300 to 499 are final, except 408 (timeout) and 429 (too many requests), which
        // may pass with time. Server errors from 500 up stay retryable. A 404 sets both flags, so
        // the caller has to look at notFound first.
        r.permanent = status >= 300 && status <= 499 && status != 408 && status != 429;
        r.notFound = status == 404;
        return r;
    }
    uint64_t skip = 0;
    std::string value;
    if (status == 206) {
        uint64_t first = 0, last = 0, whole = 0;
        if (!http->queryHeader("Content-Range", value) || !ParseContentRange(value, first, last, whole)) {
            AbortActiveRequest(connection_.activeRequest);
            r.error = "HTTP 206 bez pouzitelneho Content-Range";
            return r;
        }
        // A different offset would leave a gap or a repeat in the stream, so nothing of this body
        // is used.
        if (first != received) {
            AbortActiveRequest(connection_.activeRequest);
            r.error = "server vratil rozsah od " + std::to_string(first) + " misto " + std::to_string(received);
            return r;
        }
        // For "bytes 5000-9999/10000" total becomes 10000. An unknown whole length leaves total as
        // an earlier attempt set it.
        if (whole != kUnknownLength) total = static_cast<int64_t>(whole);
    } else {
        // The server sent the whole body (it ignored the Range or none was asked): skip what the ring holds.
        skip = received;
        if (http->queryHeader("Content-Length", value)) {
            size_t pos = 0;
            while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
                ++pos;
            uint64_t n = 0;
            bool digits = false, overflow = false;
            while (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') {
                const uint64_t digit = static_cast<uint64_t>(value[pos] - '0');
                // Tests before multiplying, so n stays within INT64_MAX and the cast to a signed
                // total is sound. A header that is too long or has no digits leaves total
                // unchanged.
                if (n > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
                    overflow = true;
                    break;
                }
                n = n * 10 + digit;
                digits = true;
                ++pos;
            }
            if (digits && !overflow) total = static_cast<int64_t>(n);
        }
    }
    for (;;) {
        if (stopped_.load() || redirectPending_.load()) {
            AbortActiveRequest(connection_.activeRequest);
            r.error = "zastaveno";
            return r;
        }
        // Waits for bytes; 0 available means the body is complete.
        uint64_t available = 0;
        if (!http->queryDataAvailable(&available)) return winHttpFailure(r, "WinHttpQueryDataAvailable");
        if (available == 0) break;
        const uint64_t n = std::min(available, kMaxSingleRead);
        // The buffer only grows, and later reads and segments reuse it.
        if (scratch_.size() < n) scratch_.resize(n);
        uint64_t got = 0;
        if (!http->readData(scratch_.data(), n, &got)) return winHttpFailure(r, "WinHttpReadData");
        if (got == 0) break;
        // With skip at 5000 and reads of 4096 bytes, the first read is dropped whole and leaves
        // skip at 904; the second drops 904 and passes on 3192.
        const uint64_t dropped = std::min(got, skip);
        skip -= dropped;
        const uint64_t remaining = got - dropped;
        if (remaining == 0) continue;
        const uint64_t limit = total < 0 ? kMaxSegmentUnannounced : kMaxSegmentAnnounced;
        // Checked before writing, so the bytes that would cross the limit do not reach the ring.
        // With no length announced, 134217000 received and 1000 more make 134218000, which is over
        // 134217728.
        if (received + remaining > limit) {
            AbortActiveRequest(connection_.activeRequest);
            r.tooLarge = true;
            r.error =
                "segment je vetsi nez " + std::to_string(limit) + " B" +
                (total < 0 ? std::string(" (delka neohlasena)") : " (ohlasena delka " + std::to_string(total) + " B)");
            return r;
        }
        if (!writeToRing(scratch_.data() + dropped, remaining)) {
            AbortActiveRequest(connection_.activeRequest);
            r.error = "zastaveno";
            return r;
        }
        // Advanced only after the write has succeeded; otherwise a resumed transfer would skip
        // bytes that the ring does not have.
        received += remaining;
    }
    AbortActiveRequest(connection_.activeRequest);
    // Without an announced length the end of the body is the only sign of completion. With one, a
    // shorter body is a failure: after 700 of 1000 bytes the next attempt asks from 700.
    if (total < 0 || received >= static_cast<uint64_t>(total)) {
        r.ok = true;
    } else {
        r.error = "spojeni skoncilo na " + std::to_string(received) + " z " + std::to_string(total) + " B";
    }
    return r;
}

// Repeats fetchSegmentBytes until the segment is done, skipped or given up, or the session is
// stopped or redirected; the return code says which.
int HlsRelace::downloadSegment(const HlsSegment& segment, bool vod) {
    const HlsTimings timings = GetHlsTimings();
    // Shortens the pauses between 404 queries. At least 1, so the divisions below cannot divide by
    // zero.
    const int divisor = std::max(1, GetHttpSourceTimings().pauseDivisor);
    uint64_t received = 0;
    int64_t total = -1;
    int failures = 0, notFound = 0, attempts = 0;
    int64_t delay = 0, nextLog = 0;
    std::string lastError;
    const auto start = Clock::now();
    Clock::time_point first404{};
    const long long seq = static_cast<long long>(segment.sequence);

    if (stopped_.load()) return kHlsSessionStopped;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // No attempt starts while the session has no readers, so a parked session rests here.
            // A stop or redirect has to end the wait too, or the thread would sleep on.
            spaceFreed_.wait(lock, [&] { return !readers_.empty() || stopped_.load() || redirectPending_.load(); });
            if (stopped_.load()) return redirectPending_.load() ? kHlsSegmentRedirected : kHlsSessionStopped;
        }
        if (stopped_.load()) return kHlsSessionStopped;
        if (redirectPending_.load()) return kHlsSegmentRedirected;
        if (attempts > 0) {
            // Applies only while the session has not delivered a single byte. The coming pause is
            // counted in: with a deadline of 30000 ms, 29500 elapsed and a delay of 1000, it gives
            // up now and does not sleep past the limit first.
            if (vod && bytesWritten() == 0 && MsSince(start) + delay > timings.firstSegmentDeadlineMs) {
                // Makes OpenHlsReader turn the address down for kHlsRefusalMs without asking the
                // server again.
                if (bytesWritten() == 0) HlsNoteRefusal(openUrl);
                failPermanently("prvni segment " + std::to_string(seq) + " nedorazil do " +
                                std::to_string(timings.firstSegmentDeadlineMs / 1000) + " s (" +
                                std::to_string(notFound + failures) + " pokusu, posledni chyba: " + lastError + ")");
                return kHlsSessionFailed;
            }
            if (delay != 0)
                platform::Log("hls: segment %lld, pokus %d za %d ms (%s)", seq, attempts + 1, static_cast<int>(delay),
                              logName.c_str());
            if (!sleepUnlessStopped(delay)) return redirectPending_.load() ? kHlsSegmentRedirected : kHlsSessionStopped;
        }
        ++attempts;
        HlsSegmentResult r = fetchSegmentBytes(segment.url, received, total);
        // The flags come before the result, because a transfer cut off by a stop or redirect looks
        // like an ordinary error and would be counted as a failure.
        if (stopped_.load()) return kHlsSessionStopped;
        if (redirectPending_.load()) return kHlsSegmentRedirected;
        if (r.ok) {
            if (attempts > 1)
                platform::Log("hls: segment %lld dokoncen po %d pokusech (%s)", seq, attempts, logName.c_str());
            return kHlsSegmentDone;
        }
        // Must precede the permanent branch, since a 404 carries that flag as well. In a live
        // session a 404 falls through to that branch and the segment is skipped.
        if (vod && r.notFound) {
            if (++notFound == 1) first404 = Clock::now();
            lastError = r.error;
            const int64_t waited = MsSince(first404);
            markStalled();
            if (notFound == 1 || waited >= nextLog) {
                platform::Log("hls: segment %lld jeste neni hotovy (HTTP 404), cekam uz %lld s (%d dotazu) (%s)", seq,
                              static_cast<long long>(waited / 1000), notFound, logName.c_str());
                // The first 404 is logged at once, later ones at least five seconds apart.
                nextLog = waited + 5000;
            }
            const bool hasData = bytesWritten() > 0;
            // The patience depends on whether the session has written any data yet. The exchange
            // lets the warning through only once; the flag changes what others are told and the
            // pause below, but the waiting goes on.
            const int64_t threshold = hasData ? timings.deadAfter404Ms : timings.deadAfter404WithoutDataMs;
            if (waited >= threshold && !looksDead_.exchange(true))
                platform::Log("hls: relace vypada MRTVA - segment %lld vraci 404 uz %lld s (%d dotazu). Transkod na "
                              "serveru zrejme nebezi; ceka se dal, ale obsluha toku si muze rict o novou relaci (%s)",
                              seq, static_cast<long long>(waited / 1000), notFound, logName.c_str());
            // With a divisor of 1 the pauses are 0, 500 and then 1000 ms each. They rise to 10000
            // only when the session looks dead and has already delivered data.
            if (notFound == 1) {
                delay = 0;
            } else if (notFound == 2) {
                delay = 500 / divisor;
            } else {
                delay = (looksDead_.load() && hasData ? 10000 : 1000) / divisor;
            }
            continue;
        }
        if (r.permanent || r.tooLarge) {
            if (vod) {
                // Noted only when nothing was delivered; an address that has already played may be
                // reopened at once.
                if (bytesWritten() == 0) HlsNoteRefusal(openUrl);
                failPermanently("segment " + std::to_string(seq) + ": " + r.error);
                return kHlsSessionFailed;
            }
            platform::Log("hls: segment %lld preskocen (%s) (%s)", seq, r.error.c_str(), logName.c_str());
            return kHlsSegmentSkipped;
        }
        ++failures;
        lastError = r.error;
        // The eighth failure ends a VOD session. A live one has no such cap and goes on retrying
        // temporary errors until it is stopped or redirected.
        if (vod && failures >= kMaxVodFailures) {
            if (bytesWritten() == 0) HlsNoteRefusal(openUrl);
            failPermanently("segment " + std::to_string(seq) + " se nepodarilo stahnout (" + std::to_string(failures) +
                            " pokusu za sebou)");
            return kHlsSessionFailed;
        }
        // The pause is chosen by the number of failures so far. received is kept, so the next
        // attempt continues at the byte named in the log line.
        delay = ReconnectPauseMs(failures);
        if (vod) markStalled();
        platform::Log("hls: stahovani segmentu %lld selhalo na %llu B (%s): %s", seq,
                      static_cast<unsigned long long>(received), logName.c_str(), r.error.c_str());
        if (stopped_.load()) return kHlsSessionStopped;
    }
}

} // namespace net
