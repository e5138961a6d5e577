#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_picture.h"
#include "video/decoders/vc1_picture_header.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Intra macroblocks of VC-1 progressive pictures: the I and BI picture decoders (Simple/Main and Advanced profile)
// and the intra-block machinery they share with intra macroblocks of P pictures: DC differentials and DC
// prediction, AC coefficients with AC prediction, the coding-set choice, inverse quantisation, the inverse
// transform, and overlap smoothing of intra block edges. All working state is per picture; any thread.
namespace video {

// Per-picture state of intra-block prediction: the DC value, the first row and column of quantised AC values and
// the signed quantizer of every block (0: not intra, not available as a predictor), in three grids (luma 2 x 2
// blocks per macroblock, Cb, Cr) with a border row on top and a border column on the left.
class Vc1IntraState {
public:
    void reset(uint32_t mbCols, uint32_t mbRows);

    struct Block {
        int16_t dc = 0;
        int16_t row[7] = {};
        int16_t col[7] = {};
        int8_t q = 0;
    };
    // k = 0..3 luma, 4 Cb, 5 Cr.
    Block& at(uint32_t mbX, uint32_t mbY, int k);
    Block& top(uint32_t mbX, uint32_t mbY, int k);
    Block& left(uint32_t mbX, uint32_t mbY, int k);
    Block& topLeft(uint32_t mbX, uint32_t mbY, int k);
    // Marks a macroblock as not intra (its blocks stop serving as predictors).
    void clearMacroblock(uint32_t mbX, uint32_t mbY);

    // Luma coded-block flags for CBPCY prediction of I pictures.
    uint8_t& coded(uint32_t mbX, uint32_t mbY, int k);

private:
    size_t lumaIndex(uint32_t bx, uint32_t by) const { return (size_t{by} + 1) * lumaStride_ + bx + 1; }
    size_t chromaIndex(uint32_t mbX, uint32_t mbY) const { return (size_t{mbY} + 1) * chromaStride_ + mbX + 1; }
    std::vector<Block> luma_, cb_, cr_;
    std::vector<uint8_t> coded_;
    size_t lumaStride_ = 0, chromaStride_ = 0;
};

// What the DC diagnostics of intra pictures tell about one block; Vc1DecodeIntraBlock fills it when given one.
struct Vc1IntraBlockTrace {
    bool topAvailable = false, leftAvailable = false;
    int dcDifferential = 0, dcPredictor = 0, dc = 0;
    bool fromLeft = false;
    int dcStepSize = 1;
    // After inverse quantisation, before the transform; held transposed as the transform takes them.
    int16_t coefficients[64] = {};
};

struct Vc1IntraBlockParams {
    bool advanced = false;
    bool defaultPredictor = false; // Simple/Main: unavailable neighbours take the 1024-based default
    bool acpred = false;
    bool halfqp = false;
    bool uniform = true;
    int q = 1; // signed macroblock quantizer: negative = not the picture quantizer
    int pquant = 1;
    bool dquantFrame = false;
    int dcTable = 0; // TRANSDCTAB
    int lumaSet = 0; // coding-set index of luma blocks
    int chromaSet = 0;
    // Neighbour availability inside the picture (intra pictures).
    bool topMb = false, leftMb = false, topLeftMb = false;
    // An intra block of a P or B picture: neighbours count when they are intra blocks (stored quantizer not 0),
    // the DC predictor follows the Advanced rules in every profile, and the coefficients use the inter scan.
    bool interPicture = false;
    Vc1IntraBlockTrace* trace = nullptr; // filled for every block when set
};

struct Vc1EscapeState;

// Reads and reconstructs intra block k of macroblock (mbX, mbY): DC differential, AC coefficients when coded,
// prediction, inverse quantisation and transform. out: 64 signed samples in picture order (before the +128
// offset). False on an invalid code or an overrun.
bool Vc1DecodeIntraBlock(Vc1BitReader& reader, Vc1IntraState& state, Vc1EscapeState& escape,
                         const Vc1IntraBlockParams& params, uint32_t mbX, uint32_t mbY, int k, bool coded,
                         int16_t out[64]);

// Overlap smoothing of the edge between two horizontally (vertical edge) or vertically adjacent 8x8 blocks in a
// signed plane; `first` points at the first sample right of / below the edge. Eight sample rows (columns) along it.
void Vc1OverlapVerticalEdge(int16_t* first, int stride);
void Vc1OverlapHorizontalEdge(int16_t* first, int stride);

// Decodes an I or BI picture. Simple/Main: the packet itself; Advanced: the bytes after the frame start code.
bool DecodeWmv3IntraPicture(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                            const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1Picture& out);
bool DecodeVc1IntraPicture(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                           const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1Picture& out);

} // namespace video
