#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {

// Input kinds of the system audio decoder. Values are stored by readers.
enum MfAudioCodec : int32_t {
    kMfAacRaw = 0,  // raw access units; configuration = AudioSpecificConfig
    kMfAacLatm = 1, // LOAS/LATM frames
    kMfAacAdts = 2, // ADTS frames
    kMfAc3 = 3,
    kMfEac3 = 4,
    kMfMp3 = 5,
    kMfFlac = 6, // configuration = STREAMINFO, with or without the "fLaC" header
    kMfPcm = 7,  // any other value: signed 16-bit little-endian PCM
    kMfVorbis = 8, // one Vorbis packet each; configuration = the three header packets, Xiph-laced
};

// Packet-by-packet decoding of compressed audio through the system's codec
// library. A reader hands it packets and gets interleaved 32-bit float back.
// Packets may hold several frames or part of one: a packet that only fills
// the decoder's pipeline yields nothing and the delayed output comes with a
// later packet. When the stream changes its channel count or rate (HE-AAC,
// parametric stereo), channels() and sampleRate() follow the output.
//
// One thread at a time. Failures are false results, nothing is logged; a
// failed decode leaves the decoder open for the next packet. Destruction
// closes it.
class MfAudioDecoder {
public:
    MfAudioDecoder();
    ~MfAudioDecoder();
    MfAudioDecoder(const MfAudioDecoder&) = delete;
    MfAudioDecoder& operator=(const MfAudioDecoder&) = delete;

    // Closes what was open first. 0 channels or 0 Hz fail at once.
    bool open(int32_t codec, int channels, int sampleRate, const std::vector<uint8_t>& configuration);
    // True when this call produced at least one sample (appended to output).
    bool decode(const uint8_t* packet, size_t length, std::vector<float>& output);
    void close();
    bool isOpen() const;
    // Packets were lost before the next one: forgets the decoder's history (the next packet only primes it, as at
    // the start) but not the damaged-frame guard's level of the programme, and what follows fades in. (A reopen
    // would forget that level, leaving a burst right after the loss unchecked.) A seek closes and reopens instead.
    void flushAfterLoss();

    // Channels and rate of the output (the requested ones until the decoder states its own).
    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    // Whether the codec delivers float; integer output is scaled to ±1.0.
    bool floatOutput() const { return floatOutput_; }
    int bitsPerSample() const { return bitsPerSample_; }

    // Whether a decoder for 2 channels at 48000 Hz of this kind can be opened.
    static bool isAvailable(int32_t codec);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int channels_ = 0;
    int sampleRate_ = 0;
    bool floatOutput_ = true;
    int bitsPerSample_ = 32;
};

// isAvailable(kMfAacRaw), computed once per process; thread-safe.
bool IsSystemAacDecoderAvailable();

} // namespace audio
