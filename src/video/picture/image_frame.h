#pragma once

#include "video/picture/video_types.h"

#include <string>

// A still picture (a picture item of a playlist) as a frame the video windows draw like a decoded film picture.
namespace video {

// Decodes the picture file at utf8Path into frame: RGBA rows of width * 4 bytes, BT.709, full range, time 0.
// Any thread (no shared state; reads the file). false with a Czech message without diacritics in *error (when
// given): "prazdna cesta", the decoder's own message (also for a side over its limit), a zero side, or too few
// pixels; frame is then left untouched.
bool LoadImageFrame(const std::string& utf8Path, VideoFrame& frame, std::string* error = nullptr);

} // namespace video
