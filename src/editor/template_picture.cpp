/*
 * Loads the picture that serves as the editor's template and finds the bounding box of an evenly
 * coloured area in a pixel buffer. LoadTemplate keeps the decoded pixels next to the texture made
 * from them, and replaces the earlier template only when both steps have succeeded. TraceRegion
 * works on the buffer it is given and does not touch the editor state.
 */
#include "audio/engine/playlist_track.h"
#include "editor/editor_state.h"
#include "platform/images.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace Velloq {

// Flood fill over the four direct neighbours, starting at the seed. The seed always belongs to the
// region, so a successful result is at least 1x1. The outputs are written only on success.
bool TraceRegion(const uint8_t* pixels, int width, int height, int seedX, int seedY, int tolerance, int& outX,
                 int& outY, int& outW, int& outH) {
    if (!pixels || width < 1 || height < 1 || seedX < 0 || seedY < 0 || seedX >= width || seedY >= height) return false;
    if (tolerance < 0) tolerance = 0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Pixel indices fit in 32 bits for every picture the decoder gives (16384 x 16384 at most): the stack then
    // takes no more memory than the picture itself, however the fill runs.
    if (count > UINT32_MAX) return false;
    const uint8_t* seed = pixels + (static_cast<size_t>(seedY) * width + seedX) * 4;
    const int r0 = seed[0], g0 = seed[1], b0 = seed[2];
    // Compares with the seed, not with the neighbouring pixel, so a gradient cannot carry the fill
    // away step by step. A seed of (100, 100, 100) and a pixel of (110, 95, 100) differ by 15,
    // which passes at tolerance 15 but not at 14. The fourth byte is ignored.
    auto near = [&](size_t index) {
        const uint8_t* p = pixels + index * 4;
        return std::abs(p[0] - r0) + std::abs(p[1] - g0) + std::abs(p[2] - b0) <= tolerance;
    };
    std::vector<uint8_t> visited;
    std::vector<uint32_t> stack;
    int minX = seedX, maxX = seedX, minY = seedY, maxY = seedY;
    try {
        // A huge template the machine cannot spare the memory for fails the trace; it does not end the editor.
        visited.assign(count, 0);
        stack.reserve(1024);
        const uint32_t start = static_cast<uint32_t>(static_cast<size_t>(seedY) * width + seedX);
        stack.push_back(start);
        visited[start] = 1;
        auto visit = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= width || y >= height) return;
            const size_t index = static_cast<size_t>(y) * width + x;
            if (visited[index] || !near(index)) return;
            // Marked before it is pushed, so a pixel enters the stack once at most and the loop
            // pops no more than count entries.
            visited[index] = 1;
            stack.push_back(static_cast<uint32_t>(index));
        };
        for (size_t steps = 0; !stack.empty() && steps < count + 16; ++steps) {
            const uint32_t index = stack.back();
            stack.pop_back();
            // Undoes y * width + x: with width 100, index 250 is x 50, y 2.
            const int x = static_cast<int>(index % static_cast<uint32_t>(width));
            const int y = static_cast<int>(index / static_cast<uint32_t>(width));
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            visit(x + 1, y);
            visit(x - 1, y);
            visit(x, y + 1);
            visit(x, y - 1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    outX = minX;
    outY = minY;
    // Both edges are inclusive: columns 3 to 7 are 5 wide.
    outW = maxX - minX + 1;
    outH = maxY - minY + 1;
    return true;
}

void ReleaseTemplate(EditorState& state) {
    if (state.tmpl.texture) platform::DeleteTexture(state.tmpl.texture);
    state.tmpl.texture = nullptr;
}

bool LoadTemplate(EditorState& state, const std::string& path) {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    std::string error;
    if (!platform::DecodeImageFile(path, pixels, width, height, &error)) {
        state.status = "Nacteni predlohy selhalo: " + error;
        return false;
    }
    ImTextureID texture = nullptr;
    if (!pixels.empty() && width > 0 && height > 0) texture = platform::CreateRgbaTexture(pixels.data(), width, height);
    if (!texture) {
        state.status = "Texturu predlohy se nepodarilo vytvorit";
        return false;
    }
    // The old texture goes only now, when its replacement exists.
    ReleaseTemplate(state);
    state.tmpl.texture = texture;
    state.tmpl.pixels = std::move(pixels);
    state.tmpl.width = width;
    state.tmpl.height = height;
    state.status =
        "Predloha: " + FileNameFromPath(path) + " (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    return true;
}

} // namespace Velloq
