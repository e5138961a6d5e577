// Containers whose video sources are not built yet: they report the type as
// unsupported, so the engine can hand the film to the external decoder.

#include "video/container_sources.h"

namespace video {

std::unique_ptr<VideoPacketSource> OpenMpegVideoSource(const std::string&, VideoTrackInfo&, VideoOpenStatus& status) {
    status = VideoOpenStatus::UnsupportedType;
    return nullptr;
}

std::unique_ptr<VideoPacketSource> OpenAsfVideoSource(const std::string&, VideoTrackInfo&, VideoOpenStatus& status) {
    status = VideoOpenStatus::UnsupportedType;
    return nullptr;
}

} // namespace video
