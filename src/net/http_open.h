#pragma once

#include "io/byte_source.h"

#include <memory>
#include <string>

namespace net {

// Opens an HTTP or HTTPS address as a byte source: a seekable range source
// when the server honours Range and announces the length, else a
// front-to-back stream source. Sends one GET from byte 0 and blocks until its
// headers are in (8 s connect and send limits, 20 s receive limit); the body
// of that answer is not thrown away, the chosen source reads on from it.
// Returns null on failure and, when error is given, a Czech text in it.
std::unique_ptr<io::ByteSource> OpenHttpSource(const std::string& url, std::string* error);

// True when the address is http(s) and names an HLS playlist: its file part
// (before '?' or '#') ends in .m3u8 or .m3u, any letter case.
bool IsHlsUrl(const std::string& url);

// Opens an HLS playlist address as a byte source over a shared download
// session (hls_registry.h): the concatenated segments as one stream. Blocks
// for the playlist fetches (and while another thread opens the same
// address). Null on failure with a Czech text in error when given.
std::unique_ptr<io::ByteSource> OpenHlsReader(const std::string& url, std::string* error);

// True for 7 to 2000 bytes that begin with "http://" or "https://" in any
// letter case, have a host part, contain no byte 0..32 and no 127, and are
// valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidHttpUrl(const std::string& url);

} // namespace net
