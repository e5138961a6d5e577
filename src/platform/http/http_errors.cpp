/*
 * Turns error numbers into their Czech texts and keeps the last error, as a number and a detail
 * pointer, in thread-local variables, so a failure on one thread does not show on another.
 */
#include "platform/http/http_client.h"

namespace platform::http {

namespace {

struct ErrorEntry {
    uint32_t code;
    const char* text;
};

// Every error text of the network layer lives here.
constexpr ErrorEntry kErrorTable[] = {
    {kErrorTimeout, "vyprsela lhuta"},
    {kErrorInvalidUrl, "neplatna adresa"},
    {kErrorNameNotResolved, "nezname jmeno serveru"},
    {kErrorCancelled, "zruseno"},
    {kErrorCannotConnect, "nelze se pripojit"},
    {kErrorConnectionError, "spojeni bylo preruseno"},
    {kErrorInvalidServerResponse, "server odpovedel nesmyslne"},
    {kErrorRedirectFailed, "presmerovani selhalo"},
    {kErrorSecureFailure, "chyba certifikatu (https)"},
};

thread_local uint32_t tLastError = 0;
// Only the pointer is kept, so the text must stay valid until it is replaced or cleared.
thread_local const char* tLastErrorDetail = nullptr;

} // namespace

std::string ErrorText(uint32_t code) {
    for (const ErrorEntry& entry : kErrorTable)
        if (entry.code == code) return entry.text;
    // Numbers the table lacks end here: 12004 gives "chyba WinHTTP 12004".
    return "chyba WinHTTP " + std::to_string(code);
}

uint32_t LastError() {
    return tLastError;
}

void SetLastError(uint32_t code) {
    tLastError = code;
    // An old detail must not stick to a new number, so a detail has to be set after its number,
    // not before.
    tLastErrorDetail = nullptr;
}

const char* LastErrorDetail() {
    return tLastErrorDetail;
}

void SetLastErrorDetail(const char* detail) {
    tLastErrorDetail = detail;
}

std::string LastErrorText() {
    std::string text = ErrorText(tLastError);
    if (tLastError == kErrorSecureFailure && tLastErrorDetail && *tLastErrorDetail) {
        text += ": ";
        text += tLastErrorDetail;
    }
    return text;
}

} // namespace platform::http
