// Decoders that are not part of the program yet answer "cannot decode", so the selection ends with none and the
// engine can fall back to the external FFmpeg program. Each real decoder removes its line here.

#include "platform/log.h"
#include "video/decoders/own_decoders.h"

#include <atomic>

namespace video {

std::unique_ptr<VideoDecoder> CreateOwnH264Decoder(uint32_t, uint32_t, const std::vector<uint8_t>&) {
    return nullptr;
}

bool FirstGpuUnavailableReport() {
    static std::atomic<bool> reported{false};
    return !reported.exchange(true);
}

} // namespace video
