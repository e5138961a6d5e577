#pragma once

#include <string>
#include <vector>

// The monitors of the desktop with a readable name for each, for the places
// where the user picks the monitor of a picture or output window, and the
// rule that keeps a stored window placement on a monitor that still exists.
// UI thread (the window system must be running for ListMonitors).
namespace platform {

struct MonitorInfo {
    std::string name; // "1 — 1920x1080 @ 60 Hz *", at most 127 bytes
    int x = 0, y = 0; // desktop coordinates of the monitor's rectangle
    int width = 0, height = 0;
    bool primary = false;
    int pixelWidth = 0, pixelHeight = 0; // the mode's pixels
    int scaling = 100;                   // percent, at least 100
    int refreshHz = 0;                   // 0 when not reported
};

// One record per monitor in the system's order; the first is the primary
// one. Empty without a display.
std::vector<MonitorInfo> ListMonitors();

// Fills scaling and name of a record from its rectangle, pixel size,
// refresh rate and primary flag; number is the 1-based place in the list.
void DescribeMonitor(MonitorInfo& monitor, int number);

// A window rectangle (x, y, w, h) kept on the monitors: when less than a
// 48 x 32 corner of its top (where the title bar is) lies on any monitor, it
// moves onto the monitor it overlaps most (the first one when none), as far
// as needed to lie inside it, and shrinks to the monitor when larger.
// Unchanged without monitors.
void KeepOnMonitors(int& x, int& y, int& w, int& h, const std::vector<MonitorInfo>& monitors);

} // namespace platform
