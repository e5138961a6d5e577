// The factories of the program's own VC-1 decoder: the decoder object with the picture decoders that are done.
// Streams that may carry pictures it does not decode yet are refused here, so the selection hands them to
// libavcodec instead of showing wrong or missing pictures.

#include "video/decoders/own_decoders.h"
#include "video/decoders/vc1_decoder.h"
#include "video/decoders/vc1_inter.h"
#include "video/decoders/vc1_intra.h"

namespace video {

namespace {

Vc1PictureDecoders Wmv3PictureDecoders() {
    Vc1PictureDecoders d;
    d.intra = DecodeWmv3IntraPicture;
    d.predicted = [](const uint8_t* bytes, size_t size, const Vc1SequenceHeader& s, const Vc1EntryPoint& e,
                     const Vc1PictureHeader& h, const Vc1Picture& reference, Vc1IntensityState& intensity,
                     Vc1Picture& out) { return DecodeWmv3PPicture(bytes, size, s, e, h, reference, intensity, out); };
    d.bidirectional = [](const uint8_t* bytes, size_t size, const Vc1SequenceHeader& s, const Vc1EntryPoint& e,
                         const Vc1PictureHeader& h, const Vc1Picture& past, const Vc1Picture& future,
                         Vc1IntensityState& intensity, Vc1Picture& out) {
        return DecodeWmv3BPicture(bytes, size, s, e, h, past, future, intensity, out);
    };
    return d;
}

} // namespace

// Simple and Main profile without multiresolution or X8 intra pictures.
std::unique_ptr<VideoDecoder> CreateWmv3Decoder(uint32_t width, uint32_t height,
                                                const std::vector<uint8_t>& codecPrivate) {
    if (codecPrivate.empty()) return nullptr;
    Vc1SequenceHeader sequence;
    Vc1EntryPoint entryPoint;
    if (!ParseWmv3SequenceHeader(codecPrivate.data(), codecPrivate.size(), sequence, entryPoint)) return nullptr;
    if (sequence.MULTIRES || sequence.intraX8) return nullptr;
    return CreateWmv3DecoderWith(width, height, codecPrivate, Wmv3PictureDecoders());
}

// Progressive Advanced profile (the decoder object refuses interlaced sequences).
std::unique_ptr<VideoDecoder> CreateVc1Decoder(uint32_t width, uint32_t height,
                                               const std::vector<uint8_t>& codecPrivate) {
    Vc1PictureDecoders d;
    d.intra = DecodeVc1IntraPicture;
    d.predicted = DecodeVc1PPicture;
    d.bidirectional = [](const uint8_t* bytes, size_t size, const Vc1SequenceHeader& s, const Vc1EntryPoint& e,
                         const Vc1PictureHeader& h, const Vc1Picture& past, const Vc1Picture& future,
                         Vc1IntensityState& intensity, Vc1Picture& out) {
        return DecodeVc1BPicture(bytes, size, s, e, h, past, future, intensity, out);
    };
    return CreateVc1DecoderWith(width, height, codecPrivate, std::move(d));
}

} // namespace video
