// E-AC-3 and DTS frame headers, the DTS sync search and repacking.
#include "audio/decode/eac3_dts.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    io::BitReader reader(data, size);
    audio::Eac3FrameHeader eac3;
    if (audio::ParseEac3Header(reader, eac3)) {
        // The header may not claim more bits than the input holds: 10 bytes allow at most 80.
        if (eac3.frameSize < 2 || eac3.blocks < 1 || eac3.headerBits > static_cast<int64_t>(size) * 8) std::abort();
    }
    int form = 0;
    int64_t at = audio::FindDtsSync(data, size, &form);
    if (at >= 0) {
        std::vector<uint8_t> words;
        if (audio::DtsTo16BitBigEndian(data + at, size - static_cast<size_t>(at), form, words) && words.size() >= 4) {
            // The core parser starts after the first four bytes of the repacked frame, hence the
            // size check before the subtraction.
            io::BitReader core(words.data() + 4, words.size() - 4);
            audio::DtsCoreHeader header;
            if (audio::ParseDtsCoreHeader(core, header) && (header.frameSize < 32 || header.channels < 1))
                std::abort();
        }
    }
    // Parses from the first byte whether or not a sync was found; the result is ignored, as only a
    // crash matters here.
    io::BitReader raw(data, size);
    audio::DtsCoreHeader header;
    audio::ParseDtsCoreHeader(raw, header);
    return 0;
}
