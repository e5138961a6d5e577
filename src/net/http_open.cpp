#include "net/http_open.h"

namespace net {

// Network byte sources are not wired in yet.
std::unique_ptr<io::ByteSource> OpenHttpSource(const std::string&, std::string* error) {
    if (error) *error = "sitove zdroje nejsou k dispozici";
    return nullptr;
}

bool IsHlsUrl(const std::string&) { return false; }

std::unique_ptr<io::ByteSource> OpenHlsReader(const std::string&, std::string* error) {
    if (error) *error = "HLS neni k dispozici";
    return nullptr;
}

} // namespace net
