#pragma once

#include <cstddef>
#include <cstdint>

namespace audio::core {

// Sample formats of interleaved PCM. S24 is packed (3 bytes, little endian). F32 is nominally -1..1.
enum class SampleFormat : uint8_t {
    Unknown = 0, // "whatever the source has" where a configuration allows it
    U8 = 1,
    S16 = 2,
    S24 = 3,
    S32 = 4,
    F32 = 5,
};

// Bytes of one sample of the format; 0 for Unknown.
uint32_t BytesPerSample(SampleFormat format);
inline uint32_t BytesPerFrame(SampleFormat format, uint32_t channels) {
    return BytesPerSample(format) * channels;
}
const char* SampleFormatName(SampleFormat format); // "f32", "s16", ...

// Container encodings the decoder knows by name. Setting one in a decoder configuration restricts the built-in
// decoders to that encoding; Vorbis has no built-in decoder, so a configuration naming it leaves only the custom
// decoding back-ends (the "no fallback" rule for containers the built-ins must never see).
enum class EncodingFormat : uint8_t {
    Unknown = 0, // try custom back-ends, then the built-ins by extension, then by trial
    Wav = 1,
    Flac = 2,
    Mp3 = 3,
    Vorbis = 4,
};

// Speaker positions of a channel map.
enum class Channel : uint8_t {
    None = 0,
    Mono = 1,
    FrontLeft,
    FrontRight,
    FrontCenter,
    Lfe,
    BackLeft,
    BackRight,
    FrontLeftCenter,
    FrontRightCenter,
    BackCenter,
    SideLeft,
    SideRight,
    TopCenter,
    Aux0, // positions beyond the standard layouts
};

constexpr uint32_t MaxChannels = 32;

// The library's standard channel map for a channel count, in WAVE (WAVEFORMATEXTENSIBLE) order:
// 1 mono, 2 L R, 3 L R C, 4 L R BL BR, 5 L R C BL BR, 6 L R C LFE BL BR (5.1), 7 L R C LFE BC SL SR,
// 8 L R C LFE BL BR SL SR (7.1); higher counts continue with Aux positions. Writes min(channels, capacity) entries.
void StandardChannelMap(uint32_t channels, Channel* map, size_t capacity);

// Format of a data source or device stream.
struct DataFormat {
    SampleFormat format = SampleFormat::Unknown;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
};

// The last stage before a float route, which takes samples beyond full scale as they are (a device, a JACK port,
// a mix strip): non-finite samples become 0, the others pass unchanged; returns how many samples were beyond full
// scale or non-finite. No allocation, no lock: for audio threads.
inline uint32_t ClearNonNumbers(float* samples, uint64_t count) {
    uint32_t over = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const float v = samples[i];
        if (v >= -1.0f && v <= 1.0f) continue; // false for NaN too
        if (!(v - v == 0.0f)) samples[i] = 0.0f; // NaN and the infinities
        ++over;
    }
    return over;
}

} // namespace audio::core
