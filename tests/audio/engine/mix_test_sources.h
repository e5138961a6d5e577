#pragma once

// Readable sources with predictable samples for the audio mix and the driver bus.

#include "audio/engine/audio_readable.h"

#include <atomic>
#include <cstdint>

namespace mixtest {

// Every frame holds (left, right).
class ConstSource : public audio::IAudioReadable {
public:
    ConstSource(float l, float r) : left(l), right(r) {}
    void read(float* out, uint64_t frames) override {
        reads.fetch_add(1);
        for (uint64_t i = 0; i < frames; ++i) {
            out[2 * i] = left;
            out[2 * i + 1] = right;
        }
    }
    float left, right;
    std::atomic<int> reads{0};
};

// Frame p (counted over all reads) holds (p + 1, -(p + 1)) x scale.
class CountingSource : public audio::IAudioReadable {
public:
    explicit CountingSource(float s) : scale(s) {}
    void read(float* out, uint64_t frames) override {
        for (uint64_t i = 0; i < frames; ++i, ++pos) {
            out[2 * i] = static_cast<float>(pos + 1) * scale;
            out[2 * i + 1] = -static_cast<float>(pos + 1) * scale;
        }
    }
    float scale;
    uint64_t pos = 0;
};

} // namespace mixtest
