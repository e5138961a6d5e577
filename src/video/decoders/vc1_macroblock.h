#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_picture.h"
#include "video/decoders/vc1_picture_header.h"

#include <cstdint>

// Pieces of the VC-1 macroblock layer shared by every picture type: the picture size in macroblocks, the output
// picture, the macroblock quantizer, and the reading of the diagnostic switches. Plain functions; any thread.
namespace video {

// False when the coded size is 0 or above 2048 macroblocks either way.
bool Vc1MacroblockSize(const Vc1EntryPoint& entryPoint, uint32_t& mbCols, uint32_t& mbRows);

// Sizes the picture for whole macroblocks; vectors 0. Planes that already have their size keep whatever samples
// they hold (the picture decoders write every sample of a picture they decode), new planes are 128.
void Vc1AllocatePicture(Vc1Picture& picture, uint32_t mbCols, uint32_t mbRows);
// A picture without sizes (0 wide and high, no macroblocks, no vectors) whose planes stay as they are, for the next
// allocation to use again: whether a picture holds anything is told by its sizes, not by its planes.
void Vc1EmptyPicture(Vc1Picture& picture);

// The quantizer of macroblock (mbX, mbY), reading MQDIFF / ABSMQ or the bi-level bit where the picture layer says
// so. Negative: a quantizer other than the picture's own (HALFQP then does not apply). Never 0. dquant: the
// sequence's DQUANT.
int Vc1ReadMacroblockQuantizer(Vc1BitReader& reader, uint32_t dquant, const Vc1PictureHeader& header,
                               const Vc1PictureLayer& layer, uint32_t mbX, uint32_t mbY, uint32_t mbCols,
                               uint32_t mbRows);

// The diagnostic switches of the software VC-1 decoder are environment variables; each picture decoder says where it
// looks (once per process, per picture, per block or per prediction). Whether the variable exists (whatever its
// value):
bool Vc1SwitchSet(const char* name);
// The variable's value as a decimal integer: unset gives fallback, a text that is not a whole decimal integer 0.
long long Vc1SwitchNumber(const char* name, long long fallback = 0);

} // namespace video
