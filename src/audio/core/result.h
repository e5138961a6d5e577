#pragma once

#include <cstdint>

namespace audio::core {

// Result of every fallible call of the sound library. Success is 0, failures are negative. The numbers are fixed:
// decoding back-ends and readers return them across the library boundary, and callers compare against the names.
enum class Result : int32_t {
    Success = 0,
    Error = -1,       // unspecified failure
    InvalidArgs = -2, // a null pointer or an argument out of its range
    InvalidOperation =
        -3,            // the object is not in a state that allows the call (closed reader, write on a read-only file)
    OutOfMemory = -4,  // an allocation failed
    OutOfRange = -5,   // a position beyond what the object holds
    DoesNotExist = -7, // the file or device is not there
    InvalidFile = -10, // the bytes are not a file this code can read (truncated, garbage, unsupported)
    AtEnd = -17,       // no frame or byte could be delivered because the end was reached
    Busy = -19,        // data is not ready yet, but more is expected (a stream still loading); not the end
    IoError = -20,     // reading or writing the medium failed
    NotImplemented = -29, // the operation is not offered by this object (an unknown length, a stream-based open)
    Timeout = -34,        // a bounded wait ran out
    Cancelled = -51,      // the work was abandoned on request
    NoBackend = -203,     // no decoding back-end (or sound system) accepted the input
    NoDevice = -204,      // the requested device is not available
    DeviceNotInitialised = -300,
    DeviceAlreadyInitialised = -301,
    DeviceNotStarted = -302,
    FailedToOpenDevice = -305,
    FailedToStartDevice = -307,
};

// A short English description of a result ("Invalid file."), constant, never null. Unknown numbers give "Unknown
// error.".
const char* ResultDescription(Result result);

inline bool Succeeded(Result result) {
    return result == Result::Success;
}

} // namespace audio::core
