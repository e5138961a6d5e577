/*
 * Lends texture pairs to a decoder and orders the drawing of the window after the upload, and the
 * next upload after the drawing. A picture passes through take, upload and frameFor on the
 * decoder's side, then PlaceOfFrame, beginRead and endRead on the window's. The pool's mutex
 * guards the busy flags, while each place has its own mutex for its two fences, so a long fence
 * wait does not hold up take.
 */
#include "video/gpu_texture_pool.h"

namespace video {

namespace {
// Incremented before use, so a pool that got through create's checks has a serial of at least 1.
std::atomic<uint64_t> gPoolSerial{0};
}

GpuSharedPool::~GpuSharedPool() {
    for (auto& place : places_) {
        platform::ReleaseNv12Textures(place->textures);
        platform::DeleteGlFence(place->written);
        platform::DeleteGlFence(place->read);
    }
}

bool GpuSharedPool::create(uint32_t width, uint32_t height, int count) {
    if (width < 2 || height < 2 || count < 2 || !platform::HasCurrentGlContext()) return false;
    serial_ = ++gPoolSerial;
    // Clears the lowest bit, as NV12 has one chroma sample per 2 × 2 pixels: 1921 becomes 1920.
    width_ = width & ~1u;
    height_ = height & ~1u;
    places_.clear();
    for (int i = 0; i < count; ++i) {
        auto place = std::make_unique<Place>();
        if (!platform::CreateNv12Textures(width_, height_, place->textures)) return false;
        places_.push_back(std::move(place));
    }
    return true;
}

std::shared_ptr<GpuSharedPool::Place> GpuSharedPool::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& place : places_) {
        if (place->inUse) continue;
        place->inUse = true;
        std::shared_ptr<GpuSharedPool> self = shared_from_this();
        // The deleter frees no memory, since places_ owns the place; it just clears the flag. Its
        // captured self keeps the pool and its mutex alive until after the lock is released.
        return std::shared_ptr<Place>(place.get(), [self](Place* p) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            p->inUse = false;
        });
    }
    return nullptr;
}

size_t GpuSharedPool::busyPlaces() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (auto& place : places_)
        n += place->inUse ? 1 : 0;
    return n;
}

bool GpuSharedPool::upload(Place& place, const uint8_t* nv12, size_t size, uint32_t allocWidth, uint32_t allocHeight,
                           size_t stride, uint32_t width, uint32_t height, int timeoutMs) {
    std::lock_guard<std::mutex> lock(place.fenceMutex);
    if (place.read) {
        // On a time-out the fence stays in place, so the next upload into this place waits for the
        // same drawing again.
        if (!platform::WaitGlFence(place.read, timeoutMs)) return false;
        platform::DeleteGlFence(place.read);
        place.read = nullptr;
    }
    if (!platform::UploadNv12(place.textures, nv12, size, allocWidth, allocHeight, stride, width, height)) return false;
    platform::DeleteGlFence(place.written);
    place.written = platform::InsertGlFence();
    return true;
}

bool GpuSharedPool::beginRead(Place& place, int timeoutMs) {
    std::lock_guard<std::mutex> lock(place.fenceMutex);
    // The fence is not deleted, so the same picture can be drawn again.
    return platform::WaitGlFence(place.written, timeoutMs);
}

void GpuSharedPool::endRead(Place& place) {
    std::lock_guard<std::mutex> lock(place.fenceMutex);
    platform::DeleteGlFence(place.read);
    place.read = platform::InsertGlFence();
}

VideoFrame GpuSharedPool::frameFor(std::shared_ptr<Place> place, uint32_t width, uint32_t height, bool bt709,
                                   bool fullRange, double pts) const {
    VideoFrame f;
    // Both names are widened before the shift, as shifting a 32-bit value by 32 is undefined. Luma
    // 5 and chroma 6 give 6 × 2^32 + 5.
    f.sharedHandle =
        static_cast<uint64_t>(place->textures.luma) | (static_cast<uint64_t>(place->textures.chroma) << 32);
    f.poolSerial = serial_;
    f.textureWidth = width_;
    f.textureHeight = height_;
    f.width = width;
    f.height = height;
    f.bt709 = bt709;
    f.fullRange = fullRange;
    f.pts = pts;
    // Moved last, because the handle above is still read through place.
    f.gpuPlace = std::move(place);
    return f;
}

GpuSharedPool::Place* PlaceOfFrame(const VideoFrame& frame) {
    return static_cast<GpuSharedPool::Place*>(frame.gpuPlace.get());
}

} // namespace video
