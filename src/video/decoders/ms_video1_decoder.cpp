#include "video/decoders/ms_video1_decoder.h"

#include "platform/log.h"
#include "video/decoders/own_decoders.h"

#include <cstring>

namespace video {

namespace {

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// RGB555 (bit 15 ignored) as RGBA bytes packed for a 32-bit store in memory order R, G, B, A.
inline void Rgb555ToRgba(uint16_t c, uint8_t* out) {
    const uint32_t r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
    out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    out[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
    out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
    out[3] = 255;
}

} // namespace

VideoDecoderMsVideo1::VideoDecoderMsVideo1(uint32_t width, uint32_t height) : width_(width), height_(height) {
    canvas_.resize(static_cast<size_t>(width) * height * 4);
    clearCanvas();
}

void VideoDecoderMsVideo1::clearCanvas() {
    // Opaque black: a key frame that skips blocks must not leave see-through holes in the picture.
    for (size_t i = 0; i < canvas_.size(); i += 4) {
        canvas_[i] = canvas_[i + 1] = canvas_[i + 2] = 0;
        canvas_[i + 3] = 255;
    }
}

void VideoDecoderMsVideo1::flush() {
    clearCanvas();
}

bool VideoDecoderMsVideo1::decodeBlocks(const uint8_t* data, size_t size) {
    const uint32_t blocksWide = width_ / 4, blocksHigh = height_ / 4;
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    size_t pos = 0;
    uint32_t skip = 0;
    for (uint32_t by = 0; by < blocksHigh; ++by) {
        // Block rows run from the bottom of the picture; row 0 of a block is its bottom row.
        uint8_t* blockRowBottom = canvas_.data() + (static_cast<size_t>(height_) - 1 - by * 4) * rowBytes;
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            if (skip > 0) {
                --skip;
                continue;
            }
            if (size - pos < 2) return false;
            const uint16_t w = Le16(data + pos);
            const uint8_t hi = static_cast<uint8_t>(w >> 8);
            uint8_t* block = blockRowBottom + static_cast<size_t>(bx) * 16;
            if ((hi & 0xFC) == 0x84) {
                skip = w > 0x8401 ? w - 0x8401u : 0u;
                pos += 2;
                continue;
            }
            if (hi & 0x80) {
                uint8_t colour[4];
                Rgb555ToRgba(w, colour);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        std::memcpy(block - y * rowBytes + x * 4, colour, 4);
                pos += 2;
                continue;
            }
            if (size - pos < 6) return false;
            uint8_t colours[8][4];
            uint16_t flags = w;
            if (Le16(data + pos + 2) & 0x8000) {
                if (size - pos < 18) return false;
                for (int i = 0; i < 8; ++i)
                    Rgb555ToRgba(Le16(data + pos + 2 + 2 * i), colours[i]);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x, flags >>= 1) {
                        const int pair = ((y & 2) << 1) + (x & 2);
                        std::memcpy(block - y * rowBytes + x * 4, colours[pair + ((flags & 1) ^ 1)], 4);
                    }
                pos += 18;
            } else {
                Rgb555ToRgba(Le16(data + pos + 2), colours[0]);
                Rgb555ToRgba(Le16(data + pos + 4), colours[1]);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x, flags >>= 1)
                        std::memcpy(block - y * rowBytes + x * 4, colours[(flags & 1) ^ 1], 4);
                pos += 6;
            }
        }
    }
    return true;
}

bool VideoDecoderMsVideo1::decode(const uint8_t* data, size_t size, double pts, bool keyframe,
                                  std::vector<VideoFrame>& out) {
    if (width_ == 0 || height_ == 0) return false;
    if (keyframe) clearCanvas();
    if (!data || size < 2) return false;
    if (!decodeBlocks(data, size)) {
        if (shortDataReports_++ < 5) platform::Log("obraz: MsVideo1 - data snimku doslo predcasne (cas %.2f s)", pts);
    }
    if (discardBefore_ >= 0 && pts >= 0 && pts < discardBefore_) return true;
    VideoFrame frame;
    frame.rgba = canvas_;
    frame.width = width_;
    frame.height = height_;
    frame.pts = pts;
    frame.bt709 = true;
    frame.fullRange = false;
    out.push_back(std::move(frame));
    return true;
}

std::unique_ptr<VideoDecoder> CreateMsVideo1Decoder(uint32_t width, uint32_t height) {
    if (!PictureSizeAllowed(width, height)) {
        platform::Log("obraz: MsVideo1 - rozmer %ux%u je mimo mez, dekoder nezalozen", width, height);
        return nullptr;
    }
    if (width % 4 != 0 || height % 4 != 0) return nullptr;
    return std::make_unique<VideoDecoderMsVideo1>(width, height);
}

} // namespace video
