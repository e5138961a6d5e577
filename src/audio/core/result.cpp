/*
 * Turns a result code of the sound library into fixed English text through a single switch, with
 * one fallback for numbers outside the enum.
 */
#include "audio/core/result.h"

namespace audio::core {

// Each text is a string literal, so the pointer stays valid for the whole run and the caller must
// not free it.
const char* ResultDescription(Result result) {
    // There is no default label, so a compiler's switch warning can point out an enumerator added
    // without a text.
    switch (result) {
    case Result::Success:
        return "No error.";
    case Result::Error:
        return "Unknown error.";
    case Result::InvalidArgs:
        return "Invalid argument.";
    case Result::InvalidOperation:
        return "Invalid operation.";
    case Result::OutOfMemory:
        return "Out of memory.";
    case Result::OutOfRange:
        return "Out of range.";
    case Result::DoesNotExist:
        return "Resource does not exist.";
    case Result::InvalidFile:
        return "Invalid file.";
    case Result::AtEnd:
        return "Reached end of collection.";
    case Result::Busy:
        return "Device or resource busy.";
    case Result::IoError:
        return "Input/output error.";
    case Result::NotImplemented:
        return "Not implemented.";
    case Result::Timeout:
        return "Timed out.";
    case Result::Cancelled:
        return "Operation cancelled.";
    case Result::NoBackend:
        return "No backend.";
    case Result::NoDevice:
        return "No device.";
    case Result::DeviceNotInitialised:
        return "Device not initialized.";
    case Result::DeviceAlreadyInitialised:
        return "Device already initialized.";
    case Result::DeviceNotStarted:
        return "Device not started.";
    case Result::FailedToOpenDevice:
        return "Failed to open backend device.";
    case Result::FailedToStartDevice:
        return "Failed to start backend device.";
    }
    // Reached by a number without an enumerator, such as -6 cast to Result; without this return
    // the function would run off its end, which is undefined. Result::Error gives the same text,
    // so the text alone can't tell them apart.
    return "Unknown error.";
}

} // namespace audio::core
