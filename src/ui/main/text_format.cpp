#include "ui/main/text_format.h"

#include <algorithm>
#include <cstdio>

namespace ui {

std::string FormatByteSize(uint64_t bytes) {
    char text[64];
    const double b = static_cast<double>(bytes);
    if (bytes >= (1ull << 40)) {
        std::snprintf(text, sizeof text, "%.2f TB", b / static_cast<double>(1ull << 40));
    } else if (bytes >= (1ull << 30)) {
        double gb = b / static_cast<double>(1ull << 30);
        std::snprintf(text, sizeof text, gb >= 100.0 ? "%.0f GB" : "%.1f GB", gb);
    } else if (bytes >= (1ull << 20)) {
        std::snprintf(text, sizeof text, "%.0f MB", b / static_cast<double>(1ull << 20));
    } else {
        std::snprintf(text, sizeof text, "%.0f kB", b / 1024.0);
    }
    return text;
}

std::string FormatTimeSpan(double seconds) {
    if (seconds < 0) return "?";
    char text[64];
    if (seconds >= 3600) {
        long long whole = static_cast<long long>(seconds);
        std::snprintf(text, sizeof text, "%d:%02d h", static_cast<int>(whole / 3600),
                      static_cast<int>(whole % 3600 / 60));
    } else if (seconds >= 60) {
        std::snprintf(text, sizeof text, "%d min", static_cast<int>(seconds / 60));
    } else {
        std::snprintf(text, sizeof text, "%d s", static_cast<int>(seconds));
    }
    return text;
}

double SafeRatio(uint64_t a, uint64_t b) {
    return b == 0 ? -1.0 : static_cast<double>(a) / static_cast<double>(b);
}

std::string FormatTimeMs(double seconds) {
    const long long ms = static_cast<long long>(std::max(0.0, seconds) * 1000.0 + 0.5);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", ms / 60000, (ms / 1000) % 60, ms % 1000);
    return buf;
}

std::string FormatTimeMinSec(double seconds) {
    const long long s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

} // namespace ui
