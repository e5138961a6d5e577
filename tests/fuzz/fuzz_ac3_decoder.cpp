// Feeds arbitrary bytes to the AC-3 decoder as a stream of syncframes.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "audio/decode/ac3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static audio::Ac3Decoder decoder; // history carries across frames as in a reader
    size_t pos = 0;
    while (pos < size) {
        int64_t sync = audio::FindAc3Sync(data + pos, size - pos);
        if (sync < 0) break;
        pos += static_cast<size_t>(sync);
        int n = decoder.decodeFrame(data + pos, size - pos);
        if (n != 0 && n != audio::Ac3Decoder::kFrameSamples) std::abort();
        if (n) {
            const int channels = decoder.outputChannels();
            if (channels != 1 && channels != 2 && channels != 3 && channels != 6) std::abort();
        }
        pos += 2;
    }
    if (size & 1) decoder.reset();
    return 0;
}
