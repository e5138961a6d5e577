/*
 * Brings libavcodec's NV12 output and our planar pictures into one tightly packed layout, so that
 * a test can compare them byte by byte. Reference runs packets through the platform decoder and
 * splits its interleaved chroma, while Cropped drops the padding of our own picture. Both need the
 * same width and height, and FirstDifference needs them too, to turn a byte index back into a
 * position.
 */
#pragma once

// Pictures of the VC-1 tests side by side: libavcodec's decoding of a test-encoder film and ours, cropped to the
// picture size as planar luma, Cb, Cr, and where two of them first differ.
#include "platform/media/system_video_decoder.h"
#include "video/decoders/vc1_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vc1test {

// libavcodec's pictures in output order, cropped to width x height (luma, then Cb, then Cr).
inline std::vector<std::vector<uint8_t>> Reference(platform::SystemVideoCodec codec, uint32_t width, uint32_t height,
                                            const std::vector<uint8_t>& codecPrivate,
                                            const std::vector<std::vector<uint8_t>>& packets) {
    platform::SystemVideoDecoder decoder;
    std::string error;
    // A failed open is recorded without returning, since gtest's ASSERT macros need a void
    // function.
    EXPECT_TRUE(decoder.open(codec, width, height, codecPrivate, 1, &error, true)) << error;
    std::vector<std::vector<uint8_t>> pictures;
    platform::Nv12Picture picture;
    auto take = [&] {
        while (decoder.receive(picture)) {
            std::vector<uint8_t> planar;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    planar.push_back(picture.bytes[size_t{y} * picture.stride + x]);
            // Chroma starts after allocHeight rows, which may exceed the cropped height. Cb and Cr
            // alternate there, so for x 3 Cb is at byte 6 of the row and Cr at byte 7.
            const size_t chroma = size_t{picture.stride} * picture.allocHeight;
            for (int plane = 0; plane < 2; ++plane)
                for (uint32_t y = 0; y < height / 2; ++y)
                    for (uint32_t x = 0; x < width / 2; ++x)
                        planar.push_back(picture.bytes[chroma + size_t{y} * picture.stride + 2 * x + plane]);
            pictures.push_back(std::move(planar));
        }
    };
    double t = 0;
    for (const std::vector<uint8_t>& p : packets) {
        decoder.send(p.data(), p.size(), t, false);
        t += 0.04;
        take();
    }
    // Pictures still held back for reordering come out only after the end signal, hence the second
    // drain.
    decoder.sendEnd();
    take();
    return pictures;
}

inline std::vector<uint8_t> Cropped(const video::Vc1Picture& p, uint32_t width, uint32_t height) {
    std::vector<uint8_t> planar;
    // Rows step by the picture's own width, so the crop must not exceed its planes.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            planar.push_back(p.y[size_t{y} * p.width + x]);
    for (const std::vector<uint8_t>* plane : {&p.u, &p.v})
        for (uint32_t y = 0; y < height / 2; ++y)
            for (uint32_t x = 0; x < width / 2; ++x)
                planar.push_back((*plane)[size_t{y} * (p.width / 2) + x]);
    return planar;
}

// Where two cropped pictures first differ, for the failure message.
inline std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                            uint32_t height) {
    // Equal sizes let the loop index both pictures safely.
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    // a.size() means that no difference has been found yet.
    size_t count = 0, first = a.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            ++count;
            if (first == a.size()) first = i;
        }
    if (count == 0) return "equal";
    // At 64 x 48 luma has 3072 samples: index 130 is x 2, y 2, and index 3840 is chroma sample
    // 768, the first of Cr.
    const size_t luma = size_t{width} * height;
    std::string where;
    if (first < luma)
        where = "luma x " + std::to_string(first % width) + " y " + std::to_string(first / width);
    else
        where = "chroma sample " + std::to_string(first - luma);
    // The wording expects our picture as a and the reference as b.
    return std::to_string(count) + " samples differ, first at " + where + ": ours " + std::to_string(a[first]) +
           ", reference " + std::to_string(b[first]);
}

} // namespace vc1test
