#include "audio/decode/open_byte_source.h"

#include "io/file_byte_source.h"
#include "net/http_open.h"

namespace io {

std::unique_ptr<ByteSource> OpenByteSourceUtf8(const std::string& pathOrUrl, std::string* error) {
    if (IsHttpUrl(pathOrUrl)) {
        if (net::IsHlsUrl(pathOrUrl)) return net::OpenHlsReader(pathOrUrl, error);
        return net::OpenHttpSource(pathOrUrl, error);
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

} // namespace io
