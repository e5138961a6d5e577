// The program's own video decoders over arbitrary packets. One target per decoder, each passing its number
// (fuzz_entry.cpp): 1 Microsoft Video 1, 2 FLV1, 3 VP9 superframes and headers with the graphics-card parameter
// building (a device that accepts everything), 4 MS-MPEG4 v3, 5 WMV1, 6 TSCC2, 7 VC-1 Simple/Main (WMV3), 8 VC-1
// Advanced (WVC1). The input is a run of packets, each behind a two-byte little-endian length whose top bit marks a
// key frame; the first two bytes give the creation size. For VC-1 the first packet is the codec-private data
// (STRUCT_C, or the sequence header and entry point).
#include "fuzz_bodies.h"
#include "video/decoders/own_decoders.h"
#include "video/decoders/vp9_frame_header.h"
#include "video/decoders/vp9_gpu_decoder.h"
#include "video/picture/nv12_convert.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct AcceptingDevice : video::Vp9GpuDevice {
    bool createSurfaces(uint32_t w, uint32_t h) override { return w > 0 && h > 0 && w <= 65536 && h <= 65536; }
    bool decodeFrame(const video::Vp9PictureParameters& p, const uint8_t*, size_t) override {
        if (p.CurrPic >= video::kVp9Surfaces) std::abort();
        for (uint8_t r : p.frame_refs)
            if (r != 255 && r >= video::kVp9Surfaces) std::abort();
        return true;
    }
    bool readBack(int surface, uint32_t, uint32_t, video::ColourFlags, video::VideoFrame&) override {
        if (surface < 0 || surface >= video::kVp9Surfaces) std::abort();
        return true;
    }
};

std::unique_ptr<video::VideoDecoder> MakeDecoder(int decoder, uint32_t width, uint32_t height,
                                                 const std::vector<uint8_t>& codecPrivate) {
    switch (decoder) {
    case 7:
        return video::CreateWmv3Decoder(width, height, codecPrivate);
    case 8:
        return video::CreateVc1Decoder(width, height, codecPrivate);
    case 1:
        return video::CreateMsVideo1Decoder(width, height);
    case 2:
        return video::CreateFlv1Decoder(width, height);
    case 4:
        return video::CreateMsmpeg4v3Decoder(width, height);
    case 5:
        return video::CreateWmv1Decoder(width, height);
    case 6:
        return video::CreateTscc2Decoder(width, height);
    default:
        return std::make_unique<video::VideoDecoderVp9Gpu>(std::make_unique<AcceptingDevice>(), width, height);
    }
}

} // namespace

int fuzzsupport::FuzzOwnVideoDecoder(int which, const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t width = 4u * (1 + data[0] % 40), height = 4u * (1 + data[1] % 30);
    size_t start = 2;
    std::vector<uint8_t> codecPrivate;
    if (which >= 7) {
        if (size < 4) return 0;
        const size_t length = std::min<size_t>(data[2] | ((data[3] & 0x7F) << 8), size - 4);
        codecPrivate.assign(data + 4, data + 4 + length);
        start = 4 + length;
    }
    auto decoder = MakeDecoder(which, width, height, codecPrivate);
    if (!decoder) return 0;
    video::SetGpuConvertsNv12((data[0] & 0x80) != 0);
    std::vector<video::VideoFrame> out;
    double pts = 0;
    for (size_t pos = start; pos + 2 <= size;) {
        const uint32_t word = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        const size_t length = std::min<size_t>(word & 0x7FFF, size - pos);
        const std::vector<uint8_t> packet(data + pos, data + pos + length); // exact size: reads past it are caught
        pos += length;
        decoder->decode(packet.data(), packet.size(), pts, (word & 0x8000) != 0, out);
        for (const video::VideoFrame& f : out)
            if (f.width > 65536 || f.height > 65536 || (f.rgba.empty() && f.nv12.empty() && which != 3))
                std::abort();
        out.clear();
        pts += 0.04;
    }
    return 0;
}
