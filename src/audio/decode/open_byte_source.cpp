#include "audio/decode/open_byte_source.h"

#include "io/file_byte_source.h"
#include "net/failure_text.h"
#include "net/http_open.h"

#include <chrono>
#include <mutex>

namespace io {

namespace {

std::mutex g_failedMutex;
std::string g_failedAddress;
std::chrono::steady_clock::time_point g_failedAt;

} // namespace

bool AddressFailedJustNow(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_failedMutex);
    return address == g_failedAddress && std::chrono::steady_clock::now() - g_failedAt < std::chrono::seconds(2);
}

std::unique_ptr<ByteSource> OpenByteSourceUtf8(const std::string& pathOrUrl, std::string* error) {
    if (IsHttpUrl(pathOrUrl)) {
        std::unique_ptr<ByteSource> source = net::IsHlsUrl(pathOrUrl) ? net::OpenHlsReader(pathOrUrl, error)
                                                                       : net::OpenHttpSource(pathOrUrl, error);
        if (!source) {
            std::lock_guard<std::mutex> lock(g_failedMutex);
            g_failedAddress = pathOrUrl;
            g_failedAt = std::chrono::steady_clock::now();
        }
        return source;
    }
    return FileByteSource::Open(pathOrUrl, error);
}

std::unique_ptr<ByteSource> OpenByteSource(const std::string& pathOrUrl, std::string* error) {
    return OpenByteSourceUtf8(pathOrUrl, error);
}

std::unique_ptr<ByteStream> OpenByteStream(const std::string& pathOrUrl, std::string* error) {
    std::unique_ptr<ByteSource> source = OpenByteSource(pathOrUrl, error);
    if (!source) return nullptr;
    auto stream = std::make_unique<ByteStream>();
    stream->source = std::move(source);
    return stream;
}

std::string NetworkFailureOf(const std::string& address) {
    if (!IsHttpUrl(address)) return {};
    std::string error;
    std::unique_ptr<ByteSource> source = OpenByteSourceUtf8(address, &error);
    if (!source) return net::DescribeSourceFailure(error.empty() ? std::string("nelze otevrit") : error);
    source->setReadHint(-1);
    char probe[16];
    if (source->read(0, probe, sizeof probe) > 0) return {};
    const std::string text = source->lastError();
    return text.empty() ? std::string("server neposlal zadna data") : net::DescribeSourceFailure(text);
}

} // namespace io
