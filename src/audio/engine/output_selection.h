#pragma once

#include <array>
#include <cstdint>
#include <string>

// Where a playlist, the sampler or a mix output plays. Plain copyable record. A route names its device or driver
// even while that is absent: the owner then plays on the default device and takes the route back when it appears.
struct OutputSelection {
    int32_t kind = 0;                 // 0 default device, 1 device by id, 2 multichannel driver, 3 the audio mix
    std::array<char, 256> deviceId{}; // device identifier, compared byte for byte (kind 1)
    std::string deviceName;           // the device's name as listed (kind 1); kept while the device is absent
    std::string asioDriver;           // driver name (kind 2)
    int32_t startChannel = 0;         // first output channel of the driver (kind 2)
    bool mono = false;                // one channel instead of a pair (kind 2)
};

// Whether two routes play through the same device or driver (the channel pair is not compared).
inline bool SameOutputDevice(const OutputSelection& a, const OutputSelection& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == 2) return a.asioDriver == b.asioDriver;
    if (a.kind == 1) return a.deviceId == b.deviceId || (!a.deviceName.empty() && a.deviceName == b.deviceName);
    return true;
}
