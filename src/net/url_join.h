#pragma once

#include <string>

namespace net {

// The absolute http or https address that a playlist or list entry
// (reference) names when it was read from base (the address the text came
// from, after redirects). A full http(s) reference is taken as it is; "//host"
// takes the base's scheme; "/path" the base's scheme and host; anything else
// the base's directory. Other schemes (rtmp:, data:, a drive letter) and
// results that are no valid address (over 2000 bytes, no host, control
// bytes, bad UTF-8) give an empty string. No "." or ".." resolution, no
// trimming. Pure; any thread.
std::string JoinUrl(const std::string& base, const std::string& reference);

} // namespace net
