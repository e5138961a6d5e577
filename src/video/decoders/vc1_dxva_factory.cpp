// The graphics-card VC-1 decoder of this system: our own header parsing decides whether the stream is one the
// card path takes; the device part is missing here (no graphics card decodes video), so the path reports itself
// unavailable once and the selection goes on to software.
#include "platform/log.h"
#include "video/decoders/own_decoders.h"
#include "video/decoders/vc1_dxva.h"

namespace video {

std::unique_ptr<VideoDecoder> CreateVc1DxvaDecoder(uint32_t width, uint32_t height,
                                                   const std::vector<uint8_t>& codecPrivate) {
    return CreateVc1DxvaDecoderWith(width, height, codecPrivate,
                                    [](const Vc1DxvaStream&) -> std::unique_ptr<Vc1DxvaDevice> {
                                        if (FirstGpuUnavailableReport())
                                            platform::Log("obraz: hardwarove dekodovani NEJDE (na tomto systemu "
                                                          "grafika video nedekoduje) - dekoduje procesor");
                                        return nullptr;
                                    });
}

} // namespace video
