#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_picture.h"
#include "video/decoders/vc1_picture_header.h"

#include <cstdint>

// Pieces of the VC-1 macroblock layer shared by every picture type: the picture size in macroblocks, the output
// picture, and the macroblock quantizer. Plain functions; any thread.
namespace video {

// False when the coded size is 0 or above 2048 macroblocks either way.
bool Vc1MacroblockSize(const Vc1EntryPoint& entryPoint, uint32_t& mbCols, uint32_t& mbRows);

// Sizes the picture for whole macroblocks; planes 128, vectors 0.
void Vc1AllocatePicture(Vc1Picture& picture, uint32_t mbCols, uint32_t mbRows);
// An empty picture (no sizes, no samples) that keeps the memory of its planes for the next allocation.
void Vc1EmptyPicture(Vc1Picture& picture);

// The quantizer of macroblock (mbX, mbY), reading MQDIFF / ABSMQ or the bi-level bit where the picture layer says
// so. Negative: a quantizer other than the picture's own (HALFQP then does not apply). Never 0. dquant: the
// sequence's DQUANT.
int Vc1ReadMacroblockQuantizer(Vc1BitReader& reader, uint32_t dquant, const Vc1PictureHeader& header,
                               const Vc1PictureLayer& layer, uint32_t mbX, uint32_t mbY, uint32_t mbCols,
                               uint32_t mbRows);

} // namespace video
