// ASF/WMV has no video source yet: it reports the type as unsupported, so the
// engine can hand the film to the external decoder.

#include "video/container_sources.h"

namespace video {

std::unique_ptr<VideoPacketSource> OpenAsfVideoSource(const std::string&, VideoTrackInfo&, VideoOpenStatus& status) {
    status = VideoOpenStatus::UnsupportedType;
    return nullptr;
}

} // namespace video
