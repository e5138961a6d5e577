/*
 * Keeps one failure text per thread; an empty note is stored as a generic message, so empty means
 * none.
 */
#include "audio/decode/source_failure.h"

namespace io {

namespace {
thread_local std::string tLastFailure;
} // namespace

void NoteSourceFailure(const std::string& text) {
    tLastFailure = text.empty() ? std::string("cteni zdroje selhalo") : text;
}

std::string LastSourceFailure() {
    return tLastFailure;
}

void ClearSourceFailure() {
    tLastFailure.clear();
}

} // namespace io
