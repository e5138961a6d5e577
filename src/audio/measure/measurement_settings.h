#pragma once

#include <string>

// Settings of the sound-level measurement, kept in the interface state and
// stored with it. Plain copyable record.
struct MeasurementSettings {
    int source = 0;             // 0 off, 1 local input, 2 the measurement software's network interface
    std::string inputDevice;    // empty = the default capture device
    int inputChannel = -1;      // 0-based; -1 = all channels together
    float calibOffsetDb = 0.0f; // added to digital levels to give dB SPL
    float calibRefDb = 94.0f;
    std::string smaartHost = "127.0.0.1";
    int smaartPort = 26000;
    float thrGreen = 80.0f;
    float thrYellow = 100.0f;
    float thrRed = 103.0f;
    int mainMetric = 3;
    int colorTarget = 0;
    float fieldBg[3] = {30.0f / 255.0f, 32.0f / 255.0f, 36.0f / 255.0f};
    float unitsColor[3] = {77.0f / 255.0f, 80.0f / 255.0f, 84.0f / 255.0f};
};
