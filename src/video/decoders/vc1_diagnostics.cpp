/*
 * Reads environment variables as flags or integers, looking them up again on each call.
 */
#include "video/decoders/vc1_diagnostics.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace video {

bool Vc1SwitchSet(const char* name) {
    return std::getenv(name) != nullptr;
}

long long Vc1SwitchNumber(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    if (!text) return fallback;
    const char* end = text + std::strlen(text);
    long long value = 0;
    const auto [at, error] = std::from_chars(text, end, value);
    // The parse must reach the end of the text: 12x gives 0, not 12.
    if (error != std::errc() || at != end) return 0;
    return value;
}

} // namespace video
