/*
 * Turns the technical error text of a source into a short Czech sentence for the user. The text is
 * recognised by its shape: an HTTP status at the front, a failed resume with its last cause, or an
 * error number in "(chyba N)". The resume case looks into its cause with the same means, calling
 * the function again for an HTTP status. Text that fits none of these comes back unchanged.
 */
#include "net/failure_text.h"

#include "platform/http/http_client.h"

#include <cstdlib>

namespace net {

const char* const kSeekRefusedText = "server nedovoluje pretaceni (neumi Range) - hraje se jen od zacatku dal";

namespace {

// The number in "(chyba N)", -1 when there is none; detail gets what follows "): ".
long ErrorNumber(const std::string& error, std::string& detail) {
    const size_t at = error.find("(chyba ");
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    // The 7 skips "(chyba ". If strtol stops where it started there were no digits, and a number
    // not closed by ')' is not accepted either.
    const long code = std::strtol(error.c_str() + at + 7, &end, 10);
    if (end == error.c_str() + at + 7 || *end != ')') return -1;
    const size_t close = static_cast<size_t>(end - error.c_str());
    // The caller's detail stays untouched when nothing follows the bracket.
    if (error.compare(close, 3, "): ") == 0) detail = error.substr(close + 3);
    return code;
}

} // namespace

std::string DescribeSourceFailure(const std::string& error) {
    namespace h = platform::http;
    // "HTTP 404 Not Found" becomes "server odpovedel 404 (Not Found)"; with no reason text the
    // brackets are left out.
    if (error.compare(0, 5, "HTTP ") == 0 && error.size() > 5 && error[5] >= '0' && error[5] <= '9') {
        size_t e = 5;
        while (e < error.size() && error[e] >= '0' && error[e] <= '9')
            ++e;
        std::string text = "server odpovedel " + error.substr(5, e - 5);
        while (e < error.size() && error[e] == ' ')
            ++e;
        if (e < error.size()) text += " (" + error.substr(e) + ")";
        return text;
    }
    // A transfer that could not be resumed: the last attempt's cause tells a stall from a cut.
    const std::string resume = "spojeni se nepodarilo obnovit (";
    if (error.compare(0, resume.size(), resume) == 0) {
        const size_t close = error.find(')');
        // Keeps the text up to the first ')', which is added behind the cause in each result
        // below.
        const std::string attempts = error.substr(0, close == std::string::npos ? error.size() : close + 1);
        const size_t last = error.find(", naposled: ");
        // The 12 is the length of ", naposled: ".
        const std::string cause = last == std::string::npos ? std::string() : error.substr(last + 12);
        std::string dummy;
        if (ErrorNumber(cause, dummy) == h::kErrorTimeout)
            return "server prestal posilat data (vyprsela lhuta) - " + attempts;
        // The cause starts with "HTTP ", so the inner call cannot enter the resume branch and the
        // recursion stops there.
        if (cause.compare(0, 5, "HTTP ") == 0) return DescribeSourceFailure(cause) + " - " + attempts;
        if (ErrorNumber(cause, dummy) == h::kErrorCannotConnect) return "spojeni odmitnuto - " + attempts;
        return "spojeni se prerusilo uprostred souboru - " + attempts;
    }
    std::string detail;
    // ErrorNumber fills detail while the switch value is worked out; only the TLS case uses it.
    switch (ErrorNumber(error, detail)) {
    case h::kErrorCannotConnect:
        return "spojeni odmitnuto (na adrese nikdo neposloucha)";
    case h::kErrorSecureFailure:
        return detail.empty() ? std::string("chyba TLS") : "chyba TLS: " + detail;
    case h::kErrorTimeout:
        return "server prestal posilat data (vyprsela lhuta)";
    case h::kErrorNameNotResolved:
        return "nezname jmeno serveru";
    case h::kErrorConnectionError:
        return "spojeni bylo preruseno";
    case h::kErrorInvalidServerResponse:
        return "server odpovedel nesmyslne";
    default:
        return error;
    }
}

} // namespace net
