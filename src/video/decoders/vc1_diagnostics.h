#pragma once

// The diagnostic switches of the software VC-1 decoder are environment variables; these read them. Each picture
// decoder says where it looks (once per process, per picture, per block or per prediction). Any thread.
namespace video {

// Whether the variable exists (whatever its value).
bool Vc1SwitchSet(const char* name);

// The variable's value as a decimal integer: unset gives fallback, a text that is not a whole decimal integer 0.
long long Vc1SwitchNumber(const char* name, long long fallback = 0);

} // namespace video
