#pragma once

namespace platform {

// Stored numbers that reach the sound, the timing or the layout (gains, fades, crossfades, offsets, sizes): a value
// that is not finite or lies outside lo..hi gives the fallback, silently (`key` names the value for the reader).
// Any thread.
double SaneNumber(double value, double lo, double hi, double fallback, const char* key);

} // namespace platform
