#pragma once

// Small in-memory data sources for engine and sound tests.

#include "audio/core/data_source.h"

#include <vector>

namespace audiotest {

// Frame i holds the value base + i * step on every channel (f32), `length` frames.
struct RampSource {
    audio::core::DataSource base;
    uint32_t channels = 2;
    uint32_t rate = 48000;
    uint64_t length = 0;
    float start = 0.0f;
    float step = 0.0f;
    uint64_t cursor = 0;

    RampSource(uint64_t frames, float startValue, float stepValue, uint32_t ch = 2, uint32_t sampleRate = 48000)
        : channels(ch), rate(sampleRate), length(frames), start(startValue), step(stepValue) {
        audio::core::DataSourceInit(&base, &kVtable);
    }
    float valueAt(uint64_t frame) const { return start + step * static_cast<float>(frame); }

    static audio::core::Result Read(audio::core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
        auto* s = reinterpret_cast<RampSource*>(ds);
        const uint64_t n = s->cursor < s->length ? std::min(frames, s->length - s->cursor) : 0;
        float* f = static_cast<float*>(out);
        for (uint64_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < s->channels; ++c)
                f[i * s->channels + c] = s->valueAt(s->cursor + i);
        s->cursor += n;
        *read = n;
        return n > 0 ? audio::core::Result::Success : audio::core::Result::AtEnd;
    }
    static audio::core::Result Seek(audio::core::DataSource* ds, uint64_t frame) {
        auto* s = reinterpret_cast<RampSource*>(ds);
        if (frame > s->length) return audio::core::Result::OutOfRange;
        s->cursor = frame;
        return audio::core::Result::Success;
    }
    static audio::core::Result Format(audio::core::DataSource* ds, audio::core::SampleFormat* f, uint32_t* c,
                                      uint32_t* r, audio::core::Channel* map, size_t cap) {
        auto* s = reinterpret_cast<RampSource*>(ds);
        *f = audio::core::SampleFormat::F32;
        *c = s->channels;
        *r = s->rate;
        audio::core::StandardChannelMap(s->channels, map, cap);
        return audio::core::Result::Success;
    }
    static audio::core::Result Cursor(audio::core::DataSource* ds, uint64_t* c) {
        *c = reinterpret_cast<RampSource*>(ds)->cursor;
        return audio::core::Result::Success;
    }
    static audio::core::Result Length(audio::core::DataSource* ds, uint64_t* l) {
        *l = reinterpret_cast<RampSource*>(ds)->length;
        return audio::core::Result::Success;
    }
    static constexpr audio::core::DataSourceVtable kVtable = {Read, Seek, Format, Cursor, Length, nullptr, 0};
};

} // namespace audiotest
