/*
 * Gives codec values their display text and checks picture sizes against the program's limits,
 * keeping no state between calls.
 */
#include "video/picture/video_types.h"

#include <iterator>

namespace video {

const char* CodecDisplayName(CodecKind kind) {
    // Indexed by the value of CodecKind, so the order must follow the enumeration: Ffmpeg = 15
    // picks the sixteenth entry, and a new codec needs its text at its own position.
    static const char* const kNames[] = {"H.264",
                                         "HEVC (H.265)",
                                         "MPEG-4 (DivX/Xvid)",
                                         "MPEG-2",
                                         "MPEG-1",
                                         "VC-1",
                                         "VP9",
                                         "VP8",
                                         "AV1",
                                         "Microsoft Video 1",
                                         "TechSmith Screen Codec 2",
                                         "FLV1 (Sorenson H.263)",
                                         "Windows Media Video 7/8",
                                         "VC-1 Main/Simple profil (WMV9)",
                                         "MSMPEG4v3 (DivX ;-) Low-Motion)",
                                         "externí ffmpeg",
                                         "Windows Media Video 8"};
    const auto index = static_cast<int32_t>(kind);
    return index >= 0 && index < static_cast<int32_t>(std::size(kNames)) ? kNames[index] : "?";
}

bool PictureSizeAllowed(int64_t width, int64_t height) {
    // Bounding the sides first keeps the product far inside int64_t. 16384 x 4096 is exactly
    // 67108864 pixels and passes, while 16384 x 4097 is refused.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
    return width * height <= kMaxPicturePixels;
}

} // namespace video
