/*
 * Turns sizes, durations and playing times into short texts with printf formats and fixed buffers,
 * except FormatText, which measures its result first. The two finer time formats share
 * SplitSeconds, which rounds before the minutes are split off, so their seconds do not show 60.
 */
#include "ui/main/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace ui {

std::string FormatByteSize(uint64_t bytes) {
    char text[64];
    const double b = static_cast<double>(bytes);
    if (bytes >= (1ull << 40)) {
        std::snprintf(text, sizeof text, "%.2f TB", b / static_cast<double>(1ull << 40));
    } else if (bytes >= (1ull << 30)) {
        double gb = b / static_cast<double>(1ull << 30);
        // For 1610612736 bytes gb is 1.5 and the text "1.5 GB".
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
        // Minutes are cut, not rounded: 3725 s leaves 125 s after the hour and gives "1:02 h".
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
    // Two unsigned values cannot give a negative ratio, so -1 marks a zero divisor without
    // ambiguity.
    return b == 0 ? -1.0 : static_cast<double>(a) / static_cast<double>(b);
}

namespace {

// Whole seconds and the fraction in units of 1/scale, rounded half up, with
// a rounding that reaches scale carried into the seconds.
void SplitSeconds(double seconds, int scale, long long& whole, int& fraction) {
    // Written as a negated test so that NaN becomes 0 as well.
    if (!(seconds > 0)) seconds = 0;
    whole = static_cast<long long>(seconds);
    // With scale 100, 59.996 gives whole 59 and a fraction of 100, which the carry turns into 60
    // and 0, shown as "1:00.00".
    fraction = static_cast<int>((seconds - static_cast<double>(whole)) * scale + 0.5);
    if (fraction >= scale) {
        whole += 1;
        fraction -= scale;
    }
}

} // namespace

std::string FormatTimeHundredths(double seconds, const char* prefix) {
    long long whole = 0;
    int hundredths = 0;
    SplitSeconds(seconds, 100, whole, hundredths);
    char text[96];
    std::snprintf(text, sizeof text, "%s%d:%02d.%02d", prefix ? prefix : "", static_cast<int>(whole / 60),
                  static_cast<int>(whole % 60), hundredths);
    return text;
}

std::string FormatTimeMs(double seconds) {
    long long whole = 0;
    int ms = 0;
    SplitSeconds(seconds, 1000, whole, ms);
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d.%03d", static_cast<int>(whole / 60), static_cast<int>(whole % 60), ms);
    return text;
}

std::string FormatTimeMinSec(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    const long long whole = static_cast<long long>(seconds + 0.5);
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring call uses up its argument list, so it works on a copy and the original stays
    // for the writing call.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // One extra char for the terminator that vsnprintf writes, cut off again afterwards; an
        // error or an empty result leaves the string empty.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return text;
}

} // namespace ui
