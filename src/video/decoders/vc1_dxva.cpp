/*
 * Decodes progressive Advanced profile VC-1 through a Vc1DxvaDevice. ParseVc1DxvaStream checks the
 * codec headers once; then each packet is cut to one picture unit, its header parsed, a free
 * surface chosen, and the parameter and slice structures built and submitted with the padded
 * bytes. Pictures are known only by surface index: the held anchor and the older one are kept out
 * of reuse, and an anchor is shown when the next one arrives. For the device, beginFrame, submit
 * and endFrame run in that order for each picture.
 */
#include "video/decoders/vc1_dxva.h"

#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace video {

namespace {

bool IsIntra(int type) {
    return type == kVc1PictureI || type == kVc1PictureBI;
}

// With intensity compensation MVMODE holds only that signal, and the motion vector mode itself is
// in MVMODE2.
int EffectiveMvMode(const Vc1PictureLayer& layer) {
    return layer.MVMODE == kVc1MvIntensity ? layer.MVMODE2 : layer.MVMODE;
}

} // namespace

Vc1DxvaPictureParameters BuildVc1DxvaPictureParameters(const Vc1DxvaPictureInput& in) {
    const Vc1SequenceHeader& s = *in.sequence;
    const Vc1EntryPoint& e = *in.entryPoint;
    const int type = in.header.type;
    const bool intra = IsIntra(type);
    const bool b = type == kVc1PictureB;
    // Scale 32 with shift 0 is treated as no compensation, so the flag and the two values further
    // down stay consistent with each other.
    const bool intensity = type == kVc1PictureP && in.layer.MVMODE == kVc1MvIntensity &&
                           (in.layer.LUMSCALE != 32 || in.layer.LUMSHIFT != 0);
    const int mvMode = EffectiveMvMode(in.layer);

    Vc1DxvaPictureParameters p{};
    p.wDecodedPictureIndex = p.wDeblockedPictureIndex = static_cast<uint16_t>(in.target);
    p.wForwardRefPictureIndex = intra ? kVc1DxvaNoReference : static_cast<uint16_t>(b ? in.olderRef : in.heldRef);
    p.wBackwardRefPictureIndex = b ? static_cast<uint16_t>(in.heldRef) : kVc1DxvaNoReference;
    // Despite the field names these carry the coded size in samples minus one: 1920 gives 1919.
    p.wPicWidthInMBminus1 = static_cast<uint16_t>(in.codedWidth - 1);
    p.wPicHeightInMBminus1 = static_cast<uint16_t>(in.codedHeight - 1);
    p.bMacroblockWidthMinus1 = 15;
    p.bMacroblockHeightMinus1 = 15;
    p.bBlockWidthMinus1 = 7;
    p.bBlockHeightMinus1 = 7;
    p.bBPPminus1 = 7;
    p.bPicStructure = 3;
    p.bSecondField = 0;
    p.bPicIntra = intra ? 1 : 0;
    p.bPicBackwardPrediction = b ? 1 : 0;
    // Two bits are set for every picture, two follow the device configuration and one marks
    // intensity compensation. With only the last of these added the byte is 0x98.
    p.bBidirectionalAveragingMode =
        static_cast<uint8_t>(0x80 | 0x08 | (in.config.intraResidUnsigned ? 0x40 : 0) |
                             (in.config.residDiffAccelerator ? 0x20 : 0) | (intensity ? 0x10 : 0));
    // kVc1Mv1 and kVc1MvMixed give 4, the other modes 5, and kVc1MvHalfBilinear adds 8 to that,
    // making 13.
    p.bMVprecisionAndChromaRelation = static_cast<uint8_t>(4 + (mvMode != kVc1Mv1 && mvMode != kVc1MvMixed ? 1 : 0) +
                                                           (mvMode == kVc1MvHalfBilinear ? 8 : 0));
    p.bChromaFormat = 1;
    // The report number is split over two bytes: 259 is sent as 1 and 3.
    p.bPicScanFixed = static_cast<uint8_t>(in.reportId >> 8);
    p.bPicScanMethod = static_cast<uint8_t>(in.reportId & 0xFF);
    p.bPicReadbackRequests = 0;
    p.bRcontrol = in.header.RNDCTRL ? 1 : 0;
    // One flag per bit, except DQUANT, which is masked to two bits so that it cannot spill into
    // the EXTENDED_MV bit above it.
    p.bPicSpatialResid8 =
        static_cast<uint8_t>(e.PANSCAN_FLAG << 7 | e.REFDIST_FLAG << 6 | e.LOOPFILTER << 5 | e.FASTUVMC << 4 |
                             e.EXTENDED_MV << 3 | (e.DQUANT & 3) << 1 | e.VSTRANSFORM);
    p.bPicOverflowBlocks =
        static_cast<uint8_t>((e.QUANTIZER & 3) << 6 | s.MULTIRES << 5 | s.RANGERED << 3 | (s.MAXBFRAMES & 7));
    p.bPicExtrapolation = s.INTERLACE ? 2 : 1;
    // The overlap bit is held back for B pictures even when the entry point enables OVERLAP; the
    // loop filter bit is not.
    p.bPicDeblocked = static_cast<uint8_t>((e.OVERLAP && !b) << 6 | e.LOOPFILTER << 1);
    p.bPicDeblockConfined = static_cast<uint8_t>(
        s.POSTPROCFLAG << 7 | s.PULLDOWN << 6 | s.INTERLACE << 5 | s.TFCNTRFLAG << 4 | s.FINTERPFLAG << 3 |
        (type == kVc1PictureI || type == kVc1PictureP) << 2 | s.PSF << 1 | e.EXTENDED_DMV);
    p.bPic4MVallowed = !intra && mvMode == kVc1MvMixed ? 1 : 0;
    p.bPicOBMC = static_cast<uint8_t>(e.RANGE_MAPY_FLAG << 7 | (e.RANGE_MAPY & 7) << 4 | e.RANGE_MAPUV_FLAG << 3 |
                                      (e.RANGE_MAPUV & 7));
    p.bPicBinPB = 0;
    p.bMV_RPS = 0;
    p.bReservedBits = static_cast<uint8_t>(in.header.PQUANT);
    // Without compensation the neutral pair 32 and 0 is sent, whatever the layer holds.
    p.wBitstreamFcodes = static_cast<uint16_t>(intensity ? in.layer.LUMSCALE : 32);
    p.wBitstreamPCEelements = static_cast<uint16_t>(intensity ? in.layer.LUMSHIFT : 0);
    return p;
}

// Rounds up to a multiple of 128: 1 gives 128, 128 stays 128 and 129 gives 256.
size_t Vc1DxvaPaddedLength(size_t unitLength) {
    return (unitLength + 127) / 128 * 128;
}

// Describes the whole picture as a single slice. The bit count covers the zero padding too, so it
// has to come from the same padded length that is submitted.
Vc1DxvaSliceInfo BuildVc1DxvaSliceInfo(const Vc1PictureHeader& header, uint64_t headerBits, size_t unitLength,
                                       uint32_t mbWidth, uint32_t mbHeight) {
    Vc1DxvaSliceInfo slice{};
    slice.dwSliceBitsInBuffer = static_cast<uint32_t>(Vc1DxvaPaddedLength(unitLength) * 8);
    slice.bReservedBits = static_cast<uint8_t>(header.type == kVc1PictureB ? header.bfractionIndex + 9 : 0);
    // headerBits counts from the payload, but the submitted buffer begins with the four-byte start
    // code, hence 32 more: a 50-bit header gives 82. The cap keeps the value within its 16-bit
    // field.
    slice.wMBbitOffset = static_cast<uint16_t>(std::min<uint64_t>(headerBits + 32, 0xFFFE));
    slice.wNumberMBsInSlice = static_cast<uint16_t>(mbWidth * mbHeight);
    slice.wQuantizerScaleCode = static_cast<uint16_t>(header.PQUANT);
    return slice;
}

// The result is reset first, so nothing from an earlier stream remains after a failure. The
// sequence header has to be parsed before the entry point, whose parser takes it as input.
// Interlaced and PSF streams are refused.
bool ParseVc1DxvaStream(uint32_t width, uint32_t height, const std::vector<uint8_t>& codecPrivate, Vc1DxvaStream& out) {
    out = Vc1DxvaStream{};
    out.createdWidth = width;
    out.createdHeight = height;
    if (codecPrivate.empty()) return false;
    if (!ParseVc1SequenceHeader(codecPrivate.data(), codecPrivate.size(), out.sequence)) return false;
    if (out.sequence.PROFILE != 3 || out.sequence.INTERLACE || out.sequence.PSF) return false;
    if (!ParseVc1EntryPoint(codecPrivate.data(), codecPrivate.size(), out.sequence, out.entryPoint)) return false;
    // The entry point's size already falls back to the sequence maximum when it carries none.
    out.codedWidth = out.entryPoint.codedWidth ? out.entryPoint.codedWidth
                                               : (out.sequence.maxCodedWidth ? out.sequence.maxCodedWidth : width);
    out.codedHeight = out.entryPoint.codedHeight ? out.entryPoint.codedHeight
                                                 : (out.sequence.maxCodedHeight ? out.sequence.maxCodedHeight : height);
    if (out.codedWidth == 0 || out.codedHeight == 0) return false;
    // BT.709 is the default; only an explicitly signalled matrix of 5 or 6 turns it off.
    out.bt709 = !(out.sequence.COLOR_FORMAT_FLAG && (out.sequence.MATRIX_COEF == 5 || out.sequence.MATRIX_COEF == 6));
    return true;
}

namespace {

class VideoDecoderVc1Dxva final : public VideoDecoder {
public:
    VideoDecoderVc1Dxva(const Vc1DxvaStream& stream, std::unique_ptr<Vc1DxvaDevice> device)
        : stream_(stream), device_(std::move(device)) {
        // Partial macroblocks count as whole ones: a height of 1080 gives 68 rows.
        mbWidth_ = (stream_.codedWidth + 15) >> 4;
        mbHeight_ = (stream_.codedHeight + 15) >> 4;
        const char* debug = std::getenv("ULVO_VC1_DXVA_DEBUG");
        debugLines_ = debug && debug[0] == '1';
    }

    bool decode(const uint8_t* data, size_t size, double pts, bool, std::vector<VideoFrame>& out) override {
        if (!data || size <= 3 || !device_) return false;
        const size_t start = FindVc1StartCode(data, size, kVc1FrameStartCode);
        if (start >= size) return false;
        // The unit ends at the next 00 00 01 prefix or at the end of the packet, so units after
        // the picture are not submitted. The search starts behind the picture's own start code,
        // which would otherwise match at once.
        size_t end = size;
        for (size_t i = start + 4; i + 3 <= size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                end = i;
                break;
            }
        const size_t unitLength = end - start;
        if (unitLength <= 4) return false;
        const uint8_t* payload = data + start + 4;
        const size_t payloadSize = unitLength - 4;

        Vc1PictureHeader header;
        if (!ParseVc1PictureHeader(payload, payloadSize, stream_.sequence, stream_.entryPoint, header)) return false;
        // A skipped picture repeats the held anchor: it is shown at its old time, then held again
        // under the new time. Both references now name the same surface, and nothing is sent to
        // the device.
        if (header.skipped) {
            if (heldRef_ < 0) return true;
            const bool shown = show(heldRef_, heldRefPts_, out);
            olderRef_ = heldRef_;
            heldRefPts_ = pts;
            return shown;
        }
        if ((header.type == kVc1PictureP || header.type == kVc1PictureB) && heldRef_ < 0) return true;
        if (header.type == kVc1PictureB && olderRef_ < 0) return true;

        Vc1PictureLayer layer;
        // Starts as the end of the common header part and is moved on only if the rest parses.
        uint64_t headerBits = header.headerEnd;
        if (ParseVc1PictureLayer(payload, payloadSize, stream_.sequence, stream_.entryPoint, header, layer, true)) {
            headerBits = layer.headerEnd;
        } else {
            if (!headerRestWarned_) {
                headerRestWarned_ = true;
                platform::Log("obraz: VC-1 DXVA - zbytek hlavicky snimku (typ %d) se nedal rozebrat, karte jde jen "
                              "spolecna cast",
                              header.type);
            }
            // A failed parse may have filled some fields, so the defaults are restored before the
            // layer is used.
            layer = Vc1PictureLayer{};
        }

        // The search goes round from the surface after the last target and passes over both
        // anchors, which later pictures still read. As at most two surfaces are barred, it finds
        // one whenever there are more than two.
        int target = -1;
        for (int j = 0; j < kVc1DxvaSurfaces; ++j) {
            const int candidate = (nextSurface_ + j) % kVc1DxvaSurfaces;
            if (candidate != heldRef_ && candidate != olderRef_) {
                target = candidate;
                break;
            }
        }
        if (target < 0) return false;
        nextSurface_ = (target + 1) % kVc1DxvaSurfaces;
        if (!device_->beginFrame(target)) return false;

        // Numbers run from 1 to 65535 and wrap to 1, so 0 is never sent.
        reportId_ = reportId_ == 0xFFFF ? 1 : static_cast<uint16_t>(reportId_ + 1);
        Vc1DxvaPictureInput input;
        input.sequence = &stream_.sequence;
        input.entryPoint = &stream_.entryPoint;
        input.config = device_->config();
        input.codedWidth = stream_.codedWidth;
        input.codedHeight = stream_.codedHeight;
        input.header = header;
        input.layer = layer;
        input.target = target;
        input.heldRef = heldRef_;
        input.olderRef = olderRef_;
        input.reportId = reportId_;
        const Vc1DxvaPictureParameters parameters = BuildVc1DxvaPictureParameters(input);
        const Vc1DxvaSliceInfo slice = BuildVc1DxvaSliceInfo(header, headerBits, unitLength, mbWidth_, mbHeight_);
        if (debugLines_)
            std::fprintf(stderr,
                         "[vc1dxva] t=%.3f typ=%d povrch=%d fwd=%u bwd=%u pq=%u rnd=%d mvMode=%d mvMode2=%d lum=%u/%u "
                         "bfrac=%u hlavicka=%zu bitu (celkem %zu B) avg=%02X mv=%02X resid8=%02X debl=%02X conf=%02X "
                         "4mv=%u\n",
                         pts, header.type, target, parameters.wForwardRefPictureIndex,
                         parameters.wBackwardRefPictureIndex, static_cast<unsigned>(header.PQUANT),
                         header.RNDCTRL ? 1 : 0, layer.MVMODE, layer.MVMODE2, static_cast<unsigned>(layer.LUMSCALE),
                         static_cast<unsigned>(layer.LUMSHIFT), static_cast<unsigned>(header.bfractionIndex),
                         static_cast<size_t>(headerBits), unitLength, parameters.bBidirectionalAveragingMode,
                         parameters.bMVprecisionAndChromaRelation, parameters.bPicSpatialResid8,
                         parameters.bPicDeblocked, parameters.bPicDeblockConfined, parameters.bPic4MVallowed);

        // The buffer is zeroed to its padded length and then takes the unit with its start code,
        // which the slice's bit offset counts on.
        const size_t padded = Vc1DxvaPaddedLength(unitLength);
        bitstream_.assign(padded, 0);
        std::memcpy(bitstream_.data(), data + start, unitLength);
        const bool submitted = device_->submit(parameters, bitstream_.data(), padded, slice);
        // Closes the frame opened by beginFrame even when the submission failed. A failure then
        // returns before the anchors change, so the earlier references stay in use.
        device_->endFrame();
        if (!submitted) return false;

        // The previous anchor is shown before the indices shift, so the result tells of that
        // showing, not of the picture just decoded. For the decoding order I0 P3 B1 B2, I0 appears
        // with P3, B1 and B2 at once, and P3 with the next anchor or on drain.
        if (header.type == kVc1PictureI || header.type == kVc1PictureP) {
            bool shown = true;
            if (heldRef_ >= 0) shown = show(heldRef_, heldRefPts_, out);
            olderRef_ = heldRef_;
            heldRef_ = target;
            heldRefPts_ = pts;
            return shown;
        }
        // B and BI pictures keep the packet's time and never become references, so their surface
        // is free for reuse straight away.
        return show(target, pts, out);
    }

    void flush() override {
        heldRef_ = -1;
        olderRef_ = -1;
    }

    void drain(std::vector<VideoFrame>& out) override {
        if (heldRef_ >= 0) show(heldRef_, heldRefPts_, out);
        heldRef_ = -1;
        olderRef_ = -1;
    }

    void setDiscardBefore(double t) override { discardBefore_ = t; }
    int width() const override { return static_cast<int>(stream_.createdWidth); }
    int height() const override { return static_cast<int>(stream_.createdHeight); }

private:
    // A discarded picture counts as success and skips the conversion. Only the first five
    // conversion failures are logged, but each one returns false.
    bool show(int surface, double pts, std::vector<VideoFrame>& out) {
        if (discardBefore_ >= 0 && pts >= 0 && pts < discardBefore_) return true;
        if (device_->show(surface, pts, out)) return true;
        if (++conversionFailures_ <= 5)
            platform::Log("obraz: VC-1 DXVA - prevod snimku z karty selhal (cas %.2f s)", pts);
        return false;
    }

    Vc1DxvaStream stream_;
    std::unique_ptr<Vc1DxvaDevice> device_;
    uint32_t mbWidth_ = 0, mbHeight_ = 0;
    bool debugLines_ = false;
    // Surface index, -1 when there is none; heldRefPts_ has meaning only while this is set.
    int heldRef_ = -1;
    double heldRefPts_ = 0.0;
    int olderRef_ = -1;
    int nextSurface_ = 0;
    uint16_t reportId_ = 0;
    bool headerRestWarned_ = false;
    int conversionFailures_ = 0;
    double discardBefore_ = -1.0;
    std::vector<uint8_t> bitstream_;
};

} // namespace

// The headers are checked before the device is requested, so a refused stream never creates one.
// An empty factory or a null device gives null.
std::unique_ptr<VideoDecoder> CreateVc1DxvaDecoderWith(uint32_t width, uint32_t height,
                                                       const std::vector<uint8_t>& codecPrivate,
                                                       const Vc1DxvaDeviceFactory& makeDevice) {
    Vc1DxvaStream stream;
    if (!ParseVc1DxvaStream(width, height, codecPrivate, stream)) return nullptr;
    std::unique_ptr<Vc1DxvaDevice> device = makeDevice ? makeDevice(stream) : nullptr;
    if (!device) return nullptr;
    return std::make_unique<VideoDecoderVc1Dxva>(stream, std::move(device));
}

} // namespace video
