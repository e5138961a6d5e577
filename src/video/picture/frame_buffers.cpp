/*
 * Keeps up to twelve used pixel buffers in a list shared by all threads under one lock; taking
 * searches it from the oldest for an exact size, and handing back adds at the end.
 */
#include "video/picture/frame_buffers.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace video {

namespace {

// Enough for the pictures between a decoder and the window of a few films at once.
constexpr size_t kKeptBuffers = 12;

std::mutex gMutex;
std::deque<std::vector<uint8_t>> gKept;
std::atomic<uint64_t> gAllocations{0};

} // namespace

std::vector<uint8_t> TakeFrameBuffer(size_t size) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        for (auto it = gKept.begin(); it != gKept.end(); ++it) {
            if (it->size() != size) continue;
            std::vector<uint8_t> buffer = std::move(*it);
            gKept.erase(it);
            return buffer;
        }
    }
    // Reached only when no kept buffer fits, so a count that stands still means the requests are
    // served from the list.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::vector<uint8_t>(size);
}

void RecycleFrameBuffer(std::vector<uint8_t>&& buffer) {
    if (buffer.empty()) return;
    // Must stay declared above the lock: locals are destroyed in reverse order, which is what puts
    // the freeing outside it.
    std::vector<uint8_t> dropped;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gKept.size() >= kKeptBuffers) {
        dropped = std::move(gKept.front()); // freed after the lock is released
        gKept.pop_front();
    }
    gKept.push_back(std::move(buffer));
}

void RecycleFrameBuffers(VideoFrame& frame) {
    RecycleFrameBuffer(std::move(frame.rgba));
    RecycleFrameBuffer(std::move(frame.nv12));
    frame.rgba = {};
    frame.nv12 = {};
}

uint64_t FrameBufferAllocations() {
    return gAllocations.load(std::memory_order_relaxed);
}

} // namespace video
