#include "video/decoders/h263_family_decoder.h"

#include "platform/log.h"
#include "video/decoders/flv1_picture.h"
#include "video/decoders/own_decoders.h"
#include "video/picture/frame_buffers.h"
#include "video/picture/nv12_convert.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace video {

namespace {

// n U bytes and n V bytes as n pairs U, V.
void InterleaveRow(const uint8_t* u, const uint8_t* v, uint8_t* out, uint32_t n) {
    uint32_t j = 0;
#if defined(__SSE2__)
    for (; j + 16 <= n; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; j < n; ++j) {
        out[2 * j] = u[j];
        out[2 * j + 1] = v[j];
    }
}

} // namespace

bool EmitPlanarPicture(const PlanarPicture& picture, int visibleWidth, int visibleHeight, double pts,
                       double discardBefore, const char* codecWord, int& failureCount, std::vector<VideoFrame>& out) {
    if (discardBefore >= 0 && pts >= 0 && pts < discardBefore) return true;
    const uint32_t w = picture.width, h = picture.height;
    const size_t lumaSize = static_cast<size_t>(w) * h, chromaSize = static_cast<size_t>(w / 2) * (h / 2);
    if (w == 0 || h == 0 || picture.y.size() != lumaSize || picture.u.size() != chromaSize ||
        picture.v.size() != chromaSize) {
        if (failureCount++ < 5)
            platform::Log("obraz: %s - rozmery snimku nesedi, zahazuji (cas %.2f s)", codecWord, pts);
        return false;
    }
    const uint32_t vw = std::min<uint32_t>(w, static_cast<uint32_t>(std::max(visibleWidth, 0)));
    const uint32_t vh = std::min<uint32_t>(h, static_cast<uint32_t>(std::max(visibleHeight, 0)));
    VideoFrame frame;
    frame.width = vw;
    frame.height = vh;
    frame.bt709 = false;
    frame.fullRange = false;
    frame.pts = pts;
    if (vw > 0 && vh > 0 && GpuConvertsNv12() && vw % 2 == 0 && vh % 2 == 0) {
        // The visible area straight into the frame's NV12 bytes (a buffer handed back by an earlier picture when
        // there is one): luma rows, then U, V interleaved.
        frame.nv12 = TakeFrameBuffer(static_cast<size_t>(vw) * (vh + vh / 2));
        uint8_t* to = frame.nv12.data();
        for (uint32_t row = 0; row < vh; ++row, to += vw)
            std::memcpy(to, picture.y.data() + static_cast<size_t>(w) * row, vw);
        for (uint32_t row = 0; row < vh / 2; ++row, to += vw)
            InterleaveRow(picture.u.data() + static_cast<size_t>(w / 2) * row,
                          picture.v.data() + static_cast<size_t>(w / 2) * row, to, vw / 2);
        out.push_back(std::move(frame));
        return true;
    }
    if (vw == 0 || vh == 0) return true;
    // Every byte is written by the conversion: a buffer handed back by an earlier picture, not a zeroed new one.
    frame.rgba = TakeFrameBuffer(static_cast<size_t>(vw) * vh * 4);
    ColourFlags colours;
    colours.bt709 = false;
    colours.fullRange = false;
    // Straight from the planes, without an interleaved copy first.
    if (I420ToRgba(picture.y.data(), lumaSize, w, picture.u.data(), picture.v.data(), chromaSize, w / 2, vw, vh,
                   colours, frame.rgba.data(), frame.rgba.size(), 0)) {
        out.push_back(std::move(frame));
        return true;
    }
    RecycleFrameBuffer(std::move(frame.rgba));
    if (failureCount++ < 5) platform::Log("obraz: %s - prevod na NV12/RGBA selhal (cas %.2f s)", codecWord, pts);
    return false;
}

VideoDecoderFlv1::VideoDecoderFlv1(uint32_t width, uint32_t height)
    : width_(static_cast<int>(width)), height_(static_cast<int>(height)) {}

bool VideoDecoderFlv1::decode(const uint8_t* data, size_t size, double pts, bool, std::vector<VideoFrame>& out) {
    if (!data || size == 0) return false;
    Flv1PictureHeader header;
    if (!ParseFlv1PictureHeader(data, size, header)) return false;
    if (!initialised_ || header.width != width_ || header.height != height_) {
        // A damaged header can claim up to 65535 x 65535; a size beyond what any picture may have fails like any
        // other damaged picture, so such a packet cannot take gigabytes (the decoder keeps its size and pictures).
        if (!PictureSizeAllowed(header.width, header.height)) return false;
        width_ = header.width;
        height_ = header.height;
        reference_.allocate(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 0);
        current_.allocate(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 0);
        haveReference_ = false;
        sameInBoth_.assign(static_cast<size_t>(current_.mbCols) * current_.mbRows, 0);
        initialised_ = true;
    }
    if (header.pictureType != 0 && !haveReference_) return false;
    if (!DecodeFlv1Picture(data, size, header, header.pictureType != 0 ? &reference_ : nullptr, current_,
                           sameInBoth_.data()))
        return false;
    const bool emitted = EmitPlanarPicture(current_, width_, height_, pts, discardBefore_, "FLV1", failureCount_, out);
    std::swap(reference_, current_);
    haveReference_ = true;
    return emitted;
}

std::unique_ptr<VideoDecoder> CreateFlv1Decoder(uint32_t width, uint32_t height) {
    // Zero sizes are fine: the decoder takes its size from the first picture header.
    if ((width != 0 || height != 0) && !PictureSizeAllowed(width, height)) {
        platform::Log("obraz: FLV1 - rozmer %ux%u je mimo mez, dekoder nezalozen", width, height);
        return nullptr;
    }
    return std::make_unique<VideoDecoderFlv1>(width, height);
}

} // namespace video
