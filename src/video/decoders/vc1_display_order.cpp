/*
 * Turns decoded pictures into frames appended to the caller's list. An anchor waits in newer_
 * until the next one arrives, while a B picture gets its time from bPictureTime and goes straight
 * to emitPicture. emitPicture is the common path: discard test, plane size check, crop to the
 * visible size, then a direct NV12 copy or a detour through a packed scratch picture.
 */
#include "video/decoders/vc1_display_order.h"

#include "platform/log.h"
#include "video/picture/frame_buffers.h"
#include "video/picture/nv12_convert.h"

#include <algorithm>
#include <cstring>

namespace video {

namespace {

// One chroma row into u, v pairs.
void Interleave(const uint8_t* __restrict u, const uint8_t* __restrict v, uint8_t* __restrict uv, uint32_t n) {
    for (uint32_t x = 0; x < n; ++x) {
        uv[2 * x] = u[x];
        uv[2 * x + 1] = v[x];
    }
}

} // namespace

Vc1DisplayOrder::Vc1DisplayOrder(int width, int height, bool bt709, uint32_t maxBFrames)
    : width_(width), height_(height), bt709_(bt709), maxBFrames_(maxBFrames) {}

bool Vc1DisplayOrder::pushReference(Vc1Picture&& picture, double pts, std::vector<VideoFrame>& out) {
    bool result = true;
    if (haveNewer_) {
        result = emitPicture(newer_, newerPts_, out);
        // The order matters: older_ is handed to released_ before newer_ replaces it. The shift
        // happens even when the showing failed, because later pictures still predict from these
        // anchors.
        released_ = std::move(older_);
        older_ = std::move(newer_);
        olderPts_ = newerPts_;
        haveOlder_ = true;
    }
    newer_ = std::move(picture);
    newerPts_ = pts;
    haveNewer_ = true;
    bPicturesSinceAnchor_ = 0;
    return result;
}

double Vc1DisplayOrder::bPictureTime(double pts, Vc1Fraction fraction) {
    // The count advances even when the given time is kept, so index stays the picture's position
    // since the latest anchor, 0 for the first.
    const uint32_t index = bPicturesSinceAnchor_++;
    if (!haveOlder_ || !haveNewer_ || pts < newerPts_) return pts;
    double share;
    if (fraction.denominator > 0) {
        share = static_cast<double>(fraction.numerator) / fraction.denominator;
    } else if (maxBFrames_ > 0) {
        // With a maximum of 2 the shares are 1/3 and 2/3, so anchors at 1.00 and 1.12 give 1.04
        // and 1.08. The min keeps any further picture at 2/3, before the newer anchor.
        share = static_cast<double>(std::min(index + 1, maxBFrames_)) / (maxBFrames_ + 1);
    } else {
        // Shares run 1/2, 2/3, 3/4 and so on: times keep rising without reaching the newer anchor,
        // however many pictures come.
        share = static_cast<double>(index + 1) / (index + 2);
    }
    return olderPts_ + (newerPts_ - olderPts_) * share;
}

bool Vc1DisplayOrder::emitBPicture(const Vc1Picture& picture, double pts, Vc1Fraction fraction,
                                   std::vector<VideoFrame>& out) {
    return emitPicture(picture, bPictureTime(pts, fraction), out);
}

bool Vc1DisplayOrder::emitPicture(const Vc1Picture& picture, double pts, std::vector<VideoFrame>& out) {
    // A negative threshold turns discarding off, and a picture with a negative time is never
    // discarded. A discarded picture counts as success.
    if (discardBefore_ >= 0 && pts >= 0 && pts < discardBefore_) return true;
    const uint32_t W = picture.width, H = picture.height;
    const size_t lumaSize = size_t{W} * H, chromaSize = size_t{W / 2} * (H / 2);
    if (W == 0 || H == 0 || picture.y.size() != lumaSize || picture.u.size() != chromaSize ||
        picture.v.size() != chromaSize) {
        if (++failureCount_ <= 5) platform::Log("obraz: VC-1 - rozmery snimku nesedi, zahazuji (cas %.2f s)", pts);
        return false;
    }
    // A negative limit counts as 0, and a picture with no visible area is dropped as a success.
    const uint32_t visibleW = std::min<uint32_t>(W, static_cast<uint32_t>(std::max(width_, 0)));
    const uint32_t visibleH = std::min<uint32_t>(H, static_cast<uint32_t>(std::max(height_, 0)));
    if (visibleW == 0 || visibleH == 0) return true;

    VideoFrame frame;
    frame.width = visibleW;
    frame.height = visibleH;
    frame.bt709 = bt709_;
    frame.fullRange = false;
    frame.pts = pts;
    const bool gpu = GpuConvertsNv12();
    // Rows are copied from stride W to stride visibleW. A 1920x1088 picture shown at 1920x1080
    // gives 1080 luma and 540 chroma rows, 3110400 bytes.
    if (gpu && visibleW % 2 == 0 && visibleH % 2 == 0) {
        // Every byte is written below, so a buffer handed back by an earlier picture serves as it is.
        frame.nv12 = TakeFrameBuffer(size_t{visibleW} * (visibleH + visibleH / 2));
        uint8_t* dst = frame.nv12.data();
        for (uint32_t y = 0; y < visibleH; ++y)
            std::memcpy(dst + size_t{y} * visibleW, picture.y.data() + size_t{y} * W, visibleW);
        uint8_t* uv = dst + size_t{visibleW} * visibleH;
        for (uint32_t y = 0; y < visibleH / 2; ++y)
            Interleave(picture.u.data() + size_t{y} * (W / 2), picture.v.data() + size_t{y} * (W / 2),
                       uv + size_t{y} * visibleW, visibleW / 2);
        out.push_back(std::move(frame));
        return true;
    }
    // For an odd visible size or RGBA output the whole picture is packed as NV12 with stride W
    // first, since both converters below crop from that layout.
    nv12Scratch_.resize(lumaSize + size_t{W} * (H / 2));
    std::memcpy(nv12Scratch_.data(), picture.y.data(), lumaSize);
    uint8_t* uv = nv12Scratch_.data() + lumaSize;
    for (uint32_t y = 0; y < H / 2; ++y)
        Interleave(picture.u.data() + size_t{y} * (W / 2), picture.v.data() + size_t{y} * (W / 2),
                   uv + size_t{W} * y, W / 2);
    if (gpu) {
        frame.nv12 = TakeFrameBuffer(size_t{visibleW} * (visibleH + visibleH / 2));
        if (CopyNv12Cropped(nv12Scratch_.data(), nv12Scratch_.size(), W, H, W, visibleW, visibleH, frame.nv12.data(),
                            frame.nv12.size())) {
            out.push_back(std::move(frame));
            return true;
        }
        // A failed crop is not final: the buffer goes back, nv12 is left empty and the picture is
        // tried again as RGBA.
        RecycleFrameBuffer(std::move(frame.nv12));
        frame.nv12.clear();
    }
    frame.rgba = TakeFrameBuffer(size_t{visibleW} * visibleH * 4);
    if (Nv12ToRgba(nv12Scratch_.data(), nv12Scratch_.size(), W, H, W, visibleW, visibleH, ColourFlags{bt709_, false},
                   frame.rgba.data(), frame.rgba.size(), 0)) {
        out.push_back(std::move(frame));
        return true;
    }
    RecycleFrameBuffer(std::move(frame.rgba));
    if (++failureCount_ <= 5) platform::Log("obraz: VC-1 - prevod na NV12/RGBA selhal (cas %.2f s)", pts);
    return false;
}

void Vc1DisplayOrder::drain(std::vector<VideoFrame>& out) {
    if (!haveNewer_) return;
    emitPicture(newer_, newerPts_, out);
    newer_ = Vc1Picture{};
    haveNewer_ = false;
}

// The discard threshold and the failure count survive a flush. newerPts_ may keep its old value
// because it is read only while haveNewer_ is set.
void Vc1DisplayOrder::flush() {
    older_ = Vc1Picture{};
    newer_ = Vc1Picture{};
    olderPts_ = 0.0;
    haveOlder_ = haveNewer_ = false;
    bPicturesSinceAnchor_ = 0;
}

} // namespace video
