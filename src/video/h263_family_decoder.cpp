/*
 * Decodes FLV1 packets and turns the planar result into frames for display. Each packet's header
 * is parsed first, since its size and type decide whether buffers are allocated and whether a
 * reference is needed. The picture is decoded into current_, passed to EmitPlanarPicture, which
 * interleaves the chroma, crops and appends NV12 or RGBA, and then swapped into reference_ for the
 * pictures that follow.
 */
#include "video/h263_family_decoder.h"

#include "platform/log.h"
#include "video/decoder_selection.h"
#include "video/flv1_picture.h"
#include "video/nv12_convert.h"
#include "video/own_decoders.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace video {

bool EmitPlanarPicture(const PlanarPicture& picture, int visibleWidth, int visibleHeight, double pts,
                       double discardBefore, const char* codecWord, std::vector<uint8_t>& nv12, int& failureCount,
                       std::vector<VideoFrame>& out) {
    // A picture before the seek target is dropped but counts as success: with discardBefore 10.0,
    // 9.96 is dropped and 10.0 is shown. A negative value on either side turns the check off.
    if (discardBefore >= 0 && pts >= 0 && pts < discardBefore) return true;
    const uint32_t w = picture.width, h = picture.height;
    const size_t lumaSize = static_cast<size_t>(w) * h, chromaSize = static_cast<size_t>(w / 2) * (h / 2);
    // The copies below rely on these exact sizes and would otherwise read past a plane. For 320 ×
    // 240, luma is 76800 bytes and each chroma plane 19200.
    if (w == 0 || h == 0 || picture.y.size() != lumaSize || picture.u.size() != chromaSize ||
        picture.v.size() != chromaSize) {
        // The count is shared with the conversion failure below, so a damaged film logs five lines
        // at the most through one counter.
        if (failureCount++ < 5)
            platform::Log("obraz: %s - rozmery snimku nesedi, zahazuji (cas %.2f s)", codecWord, pts);
        return false;
    }
    nv12.resize(lumaSize + static_cast<size_t>(w) * (h / 2));
    std::memcpy(nv12.data(), picture.y.data(), lumaSize);
    for (uint32_t i = 0; i < h / 2; ++i) {
        uint8_t* row = nv12.data() + lumaSize + static_cast<size_t>(w) * i;
        const uint8_t* u = picture.u.data() + static_cast<size_t>(w / 2) * i;
        const uint8_t* v = picture.v.data() + static_cast<size_t>(w / 2) * i;
        for (uint32_t j = 0; j < w / 2; ++j) {
            row[2 * j] = u[j];
            row[2 * j + 1] = v[j];
        }
    }
    // Negative sizes are raised to 0 before the cast; -1 would otherwise turn into a huge unsigned
    // value and pass as the full width.
    const uint32_t vw = std::min<uint32_t>(w, static_cast<uint32_t>(std::max(visibleWidth, 0)));
    const uint32_t vh = std::min<uint32_t>(h, static_cast<uint32_t>(std::max(visibleHeight, 0)));
    if (vw == 0 || vh == 0) return true;
    VideoFrame frame;
    frame.width = vw;
    frame.height = vh;
    frame.bt709 = false;
    frame.fullRange = false;
    frame.pts = pts;
    if (GpuConvertsNv12()) {
        frame.nv12.resize(static_cast<size_t>(vw) * (vh + vh / 2));
        if (CopyNv12Cropped(nv12.data(), nv12.size(), w, h, w, vw, vh, frame.nv12.data(), frame.nv12.size())) {
            out.push_back(std::move(frame));
            return true;
        }
        // Emptied before falling back to RGBA, so that the frame does not carry two versions of
        // the picture.
        frame.nv12.clear();
    }
    frame.rgba.resize(static_cast<size_t>(vw) * vh * 4);
    ColourFlags colours;
    colours.bt709 = false;
    colours.fullRange = false;
    if (Nv12ToRgba(nv12.data(), nv12.size(), w, h, w, vw, vh, colours, frame.rgba.data(), frame.rgba.size(), 0)) {
        out.push_back(std::move(frame));
        return true;
    }
    if (failureCount++ < 5) platform::Log("obraz: %s - prevod na NV12/RGBA selhal (cas %.2f s)", codecWord, pts);
    return false;
}

VideoDecoderFlv1::VideoDecoderFlv1(uint32_t width, uint32_t height)
    : width_(static_cast<int>(width)), height_(static_cast<int>(height)) {}

bool VideoDecoderFlv1::decode(const uint8_t* data, size_t size, double pts, bool, std::vector<VideoFrame>& out) {
    if (!data || size == 0) return false;
    Flv1PictureHeader header;
    if (!ParseFlv1PictureHeader(data, size, header)) return false;
    // The constructor's size does not save the first allocation, as initialised_ is still false
    // then. After a change of size the old reference no longer fits, so inter pictures are refused
    // until an intra picture arrives.
    if (!initialised_ || header.width != width_ || header.height != height_) {
        width_ = header.width;
        height_ = header.height;
        reference_.allocate(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 0);
        current_.allocate(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 0);
        haveReference_ = false;
        initialised_ = true;
    }
    if (header.pictureType != 0 && !haveReference_) return false;
    // A failure returns before the swap, which leaves the last good reference in place.
    if (!DecodeFlv1Picture(data, size, header, header.pictureType != 0 ? &reference_ : nullptr, current_)) return false;
    const bool emitted =
        EmitPlanarPicture(current_, width_, height_, pts, discardBefore_, "FLV1", nv12_, failureCount_, out);
    // Done whatever emitted says: a picture dropped before a seek target is still needed to
    // predict the next one.
    std::swap(reference_, current_);
    haveReference_ = true;
    return emitted;
}

std::unique_ptr<VideoDecoder> CreateFlv1Decoder(uint32_t width, uint32_t height) {
    return std::make_unique<VideoDecoderFlv1>(width, height);
}

} // namespace video
