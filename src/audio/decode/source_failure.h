#pragma once

#include <string>

namespace io {

// The error text of the last byte source that failed under a read on this
// thread (a network source that gave up after its reconnects). Readers that
// turn such a failure into Result::IoError note the source's text here, so
// that whoever drives the decoder on the same thread (a tool, the playlist's
// stream job) can say why decoding stopped. Thread-local; never fails.
void NoteSourceFailure(const std::string& text);
// The text noted last on this thread; empty when none.
std::string LastSourceFailure();
void ClearSourceFailure();

} // namespace io
