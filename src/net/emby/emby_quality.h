#pragma once

#include <span>

// The stream qualities a user can ask the media server for, in the order the
// menus list them (settings and the video window's menu). Constant data.
namespace net {

struct EmbyQualityStep {
    const char* label; // Czech, shown through the translation table
    int kbps;          // -1 automatic (the server measures the line), 0 the unchanged source file
    int height;        // picture height the step is meant for; 0 = no limit
};

std::span<const EmbyQualityStep> EmbyQualitySteps();

} // namespace net
