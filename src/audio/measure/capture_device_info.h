#pragma once

#include "audio/core/device.h"

#include <string>
#include <vector>

namespace audio {

// One capture device of a device list (shared by the recorder and the measurement input). For a multichannel driver
// the name is "ASIO: " + driver (the settings keep that name) and the id means nothing.
struct CaptureDeviceInfo {
    std::string name;
    core::DeviceId id;
    bool isDefault = false;
    bool isDriver = false;
};

// The name a running multichannel driver's input is shown and reported by (its list entry keeps "ASIO: " + driver).
inline std::string DriverInputName(const std::string& driver) {
    return "JACK: " + driver;
}

// A device list's entry for a running multichannel driver.
inline CaptureDeviceInfo DriverCaptureDevice(const std::string& driver) {
    return {"ASIO: " + driver, {}, false, true};
}

// Replaces the drivers' entries of a device list with one per driver given, after the sound system's devices, whose
// entries stay as they are.
inline void ReplaceDriverEntries(std::vector<CaptureDeviceInfo>& devices, const std::vector<std::string>& drivers) {
    std::erase_if(devices, [](const CaptureDeviceInfo& d) { return d.isDriver; });
    for (const std::string& driver : drivers)
        devices.push_back(DriverCaptureDevice(driver));
}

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
