#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vlc_table.h"

#include <cstdint>
#include <vector>

// Motion vectors of VC-1 P and B macroblocks: the MVRANGE ranges, motion-vector differentials (MVDATA, BLKMVDATA,
// BMV1, BMV2) from their code symbol, prediction from the neighbouring blocks (median, pull-back, hybrid
// prediction), the wrap into the range, and one macroblock vector from four block vectors. Vectors are signed
// 16-bit quarter samples of luma in every mode. One context per picture and prediction direction, one thread.
namespace video {

struct Vc1MvRangeInfo {
    int kX, kY, rangeX, rangeY;
};
Vc1MvRangeInfo Vc1MvRange(int mvrange);

// Vectors and intra flags of the picture's 8x8 luma blocks, with a border row on top and a border column on the
// left that read as vector 0, not intra. Block b of macroblock (x, y) is at row 2y + (b >> 1) + 1, column
// 2x + (b & 1) + 1.
//
// Two diagnostic switches act on the prediction: VC1_PRED_VAR (its first letter A, B or C makes that candidate the
// predictor when it is available) and VC1_NO_HYBRID (no hybrid prediction, so no HYBRIDPRED bit is read). Each is
// looked up at every prediction; reset() first asks whether either exists at all, so that pictures decoded without
// them never look (lookUpSwitches false).
struct Vc1MvPredContext {
    std::vector<int16_t> mvX, mvY;
    std::vector<uint8_t> intra;
    uint32_t stride = 0;
    uint32_t mbCols = 0, mbRows = 0;
    bool lookUpSwitches = true;

    void reset(uint32_t columns, uint32_t rows);
    size_t position(uint32_t mbX, uint32_t mbY, int block) const {
        return (size_t{2} * mbY + static_cast<uint32_t>(block >> 1) + 1) * stride + 2 * mbX +
               static_cast<uint32_t>(block & 1) + 1;
    }
};

struct Vc1MvDiff {
    int dmvX = 0, dmvY = 0;
    bool intra = false;
    bool morePresent = false;
    int symbol = -1; // diagnostics: the code symbol 0..72
    int index = 0;   // and the derived index 0..36
};

// The differential of an MVDATA code symbol, reading its extra bits. False when the symbol is outside 0..72 or the
// reader overran.
bool Vc1MvDiffFromSymbol(Vc1BitReader& reader, int symbol, int kX, int kY, bool quarterSample, Vc1MvDiff& out);
// MVDATA through the differential code table of the picture's MVTAB; false on an invalid code.
bool DecodeVc1MvData(Vc1BitReader& reader, const VlcTable& table, int kX, int kY, bool quarterSample, Vc1MvDiff& out);

struct Vc1Mv {
    int16_t x = 0, y = 0;
};

// The vector of block b (whole macroblock: b = 0 and the macroblock's neighbours). May read one HYBRIDPRED bit when
// hybrid prediction is allowed; the caller checks the reader's overrun flag.
Vc1Mv PredictVc1Mv(Vc1BitReader& reader, const Vc1MvPredContext& context, uint32_t mbX, uint32_t mbY, int block,
                   bool wholeMacroblock, int dmvX, int dmvY, int rangeX, int rangeY, bool quarterSample, bool intra,
                   bool hybridAllowed);

// The macroblock vector of a 4MV macroblock from its non-intra block vectors; used = how many (0, 2, 3 or 4; 0
// when fewer than two blocks are inter, the vector is then 0).
Vc1Mv Vc1MacroblockMvFrom4(const Vc1Mv blocks[4], const bool intra[4], int& used);

} // namespace video
