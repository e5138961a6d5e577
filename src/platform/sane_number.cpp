#include "platform/sane_number.h"

#include "platform/log.h"

#include <cmath>
#include <mutex>
#include <set>
#include <string>

namespace platform {

double SaneNumber(double value, double lo, double hi, double fallback, const char* key) {
    if (std::isfinite(value) && value >= lo && value <= hi) return value;
    static std::mutex mutex;
    static std::set<std::string>* reported = new std::set<std::string>; // lives on past the exit destructors
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        first = reported->insert(key).second;
    }
    if (first) Log("stav: hodnota %s mimo rozsah (%g) - plati vychozi %g", key, value, fallback);
    return fallback;
}

} // namespace platform
