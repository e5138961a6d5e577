#pragma once

#include <memory>
#include <string>

#include "audio/decode/byte_source.h"

namespace net {

// Opens an HTTP or HTTPS address as a byte source: a seekable range source
// when the server honours Range, else a front-to-back stream source.
// Returns null on failure and, when error is given, a Czech text in it.
std::unique_ptr<io::ByteSource> OpenHttpSource(const std::string& url, std::string* error);

// True when the address names an HLS playlist (its file part ends in .m3u8 or .m3u).
bool IsHlsUrl(const std::string& url);

// Opens an HLS playlist address as a byte source; null on failure.
std::unique_ptr<io::ByteSource> OpenHlsReader(const std::string& url, std::string* error);

} // namespace net
