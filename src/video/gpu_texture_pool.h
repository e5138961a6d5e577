#pragma once

#include "platform/gl_video.h"
#include "video/picture/video_types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A small set of NV12 texture pairs of one size on the graphics card, in the share group of the windows, that a
// decoder uploads its pictures into so that a video window can draw them without another copy. A place is busy
// from the moment the decoder takes it until the last copy of the VideoFrame that carries it is destroyed; the pool
// lives as long as the decoder holds it or any place is out.
//
// Access to a texture's contents across the decoder's context and the window's is ordered by sync objects (the
// stand-in for a keyed mutex): the writer waits for the last reader's fence before it uploads (at most 1000 ms,
// else the picture goes through system memory) and leaves a fence after the upload; the reader waits for that
// fence before drawing and leaves one after.
//
// Threads: create, the writer's calls and the reader's calls each need a context of the share group current on
// their thread. The place flags are guarded by the pool's mutex; a frame (and with it the place) may be destroyed
// on any thread (textures released without a current context are deleted by the next
// platform::DeletePendingGlTextures).
namespace video {

class GpuSharedPool : public std::enable_shared_from_this<GpuSharedPool> {
public:
    struct Place {
        platform::GlNv12Textures textures;
        bool inUse = false;
        std::mutex fenceMutex;
        platform::GlFence written = nullptr; // after the decoder's upload
        platform::GlFence read = nullptr;    // after the window's drawing
    };

    static std::shared_ptr<GpuSharedPool> Make() { return std::shared_ptr<GpuSharedPool>(new GpuSharedPool()); }
    ~GpuSharedPool();

    // Makes count places of width × height (rounded down to even values) with the context current on the calling
    // thread. False for a width or height below 2, a count below 2, no current context or a texture that cannot be
    // made (places made so far are released with the pool).
    bool create(uint32_t width, uint32_t height, int count);

    // Marks the first free place busy; the returned owner gives it back (and drops its hold on the pool) when the
    // last copy is destroyed. Null when every place is busy.
    std::shared_ptr<Place> take();

    // Decoder side: waits for the window's last drawing from the place (up to timeoutMs), uploads the NV12 picture
    // and leaves the fence the window waits for. False (nothing uploaded) on a time-out or failure.
    bool upload(Place& place, const uint8_t* nv12, size_t size, uint32_t allocWidth, uint32_t allocHeight,
                size_t stride, uint32_t width, uint32_t height, int timeoutMs = 1000);
    // Window side: waits for the decoder's upload (up to timeoutMs) before drawing; endRead after drawing.
    static bool beginRead(Place& place, int timeoutMs);
    static void endRead(Place& place);

    // A frame carrying the place: sharedHandle = luma texture | chroma texture << 32, the pool's serial and size.
    VideoFrame frameFor(std::shared_ptr<Place> place, uint32_t width, uint32_t height, bool bt709, bool fullRange,
                        double pts) const;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint64_t serial() const { return serial_; }
    size_t size() const { return places_.size(); }
    size_t busyPlaces();

private:
    GpuSharedPool() = default;
    uint32_t width_ = 0, height_ = 0;
    uint64_t serial_ = 0;
    std::vector<std::unique_ptr<Place>> places_;
    std::mutex mutex_;
};

// The place a frame carries (null for pictures in system memory).
GpuSharedPool::Place* PlaceOfFrame(const VideoFrame& frame);

} // namespace video
