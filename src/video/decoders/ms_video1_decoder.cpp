#include "video/decoders/ms_video1_decoder.h"

#include "platform/log.h"
#include "video/decoders/own_decoders.h"
#include "video/picture/frame_buffers.h"

#include <algorithm>
#include <cstring>

namespace video {

namespace {

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// RGB555 (bit 15 ignored) as an RGBA pixel: the bytes R, G, B, A in memory order.
inline uint32_t Rgb555ToRgba(uint16_t c) {
    const uint32_t r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
    const uint8_t bytes[4] = {static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 3) | (g >> 2)),
                              static_cast<uint8_t>((b << 3) | (b >> 2)), 255};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

// Rgb555ToRgba of every 15-bit colour (128 KiB, made on first use).
struct ColourTable {
    uint32_t rgba[32768];
    ColourTable() {
        for (uint32_t c = 0; c < 32768; ++c)
            rgba[c] = Rgb555ToRgba(static_cast<uint16_t>(c));
    }
};

inline uint32_t Colour(const uint32_t* table, uint16_t c) {
    return table[c & 0x7FFF];
}

// One row of four pixels of a block, written at once.
inline void StoreRow(uint8_t* at, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
    const uint32_t row[4] = {p0, p1, p2, p3};
    std::memcpy(at, row, 16);
}

} // namespace

VideoDecoderMsVideo1::VideoDecoderMsVideo1(uint32_t width, uint32_t height) : width_(width), height_(height) {
    canvas_.resize(static_cast<size_t>(width) * height * 4);
    clearCanvas();
}

void VideoDecoderMsVideo1::clearCanvas() {
    // Opaque black: a key frame that skips blocks must not leave see-through holes in the picture.
    const uint32_t black = Rgb555ToRgba(0);
    for (size_t i = 0; i + 4 <= canvas_.size(); i += 4)
        std::memcpy(canvas_.data() + i, &black, 4);
}

void VideoDecoderMsVideo1::flush() {
    clearCanvas();
}

bool VideoDecoderMsVideo1::decodeBlocks(const uint8_t* data, size_t size) {
    const uint32_t blocksWide = width_ / 4, blocksHigh = height_ / 4;
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    static const ColourTable kColours;
    const uint32_t* table = kColours.rgba;
    size_t pos = 0;
    uint32_t skip = 0;
    for (uint32_t by = 0; by < blocksHigh; ++by) {
        // Block rows run from the bottom of the picture; row 0 of a block is its bottom row.
        uint8_t* blockRowBottom = canvas_.data() + (static_cast<size_t>(height_) - 1 - by * 4) * rowBytes;
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            if (skip > 0) {
                // The skipped blocks of this block row keep their pixels: step over them at once.
                const uint32_t here = std::min(skip, blocksWide - bx);
                skip -= here;
                bx += here - 1;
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
                const uint32_t c = Colour(table, w);
                for (int y = 0; y < 4; ++y)
                    StoreRow(block - y * rowBytes, c, c, c, c);
                pos += 2;
                continue;
            }
            if (size - pos < 6) return false;
            // A set flag bit picks the first colour of the pair, a clear one the second; bit 0 is the bottom row's
            // left pixel.
            const uint32_t flags = w;
            if (Le16(data + pos + 2) & 0x8000) {
                // A pair of colours for each 2 x 2 quarter: pairs 0, 1 for the bottom half, 2, 3 for the top.
                if (size - pos < 18) return false;
                uint32_t colours[8];
                for (int i = 0; i < 8; ++i)
                    colours[i] = Colour(table, Le16(data + pos + 2 + 2 * i));
                for (int y = 0; y < 4; ++y) {
                    const uint32_t* left = colours + ((y & 2) << 1);
                    const uint32_t* right = left + 2;
                    const uint32_t bits = flags >> (4 * y);
                    StoreRow(block - y * rowBytes, left[(bits & 1) ^ 1], left[((bits >> 1) & 1) ^ 1],
                             right[((bits >> 2) & 1) ^ 1], right[((bits >> 3) & 1) ^ 1]);
                }
                pos += 18;
            } else {
                const uint32_t a = Colour(table, Le16(data + pos + 2)), b = Colour(table, Le16(data + pos + 4));
                for (int y = 0; y < 4; ++y) {
                    const uint32_t bits = flags >> (4 * y);
                    StoreRow(block - y * rowBytes, (bits & 1) ? a : b, (bits & 2) ? a : b, (bits & 4) ? a : b,
                             (bits & 8) ? a : b);
                }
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
    // A handed-back buffer when one waits: no picture's worth of memory is allocated and zeroed per packet.
    frame.rgba = TakeFrameBuffer(canvas_.size());
    std::memcpy(frame.rgba.data(), canvas_.data(), canvas_.size());
    frame.width = width_;
    frame.height = height_;
    frame.pts = pts;
    frame.bt709 = true;
    frame.fullRange = false;
    out.push_back(std::move(frame));
    return true;
}

std::unique_ptr<VideoDecoder> CreateMsVideo1Decoder(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return nullptr;
    if (!PictureSizeAllowed(width, height)) {
        platform::Log("obraz: MsVideo1 - rozmer %ux%u je mimo mez, dekoder nezalozen", width, height);
        return nullptr;
    }
    if (width % 4 != 0 || height % 4 != 0) return nullptr;
    return std::make_unique<VideoDecoderMsVideo1>(width, height);
}

} // namespace video
