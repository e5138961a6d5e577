#pragma once

#include "platform/text_convert.h"

#include <cstdint>
#include <memory>
#include <string>

namespace io {

// A readable byte stream addressed by absolute position: a local file, an
// HTTP resource or an HLS stream. Every reader of media bytes (container
// readers, the sniffer, the sound library's virtual files) reads through it.
//
// Threading: one reader thread calls read(); any other thread may call stop(),
// failed() and lastError() at the same time. stop() wakes a blocked read.
// Failure convention: read() returns 0 for end of data, an error (then
// failed() is true) or a stop; only the first error text is kept.
class ByteSource {
public:
    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    virtual ~ByteSource() = default;

    // Copies up to length bytes starting at position; returns the count copied.
    virtual uint64_t read(uint64_t position, void* destination, uint64_t length) = 0;
    // Total length in bytes; kUnknownSize for live streams and HLS.
    virtual uint64_t size() = 0;
    virtual bool isSeekable() { return true; }
    // True once an error was recorded or a stop was requested.
    virtual bool failed() = 0;
    // The first error text; "zastaveno" after a stop without an error; else empty.
    virtual std::string lastError() = 0;
    // One-way switch; may be called from any thread, repeatedly.
    virtual void stop() = 0;
    // Short text for log lines (a file source gives its path).
    virtual std::string describe() = 0;
    // Seconds of media buffered according to the source's playlist (HLS); -1 = not applicable.
    virtual double playlistSeconds() { return -1.0; }
    // Bytes readable from position without waiting; -1 = no limit (local data).
    virtual int64_t availableAt(uint64_t /*position*/) { return -1; }
    // True while the source has no data yet but still expects to deliver.
    virtual bool isTemporarilyUnavailable() { return false; }
    // How long a later read may wait for data: < 0 until it arrives, 0 not at
    // all, > 0 at most that many milliseconds. Local sources ignore it.
    virtual void setReadHint(int64_t /*milliseconds*/) {}
    // Time-based repositioning (HLS); false = not supported or refused, outputs untouched.
    virtual bool seekToTime(double /*seconds*/, double* /*landedSeconds*/, uint64_t* /*bytePosition*/) { return false; }
    // Title time at which the stream's time zero lies; -1 = unknown.
    virtual double streamStartTime() { return -1.0; }
    // Title time at which the first delivered segment starts (HLS); -1 = unknown.
    virtual double firstSegmentTime() { return -1.0; }
};

// True when text starts with "http://" or "https://", ASCII case-insensitive.
inline bool IsHttpUrl(const std::string& text) {
    return platform::StartsWithAsciiNoCase(text, "http://") || platform::StartsWithAsciiNoCase(text, "https://");
}

} // namespace io
