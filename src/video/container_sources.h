#pragma once

#include "video/picture/video_types.h"

namespace audio {
struct AviAudioStream;
}

#include <memory>
#include <string>

// Openers of the video packet sources of each container. Each takes the
// film's path (UTF-8; a local file or an address the byte streams open),
// resets nothing in `info` but fills what its container gives, and sets
// `status` on every path (Opening = 0 on success). Null on failure, with no
// object left behind. Called on the thread that then uses the source.
namespace video {

std::unique_ptr<VideoPacketSource> OpenMatroskaVideoSource(const std::string& path, VideoTrackInfo& info,
                                                           VideoOpenStatus& status);
std::unique_ptr<VideoPacketSource> OpenAviVideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status);
std::unique_ptr<VideoPacketSource> OpenFlvVideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status);
std::unique_ptr<VideoPacketSource> OpenMp4VideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status);
std::unique_ptr<VideoPacketSource> OpenMpegVideoSource(const std::string& path, VideoTrackInfo& info,
                                                       VideoOpenStatus& status);

std::unique_ptr<VideoPacketSource> OpenAsfVideoSource(const std::string& path, VideoTrackInfo& info,
                                                      VideoOpenStatus& status);

// Four characters of a FourCC in stored byte order; bytes outside 0x20..0x7E become "?".
std::string FourCcText(uint32_t fourcc);

// The clip-audio codec id of an AVI audio stream; empty when the clip audio cannot decode it.
std::string AviAudioCodecId(const audio::AviAudioStream& stream);

// The container is chosen by the path's extension first and its content
// second; `info` is reset and filled, `status` says why nothing opened.
std::unique_ptr<VideoPacketSource> OpenVideoPacketSource(const std::string& path, VideoTrackInfo& info,
                                                         VideoOpenStatus& status);

} // namespace video
