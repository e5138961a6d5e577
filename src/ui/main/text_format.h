#pragma once

#include <cstdint>
#include <string>

// Small text formatters of the interface (window title, top bar, dialogs).
namespace ui {

// "%.2f TB" from 2^40, "%.0f GB" / "%.1f GB" from 2^30 (whole numbers from 100 GB),
// "%.0f MB" from 2^20, else "%.0f kB".
std::string FormatByteSize(uint64_t bytes);
// "?" for negative seconds; "%d:%02d h" from an hour, "%d min" from a minute, else "%d s".
std::string FormatTimeSpan(double seconds);
// a / b, or -1 when b is 0.
double SafeRatio(uint64_t a, uint64_t b);

// Playing times. Negative seconds count as 0; the last digit is rounded half
// up and a rounding that reaches the next unit carries into it.
// prefix + "m:ss.hh" (hundredths); a null prefix counts as empty.
std::string FormatTimeHundredths(double seconds, const char* prefix);
// "m:ss.mmm" (milliseconds).
std::string FormatTimeMs(double seconds);
// "m:ss" of the seconds rounded to whole seconds.
std::string FormatTimeMinSec(double seconds);

// printf into a string; for formats that come from the translation table.
std::string FormatText(const char* format, ...);

} // namespace ui
