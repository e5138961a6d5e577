#pragma once

#include "audio/core/device.h"

#include <string>

namespace audio {

// One capture device of a device list (shared by the recorder and the measurement input). For a multichannel driver
// the name is "ASIO: " + driver and the id means nothing.
struct CaptureDeviceInfo {
    std::string name;
    core::DeviceId id;
    bool isDefault = false;
};

} // namespace audio
