#pragma once

#include "audio/core/decoder.h"
#include "audio/decode/opus_reader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace audio {

// One media file opened for analysis: Opus files through the program's Opus reader (48000 Hz, interleaved float),
// everything else through the sound library's decoder with the program's back-ends, as 32-bit float at the file's
// own rate. Used by the waveform envelope, the silence scans and the length probe; never by playback.
//
// Threads: one thread at a time (open, read and close on the analysing thread). Failures: open() false, reads that
// deliver fewer frames than asked (a read error ends the file like its end); nothing is logged.
class AnalysisReader {
public:
    AnalysisReader() = default;
    ~AnalysisReader() { close(); }
    AnalysisReader(const AnalysisReader&) = delete;
    AnalysisReader& operator=(const AnalysisReader&) = delete;

    // channels: 1 = the decoder mixes to mono (Opus keeps its channels: the caller averages them), 0 = the file's own.
    bool open(const std::string& path, uint32_t channels);
    void close();

    bool isOpus() const { return opus_ != nullptr; }
    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }

    // Reads up to frames interleaved frames into out (channels() samples a frame). The frames delivered; `ok` false
    // when the source reported anything but success (the caller ends its loop there).
    uint64_t read(float* out, uint64_t frames, bool& ok);
    bool seek(uint64_t frame);
    // Total frames; false when unknown.
    bool length(uint64_t& frames);

private:
    std::unique_ptr<OpusReader> opus_;
    std::unique_ptr<core::Decoder> decoder_;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
};

} // namespace audio
