/*
 * Opens an http or https address as a byte source, choosing the kind of source from the server's
 * first answer. The address is validated and split, then one request is sent for everything from
 * byte 0. A known total with working ranges gives an HttpRangeSource, and other usable answers
 * give an HttpStreamSource. The connection moves into the source with its request still open, so
 * the body already under way is not asked for again. On the paths that return null after an
 * answer, destroying the connection aborts that request.
 */
#include "net/http_open.h"

#include "net/http_connection.h"
#include "net/http_range_source.h"
#include "net/http_stream_source.h"
#include "net/url_redact.h"
#include "platform/log.h"
#include "platform/text_convert.h"

#include <system_error>

namespace net {

namespace {

void SetOpenError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

} // namespace

bool IsValidHttpUrl(const std::string& url) {
    if (url.size() < 7 || url.size() > 2000 || !io::IsHttpUrl(url)) return false;
    const size_t schemeLength = url[4] == ':' ? 7 : 8; // "http://" or "https://"
    if (schemeLength >= url.size() || url[schemeLength] == '/' || url[schemeLength] == '?' || url[schemeLength] == '#')
        return false;
    for (char c : url) {
        // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would fail the test
        // for control characters and spaces without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 32 || u == 127) return false;
    }
    return platform::IsWellFormedUtf8(url);
}

std::unique_ptr<io::ByteSource> OpenHttpSource(const std::string& url, std::string* error) {
    if (!IsValidHttpUrl(url)) {
        SetOpenError(error, "neplatna adresa (jen http/https, bez ridicich znaku, do 2000 znaku)");
        return nullptr;
    }
    const std::string logForm = RedactUrlForLog(url);

    platform::http::UrlParts parts;
    if (!platform::http::SplitUrl(url, parts)) {
        SetOpenError(error, "WinHttpCrackUrl selhal (chyba " + std::to_string(platform::http::kErrorInvalidUrl) + ")");
        return nullptr;
    }
    auto connection = std::make_unique<HttpConnection>();
    connection->url = url;
    connection->path = parts.pathAndQuery;
    connection->secure = parts.scheme == "https";
    connection->session.userAgent = "Ulvo/1.0";
    // The stall limit is read at this moment, so a later change of the timings does not reach this
    // connection.
    connection->session.limits = {8000, 8000, GetHttpSourceTimings().receiveStallMs};

    // Offset 0 still sends "Range: bytes=0-", so a 206 answer shows that the server honours
    // ranges.
    RangeReply reply = SendRangeRequest(*connection, 0, nullptr);
    if (!reply.ok) {
        SetOpenError(error, reply.error);
        platform::Log("http: otevreni selhalo (%s): %s", logForm.c_str(), reply.error.c_str());
        return nullptr;
    }

    const auto total = static_cast<unsigned long long>(reply.total);
    try {
        if (reply.status == 206) {
            // The source starts reading this body as byte 0, so a part from elsewhere would put
            // the data at wrong positions.
            if (reply.rangeStart != 0) {
                SetOpenError(error,
                         "server vratil jiny rozsah nez pozadovany (od " + std::to_string(reply.rangeStart) + ")");
                return nullptr;
            }
            if (reply.total == kUnknownLength) {
                platform::Log("http: otevreno jako zivy tok (206 bez celkove delky) (%s)", logForm.c_str());
                return std::make_unique<HttpStreamSource>(std::move(connection), kUnknownLength, kUnknownLength,
                                                          logForm);
            }
            platform::Log("http: otevreno s Range, %llu B (%s)", total, logForm.c_str());
            // Total and body end are passed separately because a server may send less than was
            // asked: for "bytes 0-499/1234" the open body ends at 500 of 1234.
            return std::make_unique<HttpRangeSource>(std::move(connection), reply.total, reply.rangeEnd, logForm,
                                                     SharedPoolForUrl(url));
        }
        if (reply.status == 200) {
            // A server that ignores Range answers 200 with the whole body: only
            // an announced length together with Accept-Ranges makes it seekable.
            if (reply.total == kUnknownLength) {
                platform::Log("http: otevreno jako zivy tok (%s)", logForm.c_str());
                return std::make_unique<HttpStreamSource>(std::move(connection), kUnknownLength, kUnknownLength,
                                                          logForm);
            }
            if (reply.acceptRanges) {
                platform::Log("http: otevreno s Range (200 + Accept-Ranges), %llu B (%s)", total, logForm.c_str());
                return std::make_unique<HttpRangeSource>(std::move(connection), reply.total, reply.rangeEnd, logForm,
                                                         SharedPoolForUrl(url));
            }
            platform::Log("http: otevreno sekvencne bez Range, %llu B (%s)", total, logForm.c_str());
            return std::make_unique<HttpStreamSource>(std::move(connection), reply.total, reply.rangeEnd, logForm);
        }
    } catch (const std::system_error& e) {
        // Constructing a source can throw when its thread cannot be started; the caller gets a
        // text and null instead of an exception.
        SetOpenError(error, std::string("vlakno se nepodarilo spustit: ") + e.what());
        return nullptr;
    }
    // Reached by the other 2xx codes, such as 204, which SendRangeRequest accepts as ok.
    SetOpenError(error, "HTTP " + std::to_string(reply.status) + " bez pouzitelneho tela");
    return nullptr;
}

} // namespace net
