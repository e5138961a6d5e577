/*
 * Lists the SDL displays as labelled records and brings a stored window rectangle back onto them.
 * ListMonitors gathers bounds and mode first and names the records in a second pass, so a display
 * whose bounds cannot be read leaves no gap in the numbering. KeepOnMonitors works on the list it
 * is handed and asks SDL nothing.
 */
#include "platform/monitors.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// Length shared by two half-open ranges: 0-10 and 5-20 give 5. Disjoint ranges would come out
// negative, hence the 0.
int Overlap(int a0, int a1, int b0, int b1) {
    return std::max(0, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

void DescribeMonitor(MonitorInfo& m, int number) {
    m.scaling = 100;
    if (m.width >= 1 && m.pixelWidth >= 1) {
        // Rounded to the nearest percent: 3840 pixels over a width of 2560 give 150.
        m.scaling = static_cast<int>(m.pixelWidth * 100.0 / m.width + 0.5);
        if (m.scaling < 100) m.scaling = 100;
    }
    char refresh[32] = "";
    if (m.refreshHz > 0) std::snprintf(refresh, sizeof refresh, " @ %d Hz", m.refreshHz);
    const char* mark = m.primary ? " *" : "";
    char name[256];
    if (m.scaling == 100)
        std::snprintf(name, sizeof name, "%d — %dx%d%s%s", number, m.pixelWidth, m.pixelHeight, refresh, mark);
    else
        std::snprintf(name, sizeof name, "%d — %dx%d%s (škálování %d %%)%s", number, m.pixelWidth, m.pixelHeight,
                      refresh, m.scaling, mark);
    m.name = name; // at most about 70 bytes: numbers, the dash and the scaling word
}

std::vector<MonitorInfo> ListMonitors() {
    std::vector<MonitorInfo> list;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return list;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) != 0) continue;
        MonitorInfo m;
        m.x = r.x;
        m.y = r.y;
        m.width = r.w;
        m.height = r.h;
        m.primary = i == 0; // SDL lists the primary display first
        m.pixelWidth = r.w;
        m.pixelHeight = r.h;
        SDL_DisplayMode mode;
        if (SDL_GetCurrentDisplayMode(i, &mode) == 0 && mode.w > 0 && mode.h > 0) {
            m.pixelWidth = mode.w;
            m.pixelHeight = mode.h;
            // A rate of 0 or 1 counts as not reported, and the label then omits it.
            m.refreshHz = mode.refresh_rate > 1 ? mode.refresh_rate : 0;
        }
        list.push_back(m);
    }
    for (size_t i = 0; i < list.size(); ++i)
        DescribeMonitor(list[i], static_cast<int>(i) + 1);
    return list;
}

void KeepOnMonitors(int& x, int& y, int& w, int& h, const std::vector<MonitorInfo>& monitors) {
    if (monitors.empty()) return;
    // The corner shrinks with a small window, which could otherwise never pass the test below.
    const int cornerW = std::min(48, std::max(1, w)), cornerH = std::min(32, std::max(1, h));
    for (const MonitorInfo& m : monitors) {
        // The title bar's left part must be reachable on some monitor.
        if (Overlap(x, x + cornerW, m.x, m.x + m.width) == cornerW &&
            Overlap(y, y + cornerH, m.y, m.y + m.height) == cornerH)
            return;
    }
    const MonitorInfo* best = &monitors.front();
    long bestArea = 0;
    for (const MonitorInfo& m : monitors) {
        const long area =
            static_cast<long>(Overlap(x, x + w, m.x, m.x + m.width)) * Overlap(y, y + h, m.y, m.y + m.height);
        // Strictly greater, so the earlier monitor wins a tie.
        if (area > bestArea) {
            bestArea = area;
            best = &m;
        }
    }
    // Size before position: clamp needs its upper bound not below its lower one. On a monitor
    // spanning 0-1920, a window 800 wide at 3000 moves to 1120.
    w = std::min(w, best->width);
    h = std::min(h, best->height);
    x = std::clamp(x, best->x, best->x + best->width - w);
    y = std::clamp(y, best->y, best->y + best->height - h);
}

} // namespace platform
