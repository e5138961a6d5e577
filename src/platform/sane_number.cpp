#include "platform/sane_number.h"

#include <cmath>

namespace platform {

double SaneNumber(double value, double lo, double hi, double fallback, const char* /*key*/) {
    return std::isfinite(value) && value >= lo && value <= hi ? value : fallback;
}

} // namespace platform
