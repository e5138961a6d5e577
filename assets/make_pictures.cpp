// Draws the player's splash picture (480 x 270) and icon (256 x 256) into
// the folder given as the argument, as PNG files. Build-time tool.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stb/stb_image_write.h>
#include <string>
#include <vector>

namespace {

struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0) {}
    // Blends colour (r, g, b) with coverage a (0..1) over the pixel.
    void blend(int x, int y, float r, float g, float b, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        a = std::min(a, 1.0f);
        // A colour a shade past full (a gradient running beyond its end) stays full instead of wrapping to black.
        const auto channel = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
        p[0] = channel(p[0] + (r * 255 - p[0]) * a);
        p[1] = channel(p[1] + (g * 255 - p[1]) * a);
        p[2] = channel(p[2] + (b * 255 - p[2]) * a);
        p[3] = channel(p[3] + 255 * a);
    }
};

// The mark: an orange ring with a gap at the top (a "U" laid in a circle)
// and five level bars inside it, like a meter.
void DrawMark(Canvas& c, float cx, float cy, float radius) {
    const float thickness = radius * 0.16f;
    for (int y = static_cast<int>(cy - radius - 2); y <= cy + radius + 2; ++y)
        for (int x = static_cast<int>(cx - radius - 2); x <= cx + radius + 2; ++x) {
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float angle = std::atan2(dx, -dy); // 0 at the top
            if (std::fabs(angle) < 0.45f) continue;  // the gap
            const float edge = thickness / 2 - std::fabs(d - (radius - thickness / 2));
            c.blend(x, y, 0.976f, 0.451f, 0.086f, edge + 0.5f);
        }
    const float heights[] = {0.35f, 0.7f, 1.0f, 0.55f, 0.8f};
    const float barW = radius * 0.12f, gap = radius * 0.07f;
    const float total = 5 * barW + 4 * gap;
    for (int i = 0; i < 5; ++i) {
        const float left = cx - total / 2 + i * (barW + gap);
        const float top = cy + radius * 0.4f - heights[i] * radius * 0.85f;
        for (int y = static_cast<int>(top); y < cy + radius * 0.4f; ++y)
            for (int x = static_cast<int>(left); x < left + barW; ++x) {
                const float t = (y - top) / (cy + radius * 0.4f - top);
                c.blend(x, y, 1.0f - 0.2f * t, 0.85f - 0.3f * t, 0.6f - 0.5f * t, 1.0f);
            }
    }
}

bool Write(const Canvas& c, const std::string& path) {
    return stbi_write_png(path.c_str(), c.w, c.h, 4, c.px.data(), c.w * 4) != 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ulvo-make-pictures <folder>\n");
        return 64;
    }
    const std::string folder = argv[1];

    Canvas splash(480, 270);
    for (int y = 0; y < splash.h; ++y)
        for (int x = 0; x < splash.w; ++x) {
            const float t = static_cast<float>(y) / splash.h;
            const float glow = std::exp(-((x - 150.0f) * (x - 150.0f) + (y - 135.0f) * (y - 135.0f)) / 9000.0f);
            splash.blend(x, y, 0.07f + 0.10f * glow, 0.08f + 0.05f * glow, 0.10f - 0.03f * t, 1.0f);
        }
    DrawMark(splash, 150, 135, 80);
    // A quiet waveform line to the right of the mark.
    for (int x = 260; x < 450; ++x) {
        const float env = std::sin((x - 260) / 190.0f * 3.14159f);
        const float a = 28 * env * std::fabs(std::sin(x * 0.21f) * std::cos(x * 0.047f));
        for (int y = static_cast<int>(135 - a); y <= 135 + a; ++y)
            splash.blend(x, y, 0.9f, 0.92f, 0.95f, 0.55f);
    }

    Canvas icon(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // A rounded square of dark slate.
            const float qx = std::max(std::fabs(x + 0.5f - 128) - 88, 0.0f);
            const float qy = std::max(std::fabs(y + 0.5f - 128) - 88, 0.0f);
            const float d = std::sqrt(qx * qx + qy * qy) - 36;
            icon.blend(x, y, 0.09f, 0.10f, 0.12f, 0.5f - d);
        }
    DrawMark(icon, 128, 128, 96);

    if (!Write(splash, folder + "/splash.png") || !Write(icon, folder + "/icon.png")) {
        std::fprintf(stderr, "ulvo-make-pictures: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
