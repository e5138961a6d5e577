#pragma once

#include "audio/core/data_converter.h"

#include <cstdint>
#include <vector>

// A later link of a chained Ogg stream in another channel count or rate, brought to the stream's format: channels
// mixed by the standard maps and the rate converted by the decoding resampler, as the sound library converts any
// file. A link of N frames at rate R takes ceil(N * stream rate / R) frames of the stream (the resampler's drained
// length); the converted frames are cut or padded to exactly that, so that the links after it keep their place.
//
// Decoded frames go in with push, the link's end with finish; the converted frames wait until taken. One thread.
namespace audio {

// Frames of the stream's timeline that `frames` frames at `rateIn` take at `rateOut`.
uint64_t LinkFramesAtRate(uint64_t frames, uint32_t rateIn, uint32_t rateOut);

class LinkConverter {
public:
    // Starts a link (what waits from the one before stays): `frames` of the stream still belong to it (0 = unknown: as many as the conversion gives). False
    // when the formats cannot be converted.
    bool start(uint32_t channelsIn, uint32_t rateIn, uint32_t channelsOut, uint32_t rateOut, uint64_t frames);
    // Ends the conversion and forgets what waits (a seek).
    void stop();
    bool active() const { return active_; }
    uint32_t channelsIn() const { return config_.channelsIn; }

    void push(const float* in, uint64_t frames);
    // Frames already in the stream's format, to wait behind the converted ones (a link in the stream's own format
    // decoded while the last one's tail still waits).
    void append(const float* in, uint64_t frames, uint32_t channels);
    // The link's pages are over: the resampler's tail and any padding to the link's length.
    void finish();
    // Up to `frames` converted frames into dst; the count.
    uint64_t take(float* dst, uint64_t frames);
    uint64_t waiting() const { return (out_.size() / channelsOut()) - pos_; }

private:
    uint32_t channelsOut() const { return config_.channelsOut == 0 ? 1 : config_.channelsOut; }
    void keep(uint64_t produced);

    core::DataConverterConfig config_;
    core::DataConverter converter_;
    bool active_ = false;
    uint64_t left_ = 0; // frames of the stream still owed to the link (when its length is known)
    bool bounded_ = false;
    std::vector<float> out_;
    uint64_t pos_ = 0;
    std::vector<float> chunk_;
};

} // namespace audio
