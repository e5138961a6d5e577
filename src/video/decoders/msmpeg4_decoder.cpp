/*
 * Turns one WMV1 or MS-MPEG4 v3 packet at a time into an output picture. The header is parsed
 * first, since it tells whether a reference is needed; the macroblocks then go into current_, the
 * picture is emitted, and the two picture buffers trade places. The codecs differ in where the
 * rounding state lives: WMV1 derives it while parsing the header, v3 toggles it here.
 */
#include "video/decoders/msmpeg4_decoder.h"

#include "video/decoders/h263_family_decoder.h"
#include "video/decoders/own_decoders.h"

#include <utility>

namespace video {

VideoDecoderMsMpeg4::VideoDecoderMsMpeg4(MsMpeg4Codec codec, uint32_t width, uint32_t height)
    : codec_(codec), width_(static_cast<int>(width)), height_(static_cast<int>(height)) {}

bool VideoDecoderMsMpeg4::decode(const uint8_t* data, size_t size, double pts, bool, std::vector<VideoFrame>& out) {
    refuses_ = false;
    if (!data || size == 0) return false;
    MsMpeg4PictureHeader header;
    const bool wmv1 = codec_ == MsMpeg4Codec::Wmv1;
    if (wmv1) {
        if (!ParseWmv1PictureHeader(data, size, width_, height_, wmv1State_, header)) return false;
        wmv1State_ = {header.bitRate, header.flipFlopRounding, header.noRounding, header.sliceHeight};
    } else {
        if (!ParseMsmpeg4v3PictureHeader(data, size, height_, sliceHeight_, header)) return false;
        sliceHeight_ = header.sliceHeight;
    }
    if (header.isInter && !haveReference_) return false;
    const size_t macroblocks = static_cast<size_t>((width_ + 15) / 16) * static_cast<size_t>((height_ + 15) / 16);
    // On the first picture every macroblock starts as differing, so a skipped one is copied until
    // both buffers are known to agree there.
    if (sameInBoth_.size() != macroblocks) sameInBoth_.assign(macroblocks, 0);
    bool decoded;
    if (wmv1) {
        decoded = DecodeMsMpeg4Picture(codec_, data, size, header, width_, height_, &reference_, current_, nullptr,
                                       &refuses_, sameInBoth_.data());
    } else if (header.isInter) {
        // With flip-flop on, the flag alternates: an intra picture leaves it true, so the
        // following inter pictures use false, true, false. With it off, inter pictures use false.
        noRounding_ = flipFlopRounding_ && !noRounding_;
        header.noRounding = noRounding_;
        decoded = DecodeMsMpeg4Picture(codec_, data, size, header, width_, height_, &reference_, current_, nullptr,
                                       &refuses_, sameInBoth_.data());
    } else {
        decoded = DecodeMsMpeg4Picture(codec_, data, size, header, width_, height_, nullptr, current_,
                                       &flipFlopRounding_, &refuses_, sameInBoth_.data());
        noRounding_ = true;
    }
    if (!decoded) return false;
    const bool emitted = EmitPlanarPicture(current_, width_, height_, pts, discardBefore_, wmv1 ? "WMV1" : "MSMPEG4v3",
                                           failureCount_, out);
    // The swap has to follow the output step, which reads current_.
    std::swap(reference_, current_);
    haveReference_ = true;
    return emitted;
}

std::unique_ptr<VideoDecoder> CreateWmv1Decoder(uint32_t width, uint32_t height) {
    return std::make_unique<VideoDecoderMsMpeg4>(MsMpeg4Codec::Wmv1, width, height);
}

std::unique_ptr<VideoDecoder> CreateMsmpeg4v3Decoder(uint32_t width, uint32_t height) {
    return std::make_unique<VideoDecoderMsMpeg4>(MsMpeg4Codec::Msmpeg4v3, width, height);
}

} // namespace video
