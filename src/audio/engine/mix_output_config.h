#pragma once

#include <string>

namespace audio {

// Where the audio mix is heard: the main device, separate devices for buses A
// and B, or channels of the multichannel console driver. Plain record.
struct MixOutputConfig {
    std::string mainDevice;
    std::string busADevice;
    std::string busBDevice;
    bool separateBusA = false;
    bool separateBusB = false;
    std::string asioDriver;
    int masterChannel = 0, busAChannel = 2, busBChannel = 4, monitorChannel = 6;
    bool masterOn = true, busAOn = true, busBOn = true, monitorOn = false;
    int mainSource = 0;
};

} // namespace audio
