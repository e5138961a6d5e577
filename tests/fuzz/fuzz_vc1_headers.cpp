// VC-1 sequence headers, entry points, STRUCT_C, picture headers of both stages and the graphics-card parameter
// path from untrusted bytes. The first two bytes choose the profile path and a coded size; the rest is the stream.
#include "video/decoders/vc1_bitplane.h"
#include "video/decoders/vc1_dxva.h"
#include "video/decoders/vc1_picture_header.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Takes the place of the graphics card, so the decoder's parameter path runs without hardware. It
// accepts surfaces within the range and checks what is submitted, but decodes nothing.
class NullDevice : public video::Vc1DxvaDevice {
public:
    video::Vc1DxvaConfig config() const override { return {}; }
    bool beginFrame(int surface) override { return surface >= 0 && surface < video::kVc1DxvaSurfaces; }
    bool submit(const video::Vc1DxvaPictureParameters&, const uint8_t* bitstream, size_t length,
                const video::Vc1DxvaSliceInfo& slice) override {
        // Touch every byte handed over: a length beyond the buffer shows up under the address sanitizer.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum = static_cast<uint8_t>(sum + bitstream[i]);
        // The slice must declare exactly the bits handed over: 100 bytes go with 800 bits.
        if (slice.dwSliceBitsInBuffer != length * 8) std::abort();
        return true;
    }
    void endFrame() override {}
    // Returns a frame that carries only its time, so the decoder's output side still has something
    // to pass on.
    bool show(int, double pts, std::vector<video::VideoFrame>& out) override {
        video::VideoFrame frame;
        frame.pts = pts;
        out.push_back(frame);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without both choosing bytes there is nothing to select by, and taking 2 off the size would
    // wrap.
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint32_t sizeStep = data[1];
    data += 2;
    size -= 2;

    video::Vc1SequenceHeader sequence;
    video::Vc1EntryPoint entry;
    bool haveHeaders = false;
    if (mode & 1) {
        haveHeaders = video::ParseVc1SequenceHeader(data, size, sequence) &&
                      video::ParseVc1EntryPoint(data, size, sequence, entry);
    } else {
        haveHeaders = video::ParseWmv3SequenceHeader(data, size, sequence, entry);
        // The coded size is a whole number of 16-pixel macroblocks, 1 to 40 across and 1 to 7
        // down. A second byte of 85 gives 96 by 48.
        entry.codedWidth = 16 * (sizeStep % 40 + 1);
        entry.codedHeight = 16 * (sizeStep / 40 + 1);
    }
    // Picture headers also run against default records, so every path sees the fuzzed bytes.
    if (!haveHeaders) {
        // Fresh records keep values from a failed parse out of the fallback. Separate bits of the
        // mode byte then fill the fields: 0xAD gives PROFILE 3, MAXBFRAMES 5, DQUANT 2,
        // VSTRANSFORM on and EXTENDED_MV off.
        sequence = video::Vc1SequenceHeader{};
        sequence.PROFILE = (mode & 1) ? 3 : 1;
        sequence.MAXBFRAMES = mode >> 5;
        entry = video::Vc1EntryPoint{};
        entry.codedWidth = 16 * (sizeStep % 40 + 1);
        entry.codedHeight = 16 * (sizeStep / 40 + 1);
        entry.DQUANT = (mode >> 1) & 3;
        entry.VSTRANSFORM = mode & 8;
        entry.EXTENDED_MV = mode & 16;
    }
    video::Vc1PictureHeader header;
    video::Vc1PictureLayer layer;
    if (mode & 1) {
        if (video::ParseVc1PictureHeader(data, size, sequence, entry, header)) {
            // The same header goes through the layer parser with both values of the last flag, and
            // the second call reuses the layer record filled by the first.
            video::ParseVc1PictureLayer(data, size, sequence, entry, header, layer, true);
            video::ParseVc1PictureLayer(data, size, sequence, entry, header, layer, false);
        }
        // The start code in front turns the fuzzed bytes into a frame unit, so the decoder gets a
        // picture even when the input holds no start code.
        std::vector<uint8_t> unit{0, 0, 1, video::kVc1FrameStartCode};
        unit.insert(unit.end(), data, data + size);
        const std::vector<uint8_t> codecPrivate(data, data + size);
        auto decoder = video::CreateVc1DxvaDecoderWith(
            64, 64, codecPrivate, [](const video::Vc1DxvaStream&) { return std::make_unique<NullDevice>(); });
        if (decoder) {
            std::vector<video::VideoFrame> out;
            // Decoding the unit twice makes the second call meet the state left by the first; the
            // drain comes last to collect what is still held back.
            decoder->decode(unit.data(), unit.size(), 0.0, true, out);
            decoder->decode(unit.data(), unit.size(), 1.0, false, out);
            decoder->drain(out);
        }
    } else if (video::ParseWmv3PictureHeader(data, size, sequence, entry, mode & 64, header)) {
        video::ParseWmv3PictureLayer(data, size, sequence, entry, header, layer);
    }
    video::Vc1BitReader reader(data, size);
    video::Vc1Bitplane plane;
    // The bitplane decoder runs whatever became of the headers. Its dimensions go from 1 to 13 and
    // from 1 to 20: a second byte of 30 gives 5 and 3.
    video::DecodeVc1Bitplane(reader, sizeStep % 13 + 1, sizeStep / 13 + 1, plane.plane, plane);
    return 0;
}
