#pragma once

#include <string>

namespace net {

// The log form of an address: the password of user information before the
// host and the values of sensitive query parameters become "...". Pure text
// work on any input; never fails; callable from any thread.
std::string RedactUrlForLog(const std::string& address);

// True for a query parameter name (as written, not percent-decoded) whose
// value is a secret: a known name or one ending in token, key, secret or
// password, ignoring ASCII case.
bool IsSensitiveQueryKey(const std::string& key);

} // namespace net
