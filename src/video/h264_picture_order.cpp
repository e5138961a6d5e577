/*
 * Turns the parameter sets and slice headers of an H.264 stream into one display order number for
 * each picture. addParameterSet fills two tables indexed by set id, and pictureOrder follows a
 * slice's picture set id to its sequence set to learn how wide the header fields are. The count
 * then builds on state left by earlier pictures, so slices must come in decoding order, one for
 * each picture. A sequence set must be stored before the picture sets that refer to it.
 */
#include "video/h264_picture_order.h"

#include "video/decoders/video_bit_reader.h"

#include <algorithm>
#include <vector>

namespace video {

namespace {
// The standard's id ranges, 0 to 31 and 0 to 255; ids read from the stream are checked against
// these before they index a table.
constexpr size_t kSpsCount = 32, kPpsCount = 256;
}

H264PictureOrder::H264PictureOrder()
    : sps_(std::make_unique<H264Sps[]>(kSpsCount)), pps_(std::make_unique<H264Pps[]>(kPpsCount)) {}

H264PictureOrder::~H264PictureOrder() = default;

void H264PictureOrder::restart() {
    prevPocMsb_ = prevPocLsb_ = 0;
    prevFrameNumOffset_ = 0;
    prevFrameNum_ = 0;
    started_ = false;
}

void H264PictureOrder::addParameterSet(const uint8_t* nal, size_t length) {
    if (!nal || length < 2) return;
    const int type = nal[0] & 0x1F;
    if (type == 7) {
        H264Sps sps;
        // A set that fails to parse leaves the one stored earlier under its id in place.
        if (ParseH264Sps(nal, length, sps) && sps.spsId < kSpsCount) sps_[sps.spsId] = sps;
    } else if (type == 8 && length > 1) {
        // The set's own sequence set id comes first after the picture set id; both are read again by the parser.
        std::vector<uint8_t> rbsp;
        UnescapeH264Rbsp(nal + 1, std::min<size_t>(length - 1, 16), rbsp);
        BitReader r(rbsp.data(), rbsp.size());
        r.readUe();
        const uint32_t spsId = r.readUe();
        // The picture set is parsed against its sequence set, so one that arrives before it is
        // dropped.
        if (r.overrun || spsId >= kSpsCount || !sps_[spsId].valid) return;
        H264Pps pps;
        if (ParseH264Pps(nal, length, sps_[spsId], pps) && pps.ppsId < kPpsCount) pps_[pps.ppsId] = pps;
    }
}

bool H264PictureOrder::pictureOrder(const uint8_t* nal, size_t length, int32_t& order, bool& idr) {
    if (!nal || length < 2) return false;
    const int type = nal[0] & 0x1F;
    if (type != 1 && type != 5) return false;
    const uint32_t refIdc = (nal[0] >> 5) & 3;
    idr = type == 5;
    std::vector<uint8_t> rbsp;
    // The fields wanted lie within the first few dozen bytes of any slice header.
    UnescapeH264Rbsp(nal + 1, std::min<size_t>(length - 1, 64), rbsp);
    BitReader r(rbsp.data(), rbsp.size());
    r.readUe(); // first macroblock
    r.readUe(); // slice type
    const uint32_t ppsId = r.readUe();
    if (r.overrun || ppsId >= kPpsCount || !pps_[ppsId].valid || pps_[ppsId].spsId >= kSpsCount) return false;
    const H264Pps& pps = pps_[ppsId];
    const H264Sps& sps = sps_[pps.spsId];
    if (!sps.valid) return false;
    if (sps.separateColourPlane) r.readBits(2);
    const uint32_t frameNum = r.readBits(static_cast<int>(sps.log2MaxFrameNum));
    bool field = false, bottom = false;
    if (!sps.frameMbsOnly) {
        field = r.readBit();
        if (field) bottom = r.readBit();
    }
    if (idr) r.readUe(); // idr_pic_id
    int64_t lsb = 0;
    int32_t deltaBottom = 0, delta0 = 0, delta1 = 0;
    if (sps.picOrderCntType == 0) {
        lsb = r.readBits(static_cast<int>(sps.log2MaxPocLsb));
        if (pps.bottomFieldPicOrderInFramePresent && !field) deltaBottom = r.readSe();
    } else if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZero) {
        delta0 = r.readSe();
        if (pps.bottomFieldPicOrderInFramePresent && !field) delta1 = r.readSe();
    }
    // No counting state has changed up to here, so a damaged header leaves the count as it was.
    if (r.overrun) return false;
    if (!started_ && !idr) {
        // Joined mid-stream: the count goes on from this picture.
        prevPocMsb_ = 0;
        // Taking this picture's own value as the previous one keeps the wrap test below from
        // seeing a jump.
        prevPocLsb_ = sps.picOrderCntType == 0 ? lsb : 0;
        prevFrameNum_ = frameNum;
    }
    started_ = true;

    int64_t top = 0, bot = 0;
    if (sps.picOrderCntType == 0) {
        if (idr) prevPocMsb_ = prevPocLsb_ = 0;
        const int64_t maxLsb = int64_t{1} << sps.log2MaxPocLsb;
        int64_t msb = prevPocMsb_;
        // The low bits wrap: with maxLsb 16, a previous 14 and a new 2 differ by 12, at least half
        // the range, so msb grows by 16 and the count is 18.
        if (lsb < prevPocLsb_ && prevPocLsb_ - lsb >= maxLsb / 2)
            msb += maxLsb;
        else if (lsb > prevPocLsb_ && lsb - prevPocLsb_ > maxLsb / 2)
            msb -= maxLsb;
        top = msb + lsb;
        bot = field ? top : top + deltaBottom;
        // Only reference pictures move the base that later pictures are measured from.
        if (refIdc != 0) {
            prevPocMsb_ = msb;
            prevPocLsb_ = lsb;
        }
    } else {
        const int64_t maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
        int64_t offset = 0;
        // A frame number below the previous one has wrapped: with a range of 16, going from 15 to
        // 0 adds 16 to the offset.
        if (!idr) offset = prevFrameNum_ > frameNum ? prevFrameNumOffset_ + maxFrameNum : prevFrameNumOffset_;
        if (sps.picOrderCntType == 1) {
            const uint32_t cycle = sps.numRefFramesInPocCycle;
            int64_t absFrameNum = cycle != 0 ? offset + frameNum : 0;
            if (refIdc == 0 && absFrameNum > 0) --absFrameNum;
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t perCycle = 0;
                for (uint32_t i = 0; i < cycle; ++i)
                    perCycle += sps.offsetForRefFrame[i];
                // With cycle offsets 2 and 4 and absFrameNum 5, two full cycles give 12 and the
                // first entry adds 2, so expected is 14.
                const int64_t cycles = (absFrameNum - 1) / cycle, inCycle = (absFrameNum - 1) % cycle;
                expected = cycles * perCycle;
                for (int64_t i = 0; i <= inCycle; ++i)
                    expected += sps.offsetForRefFrame[i];
            }
            if (refIdc == 0) expected += sps.offsetForNonRefPic;
            if (!field) {
                top = expected + delta0;
                bot = top + sps.offsetForTopToBottomField + delta1;
            } else {
                top = bot = bottom ? expected + sps.offsetForTopToBottomField + delta0 : expected + delta0;
            }
        } else {
            // Decoding order is display order here: frame number 3 gives 6 for a reference picture
            // and 5 for another.
            top = bot = idr ? 0 : 2 * (offset + frameNum) - (refIdc == 0 ? 1 : 0);
        }
        prevFrameNumOffset_ = offset;
    }
    prevFrameNum_ = frameNum;
    const int64_t poc = field ? (bottom ? bot : top) : std::min(top, bot);
    // Half the 32-bit range lets callers subtract two orders without overflow.
    order = static_cast<int32_t>(std::clamp<int64_t>(poc, INT32_MIN / 2, INT32_MAX / 2));
    return true;
}

} // namespace video
