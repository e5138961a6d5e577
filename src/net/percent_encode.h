#pragma once

#include <string>

namespace net {

// Every byte except the unreserved A-Z a-z 0-9 - . _ ~ written as '%' and two
// upper-case hexadecimal digits, for query values. Pure; never fails.
std::string PercentEncode(const std::string& text);

} // namespace net
