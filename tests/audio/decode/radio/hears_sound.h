#pragma once

#include "audio/decode/radio_stream.h"
#include "support/wait.h"

#include <cmath>
#include <vector>

namespace radiotest {

// Reads the stream's PCM like the audio thread does until a block with sound arrives (false after ms).
inline bool HearsSound(RadioStream& stream, int ms = 10000) {
    std::vector<float> block(1024 * stream.channels());
    return testsupport::WaitFor(
        [&] {
            uint64_t got = 0;
            if (stream.readPcm(block.data(), 1024, &got) != audio::core::Result::Success) return false;
            for (float v : block)
                if (std::fabs(v) > 0.05f) return true;
            return false;
        },
        ms);
}

} // namespace radiotest
