// The system decoder's stream framing (and the codec library behind it) over
// arbitrary packets; the first byte picks the input kind and the packet size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/media/audio_decoder_transform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t codec = data[0] % 8;
    const size_t packet = 1 + data[1] * 7u;
    audio::MfAudioDecoder decoder;
    std::vector<uint8_t> config;
    if (codec == audio::kMfAacRaw) config = {0x11, 0x90};
    if (!decoder.open(codec, 2, 48000, config)) return 0;
    std::vector<float> out;
    for (size_t pos = 2; pos < size; pos += packet) {
        const size_t n = size - pos < packet ? size - pos : packet;
        decoder.decode(data + pos, n, out);
        if (decoder.channels() < 1 || out.size() > (1u << 26)) std::abort();
        out.clear();
    }
    return 0;
}
