#include "video/decoders/vc1_decoder.h"

namespace video {

namespace {

class VideoDecoderVc1 final : public VideoDecoder {
public:
    VideoDecoderVc1(int width, int height, const Vc1SequenceHeader& sequence, const Vc1EntryPoint& entryPoint,
                    Vc1PictureDecoders decoders)
        : width_(width), height_(height), sequence_(sequence), entryPoint_(entryPoint),
          bt709_(!(sequence.COLOR_FORMAT_FLAG && (sequence.MATRIX_COEF == 5 || sequence.MATRIX_COEF == 6))),
          order_(width, height, bt709_, sequence.PROFILE == 3 ? 0 : sequence.MAXBFRAMES),
          decoders_(std::move(decoders)) {
        ResetVc1Intensity(intensity_);
    }

    bool decode(const uint8_t* data, size_t size, double pts, bool, std::vector<VideoFrame>& out) override {
        if (!data || size == 0) return false;
        const bool advanced = sequence_.PROFILE == 3;
        const uint8_t* picture = data;
        size_t pictureSize = size;
        Vc1PictureHeader header;
        if (advanced) {
            const size_t start = size >= 4 ? FindVc1StartCode(data, size, kVc1FrameStartCode) : size;
            if (start < size) {
                picture = data + start + 4;
                pictureSize = size - start - 4;
            } else if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
                return false; // other units only
            }
            // Some containers store a picture without its start code: the packet is the picture.
            if (!ParseVc1PictureHeader(picture, pictureSize, sequence_, entryPoint_, header)) return false;
        } else {
            if (!ParseWmv3PictureHeader(data, size, sequence_, entryPoint_, roundingState_, header)) return false;
            // Carried on whether or not the picture then decodes.
            roundingState_ = header.RNDCTRL;
        }
        // Intensity compensation lasts from its P picture to the next anchor: the B pictures between the two
        // anchors predict their forward direction through the same mapping, also after a BI picture among them.
        if (header.type != kVc1PictureB && header.type != kVc1PictureBI) AdvanceVc1Intensity(intensity_);

        // The memory of a picture let go earlier is used again (its contents are not).
        Vc1Picture decoded = std::move(spare_);
        switch (header.type) {
        case kVc1PictureI:
            if (!decoders_.intra || !decoders_.intra(picture, pictureSize, sequence_, entryPoint_, header, decoded))
                return false;
            return pushReference(std::move(decoded), pts, out);
        case kVc1PictureBI:
            if (!decoders_.intra || !decoders_.intra(picture, pictureSize, sequence_, entryPoint_, header, decoded))
                return false;
            // A BI picture carries no B fraction of its own (its code stands in for one).
            return emitBPicture(std::move(decoded), pts, Vc1Fraction{0, 0}, out);
        case kVc1PictureP:
            if (!order_.haveNewer() || !decoders_.predicted ||
                !decoders_.predicted(picture, pictureSize, sequence_, entryPoint_, header,
                                     order_.newerReference(), intensity_, decoded))
                return false;
            return pushReference(std::move(decoded), pts, out);
        case kVc1PictureB:
            if (!order_.haveOlder() || !order_.haveNewer() || !decoders_.bidirectional ||
                !decoders_.bidirectional(picture, pictureSize, sequence_, entryPoint_, header,
                                         order_.olderReference(),
                                         order_.newerReference(), intensity_, decoded))
                return false;
            return emitBPicture(std::move(decoded), pts, Vc1BFraction(header.bfractionIndex), out);
        default:
            return false;
        }
    }

    void flush() override {
        order_.flush();
        ResetVc1Intensity(intensity_);
    }
    void drain(std::vector<VideoFrame>& out) override { order_.drain(out); }
    void setDiscardBefore(double t) override { order_.setDiscardBefore(t); }
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    bool pushReference(Vc1Picture&& picture, double pts, std::vector<VideoFrame>& out) {
        const bool result = order_.pushReference(std::move(picture), pts, out);
        spare_ = order_.takeReleased();
        return result;
    }
    bool emitBPicture(Vc1Picture&& picture, double pts, Vc1Fraction fraction, std::vector<VideoFrame>& out) {
        const bool result = order_.emitBPicture(picture, pts, fraction, out);
        spare_ = std::move(picture);
        return result;
    }

    int width_, height_;
    Vc1SequenceHeader sequence_;
    Vc1EntryPoint entryPoint_;
    bool bt709_;
    Vc1IntensityState intensity_;
    Vc1DisplayOrder order_;
    Vc1PictureDecoders decoders_;
    bool roundingState_ = false;
    Vc1Picture spare_;
};

} // namespace

std::unique_ptr<VideoDecoder> CreateVc1DecoderWith(uint32_t width, uint32_t height,
                                                   const std::vector<uint8_t>& codecPrivate,
                                                   Vc1PictureDecoders decoders) {
    if (width == 0 || height == 0 || codecPrivate.empty()) return nullptr;
    Vc1SequenceHeader sequence;
    Vc1EntryPoint entryPoint;
    if (!ParseVc1SequenceHeader(codecPrivate.data(), codecPrivate.size(), sequence)) return nullptr;
    if (!ParseVc1EntryPoint(codecPrivate.data(), codecPrivate.size(), sequence, entryPoint)) return nullptr;
    if (sequence.PROFILE != 3 || sequence.INTERLACE) return nullptr;
    // Pictures are shown at most at the given size: a coded size beyond it (to whole macroblocks) would be cut
    // off, and a few header bytes could ask for pictures of thousands of samples a side.
    if (entryPoint.codedWidth > (width + 15) / 16 * 16 || entryPoint.codedHeight > (height + 15) / 16 * 16)
        return nullptr;
    return std::make_unique<VideoDecoderVc1>(static_cast<int>(width), static_cast<int>(height), sequence, entryPoint,
                                             std::move(decoders));
}

std::unique_ptr<VideoDecoder> CreateWmv3DecoderWith(uint32_t width, uint32_t height,
                                                    const std::vector<uint8_t>& codecPrivate,
                                                    Vc1PictureDecoders decoders) {
    if (width == 0 || height == 0 || codecPrivate.empty()) return nullptr;
    Vc1SequenceHeader sequence;
    Vc1EntryPoint entryPoint;
    if (!ParseWmv3SequenceHeader(codecPrivate.data(), codecPrivate.size(), sequence, entryPoint)) return nullptr;
    if (sequence.PROFILE > 1) return nullptr;
    entryPoint.codedWidth = width;
    entryPoint.codedHeight = height;
    return std::make_unique<VideoDecoderVc1>(static_cast<int>(width), static_cast<int>(height), sequence, entryPoint,
                                             std::move(decoders));
}

} // namespace video
