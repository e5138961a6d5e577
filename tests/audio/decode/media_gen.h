#pragma once

#include "support/temp_dir.h"

#include <string>

namespace testmedia {

// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool Ffmpeg(const std::string& arguments) {
    return testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments) == 0;
}

// An ffmpeg input of sine tones, a different one per channel.
inline std::string ToneInput(const std::string& layout, int channels, int rate, double seconds) {
    std::string expr;
    for (int ch = 0; ch < channels; ++ch) {
        if (ch) expr += "|";
        expr += "0.3*sin(2*PI*" + std::to_string(300 + 110 * ch) + "*t)";
    }
    return "-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
           ":c=" + layout + "\" ";
}

} // namespace testmedia
