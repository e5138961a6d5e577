/*
 * Sends a GET for the bytes from a given offset on and sorts the answer into a RangeReply, and
 * also works out the pauses between reconnects. A request goes into the connection's slot before
 * it is sent, so each later step that fails has to empty the slot again, while success leaves the
 * request there with its body unread. Headers are parsed into local values first, and a malformed
 * one counts as absent. The stall limit and pause divisor are atomics shared by the whole process.
 */
#include "net/http_connection.h"

#include "platform/text_convert.h"
#include <algorithm>

namespace net {

namespace {

using platform::http::LastError;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads decimal digits at pos; false when none or the value overflows 64 bits.
bool ReadDecimal(const std::string& text, size_t& pos, uint64_t& value) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a next digit 5 still fits (the 64-bit maximum), while 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (~uint64_t{0} - digit) / 10) return false;
        value = value * 10 + digit;
        ++pos;
    }
    return true;
}

RangeReply FailWith(HttpConnection& connection, RangeReply reply, const char* call) {
    // The error code is taken before the abort, whose own calls could replace it. The reply is
    // marked as not permanent, so a caller may try again.
    uint32_t code = LastError();
    const char* detail = platform::http::LastErrorDetail();
    AbortActiveRequest(connection.active);
    reply.ok = false;
    reply.permanent = false;
    reply.error = std::string(call) + " selhal (chyba " + std::to_string(code) + ")";
    // A TLS failure carries the reason, so that the user is told more than a number.
    if (code == platform::http::kErrorSecureFailure && detail && *detail) reply.error += std::string(": ") + detail;
    return reply;
}

} // namespace

namespace {
std::atomic<int64_t> gReceiveStallMs{20000};
std::atomic<int> gPauseDivisor{1};
} // namespace

HttpSourceTimings GetHttpSourceTimings() {
    return {gReceiveStallMs.load(), gPauseDivisor.load()};
}

void SetHttpSourceTimingsForTesting(const HttpSourceTimings& timings) {
    gReceiveStallMs.store(timings.receiveStallMs);
    // At least 1, since ReconnectPauseMs divides by it.
    gPauseDivisor.store(std::max(1, timings.pauseDivisor));
}

int ReconnectPauseMs(int failures) {
    static const int kPauses[] = {0, 0, 1000, 2000, 4000, 8000};
    if (failures < 0) return 0;
    // The table covers 0 to 5 failures. For example, 3 failures give 2000 ms, or 20 ms with a
    // divisor of 100.
    const int pause = failures < 6 ? kPauses[failures] : 15000;
    return pause / gPauseDivisor.load();
}

HttpConnection::~HttpConnection() {
    AbortActiveRequest(active);
}

bool ParseContentRange(const std::string& value, uint64_t& first, uint64_t& last, uint64_t& total) {
    size_t pos = 0;
    while (pos < value.size() && IsBlank(value[pos]))
        ++pos;
    if (!platform::StartsWithAsciiNoCase(std::string_view(value).substr(pos), "bytes")) return false;
    pos += 5;
    while (pos < value.size() && IsBlank(value[pos]))
        ++pos;
    uint64_t f = 0, l = 0, t = 0;
    if (!ReadDecimal(value, pos, f)) return false;
    if (pos >= value.size() || value[pos] != '-') return false;
    ++pos;
    if (!ReadDecimal(value, pos, l)) return false;
    if (pos >= value.size() || value[pos] != '/') return false;
    ++pos;
    if (pos < value.size() && value[pos] == '*') {
        t = kUnknownLength;
    } else if (!ReadDecimal(value, pos, t)) {
        return false;
    }
    if (l < f) return false;
    // The last position is inclusive, so 0-499/500 is valid and 0-500/500 is not.
    if (t != kUnknownLength && l >= t) return false;
    first = f;
    last = l;
    total = t;
    return true;
}

RangeReply SendRangeRequest(HttpConnection& connection, uint64_t start, const std::atomic<bool>* stopFlag) {
    RangeReply reply;
    std::shared_ptr<AsyncHttp> http = AsyncHttp::openRequest(connection.session, "GET", connection.url);
    if (!http) {
        reply.error = "WinHttpOpenRequest selhal (chyba " + std::to_string(LastError()) + ")";
        return reply;
    }
    // Stored before the flag is checked: a thread that sets the flag and then aborts the slot
    // either finds this request there or has its flag seen below. The other order would leave a
    // gap between the two.
    StoreActiveRequest(connection.active, http);
    if (stopFlag && stopFlag->load()) {
        AbortActiveRequest(connection.active);
        reply.error = "zastaveno";
        return reply;
    }
    // A failure here shows up at the next step when the request is gone.
    if (start != kUnknownLength) http->addHeader("Range", "bytes=" + std::to_string(start) + "-");

    if (!http->sendRequest(std::string())) return FailWith(connection, std::move(reply), "WinHttpSendRequest");
    if (!http->receiveResponse()) return FailWith(connection, std::move(reply), "WinHttpReceiveResponse");
    int status = 0;
    if (!http->queryStatus(&status)) return FailWith(connection, std::move(reply), "SafeHttpQueryHeaders(stav)");
    reply.status = status;

    if (status < 200 || status > 299) {
        std::string text;
        http->queryStatusText(text);
        AbortActiveRequest(connection.active);
        reply.error = "HTTP " + std::to_string(status);
        if (!text.empty()) reply.error += " " + text;
        // Redirect and client error codes will not change on a retry, except 408 (timeout) and 429
        // (too many requests). So 404 is permanent and 503 is not.
        reply.permanent = status >= 300 && status <= 499 && status != 408 && status != 429;
        return reply;
    }

    std::string value;
    uint64_t first = 0, last = 0, total = 0;
    if (http->queryHeader("Content-Range", value) && ParseContentRange(value, first, last, total)) {
        reply.hasContentRange = true;
        reply.rangeStart = first;
        // Turns the inclusive last byte into an exclusive end: 0-499 becomes rangeEnd 500.
        reply.rangeEnd = last + 1;
        reply.total = total;
    }
    // Without the range there is no telling which bytes the body holds.
    if (status == 206 && !reply.hasContentRange) {
        AbortActiveRequest(connection.active);
        reply.error = "HTTP 206 bez pouzitelneho Content-Range";
        reply.permanent = true;
        return reply;
    }
    // Content-Length counts only the bytes of this body, so it stands for the total only when no
    // Content-Range was given. If it cannot be read, both lengths stay unknown.
    if (!reply.hasContentRange && http->queryHeader("Content-Length", value)) {
        size_t pos = 0;
        while (pos < value.size() && IsBlank(value[pos]))
            ++pos;
        uint64_t length = 0;
        if (ReadDecimal(value, pos, length)) {
            reply.rangeEnd = length;
            reply.total = length;
        }
    }
    if (http->queryHeader("Accept-Ranges", value)) {
        size_t pos = 0;
        while (pos < value.size() && IsBlank(value[pos]))
            ++pos;
        std::string token;
        // Only the first item of the list is compared, in lower case.
        while (pos < value.size() && !IsBlank(value[pos]) && value[pos] != ',') {
            token += platform::LowerAscii(value[pos++]);
        }
        reply.acceptRanges = token == "bytes";
    }
    reply.ok = true;
    return reply;
}

} // namespace net
