/*
 * A ramp source computes its samples from the frame position, so a test can tell from a value
 * which frame it got. Callers reach it through a table of static callbacks, which cast the
 * DataSource pointer back to the whole struct and share its cursor. The two helpers return
 * interleaved f32, one from a file and one from a source, so that results can be compared element
 * by element.
 */
#pragma once

// Small in-memory data sources for engine and sound tests, and helpers that read sources and reference files.

#include "audio/core/data_source.h"

#include <algorithm>
#include <chrono>
#include <sndfile.h>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

// Frame i holds the value base + i * step on every channel (f32), `length` frames.
struct RampSource {
    // Must stay the first member: the callbacks cast a pointer to it straight to RampSource.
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
    // Computed from the frame number rather than summed up, so a frame has the same value after a
    // seek as in a continuous read. Frame numbers above 2^24 are rounded in the float conversion.
    float valueAt(uint64_t frame) const { return start + step * static_cast<float>(frame); }

    static audio::core::Result Read(audio::core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
        auto* s = reinterpret_cast<RampSource*>(ds);
        // The comparison keeps the unsigned subtraction from wrapping. With length 400000 and
        // cursor 399900, a request for 1000 frames gives 100.
        const uint64_t n = s->cursor < s->length ? std::min(frames, s->length - s->cursor) : 0;
        float* f = static_cast<float*>(out);
        for (uint64_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < s->channels; ++c)
                f[i * s->channels + c] = s->valueAt(s->cursor + i);
        s->cursor += n;
        *read = n;
        // A short read still succeeds; AtEnd comes only with zero frames.
        return n > 0 ? audio::core::Result::Success : audio::core::Result::AtEnd;
    }
    static audio::core::Result Seek(audio::core::DataSource* ds, uint64_t frame) {
        auto* s = reinterpret_cast<RampSource*>(ds);
        // Seeking to exactly the length is allowed, and the next read then reports AtEnd. A
        // refused seek leaves the cursor where it was.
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

// A sound file read whole by libsndfile as interleaved f32 (the continuous reading tests compare against).
inline std::vector<float> ReadWavFloats(const std::string& path, SF_INFO* info) {
    // For reading, libsndfile expects the caller to pass a zeroed info, which it fills in.
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    std::vector<float> v;
    if (f == nullptr) return v;
    v.resize(static_cast<size_t>(info->frames) * info->channels);
    sf_readf_float(f, v.data(), info->frames);
    sf_close(f);
    return v;
}

// Reads frames from a source until `frames` came or it ended; Busy (data not decoded yet) is polled with a deadline.
inline std::vector<float> ReadPolling(audio::core::DataSource* source, uint64_t frames, uint32_t channels,
                                      int seconds = 10) {
    std::vector<float> out(frames * channels);
    uint64_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (total < frames && std::chrono::steady_clock::now() < deadline) {
        uint64_t got = 0;
        // Asks for at most 1024 frames at a time: 8000 frames take seven full reads and one of
        // 832.
        const audio::core::Result r = audio::core::DataSourceRead(source, out.data() + total * channels,
                                                                  std::min<uint64_t>(1024, frames - total), &got);
        // Counted before the result is looked at, so frames delivered along with AtEnd or Busy are
        // kept.
        total += got;
        if (r == audio::core::Result::AtEnd) break;
        if (r == audio::core::Result::Busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The size tells the caller how much arrived; running out of time shortens it just as the end
    // of the source does.
    out.resize(total * channels);
    return out;
}

} // namespace audiotest
