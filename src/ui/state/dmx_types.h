#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The lighting console's output settings as the interface keeps them: where the DMX universe is sent, its channel
// levels, names and scenes. Plain copyable records.

constexpr size_t kDmxChannels = 512;
constexpr size_t kMaxDmxScenes = 256;

struct DmxScene {
    std::string name;
    std::array<uint8_t, kDmxChannels> channels{};
};

struct DmxSettings {
    int32_t transport = 0; // 0..2
    std::string address;
    int32_t universe = 1;   // 0..63999
    int32_t priority = 100; // 0..200
    std::string sourceName = "Ulvo";
    std::string serialPort = "COM3";
    int32_t refreshHz = 40; // 1..44
    std::string sacnCid;    // the sACN component identifier as text
    bool autoStart = false;
    std::array<uint8_t, kDmxChannels> channels{};
    std::vector<std::string> channelNames = std::vector<std::string>(kDmxChannels);
    int32_t visibleChannels = 24; // 1..512
    int32_t master = 255;         // 0..255
    bool blackout = false;
    float fadeSeconds = 1.0f; // 0..60
    std::vector<DmxScene> scenes; // at most kMaxDmxScenes from a document
};
