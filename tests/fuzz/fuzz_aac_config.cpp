// AudioSpecificConfig readers.
#include <cstdint>
#include <cstdlib>

#include "media/containers/aac_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t rate = 0, channels = 0;
    audio::ReadAacRateAndChannels(data, size, &rate, &channels);
    audio::AacChannelLayout layout;
    if (audio::ParseAudioSpecificConfig(data, size, &layout)) {
        int count = 0;
        // An element with id 1 carries two channels and any other counts as one, so ids 0, 1, 1
        // give 1 + 2 + 2 = 5, which channelCount must equal.
        for (const audio::AacLayoutElement& e : layout.elements) count += e.elementId == 1 ? 2 : 1;
        if (count != layout.channelCount || count < 1 || count > 64) std::abort();
    }
    return 0;
}
