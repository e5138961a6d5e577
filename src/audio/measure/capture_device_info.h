#pragma once

#include "audio/core/device.h"

#include <string>
#include <vector>

namespace audio {

// One capture device of a device list (shared by the recorder and the measurement input). For a multichannel driver
// the name is "ASIO: " + driver and the id means nothing.
struct CaptureDeviceInfo {
    std::string name;
    core::DeviceId id;
    bool isDefault = false;
};

// The id of the device called name in the list; false when it is not listed.
inline bool FindCaptureDevice(const std::vector<CaptureDeviceInfo>& devices, const std::string& name,
                              core::DeviceId& id) {
    for (const CaptureDeviceInfo& d : devices)
        if (d.name == name) {
            id = d.id;
            return true;
        }
    return false;
}

} // namespace audio
