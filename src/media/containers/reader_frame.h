#pragma once

#include "audio/core/data_source.h"
#include "audio/decode/ac3_decoder.h"
#include "audio/decode/eac3_dts.h"
#include "io/byte_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What every container reader shares. A reader is one plain record (no
// virtual functions) whose first member is the sound library's DataSource, so
// the reader's address is the data-source handle; it keeps its decoded audio
// in a ReaderAudio, embeds the decoders it needs and ends with its lock. The
// callbacks of ReaderCallbacks<Reader> take that lock for every read and seek;
// format, cursor and length are read without it.

namespace audio {

// Decoded audio of a reader: one packet's worth of interleaved float frames.
struct ReaderAudio {
    std::vector<float> samples; // interleaved; keeps its capacity from packet to packet
    uint64_t readIndex = 0;     // frames already delivered from samples
    uint64_t skip = 0;          // frames still to drop after a seek
    uint64_t cursor = 0;        // frames delivered since the open or the last seek target
    uint64_t length = 0;        // frames; 0 = unknown
    uint32_t channels = 0;      // 0 = not known yet
    uint32_t sampleRate = 0;

    size_t framesAvailable() const {
        if (channels == 0) return 0;
        const size_t frames = samples.size() / channels;
        return frames > readIndex ? frames - readIndex : 0;
    }
    void clearBuffer() {
        samples.clear();
        readIndex = 0;
    }
    // Back to the closed state.
    void reset() {
        clearBuffer();
        skip = cursor = length = 0;
        channels = sampleRate = 0;
    }
};

// The AC-3 family decoder states a reader embeds, each with its "set up for
// this stream" flag. Only active states are reset.
struct Ac3FamilyDecoders {
    Ac3Decoder ac3;
    bool ac3Active = false;
    Eac3DecoderState eac3;
    bool eac3Active = false;
    DtsDecoderState dts;
    bool dtsActive = false;

    void resetActive() {
        if (ac3Active) ac3.reset();
        if (eac3Active) eac3.reset();
        if (dtsActive) dts.reset();
    }
    void deactivate() {
        resetActive();
        ac3Active = eac3Active = dtsActive = false;
    }
};

// Refills audio.samples with the next packet (readIndex back to 0); false
// when no further packet can be decoded.
using ReaderDecodeNext = bool (*)(void* reader);

// The delivery loop of a read request over a reader's decoded buffer:
// silence while cursor + delivered lies before startOffset, then frames from
// samples at readIndex (interleaved, channels wide), dropping skip frames
// first; decodeNext() refills samples (and resets readIndex) and answers false
// when nothing more can be decoded. Adds what it delivered to the cursor.
// Success when at least one frame was delivered, AtEnd when none.
template <class DecodeNext>
core::Result FillFromDecoded(const std::vector<float>& samples, uint64_t& readIndex, uint64_t& skip, uint64_t& cursor,
                             size_t channels, float* out, uint64_t frameCount, uint64_t* framesRead,
                             DecodeNext decodeNext, uint64_t startOffset = 0) {
    auto available = [&]() -> uint64_t {
        const uint64_t frames = channels ? samples.size() / channels : 0;
        return frames > readIndex ? frames - readIndex : 0;
    };
    uint64_t delivered = 0;
    while (delivered < frameCount && channels > 0) {
        const uint64_t position = cursor + delivered;
        if (position < startOffset) {
            const uint64_t silence = std::min(startOffset - position, frameCount - delivered);
            if (out) std::fill(out + delivered * channels, out + (delivered + silence) * channels, 0.0f);
            delivered += silence;
            continue;
        }
        const uint64_t ready = available();
        if (ready == 0) {
            if (!decodeNext()) break;
            continue;
        }
        if (skip > 0) {
            const uint64_t drop = std::min(skip, ready);
            readIndex += drop;
            skip -= drop;
            continue;
        }
        const uint64_t take = std::min(ready, frameCount - delivered);
        if (out) {
            const float* from = samples.data() + readIndex * channels;
            std::copy(from, from + take * channels, out + delivered * channels);
        }
        readIndex += take;
        delivered += take;
    }
    cursor += delivered;
    if (framesRead) *framesRead = delivered;
    return delivered > 0 ? core::Result::Success : core::Result::AtEnd;
}

// The common body of a read request: silence up to startOffset (frames of
// time before the first decodable frame), then decoded frames, dropping the
// skip count first. Adds what it delivered to the cursor. Success when at
// least one frame was delivered, AtEnd when none.
core::Result ReaderFillRequest(ReaderAudio& audio, float* out, uint64_t frameCount, uint64_t* framesRead,
                               ReaderDecodeNext decodeNext, void* reader, uint64_t startOffset = 0);

// f32 with the reader's channels and rate, and the standard map for the count.
core::Result ReaderReportFormat(const ReaderAudio& audio, core::SampleFormat* format, uint32_t* channels,
                                uint32_t* sampleRate, core::Channel* map, size_t mapCapacity);

// Callback table for a reader record. Reader provides:
//   core::DataSource base;            (first member)
//   ReaderAudio audio;
//   std::mutex lock;
//   bool isOpen() const;
//   bool decodeNextPacket();          refills audio.samples
//   core::Result repositionTo(uint64_t frame);  moves the packet position at
//       or before the frame, resets its decoders and sets audio.skip
//   uint64_t startOffset() const;     0 for all but AVI
//   static constexpr bool kLengthUnknownWhenZero;
template <class Reader> struct ReaderCallbacks {
    static Reader* Self(core::DataSource* source) { return reinterpret_cast<Reader*>(source); }

    static core::Result OnRead(core::DataSource* source, void* framesOut, uint64_t frameCount, uint64_t* framesRead) {
        Reader* r = Self(source);
        std::lock_guard<std::mutex> guard(r->lock);
        if (!r->isOpen() || r->audio.channels == 0) {
            if (framesRead) *framesRead = 0;
            return core::Result::InvalidOperation;
        }
        return ReaderFillRequest(
            r->audio, static_cast<float*>(framesOut), frameCount, framesRead,
            [](void* p) { return static_cast<Reader*>(p)->decodeNextPacket(); }, r, r->startOffset());
    }
    static core::Result OnSeek(core::DataSource* source, uint64_t frameIndex) {
        Reader* r = Self(source);
        std::lock_guard<std::mutex> guard(r->lock);
        if (!r->isOpen() || r->audio.channels == 0) return core::Result::InvalidOperation;
        r->audio.clearBuffer();
        r->audio.skip = 0;
        core::Result result = r->repositionTo(frameIndex);
        if (result != core::Result::Success) return result;
        r->audio.cursor = frameIndex;
        return core::Result::Success;
    }
    static core::Result OnGetDataFormat(core::DataSource* source, core::SampleFormat* format, uint32_t* channels,
                                        uint32_t* sampleRate, core::Channel* map, size_t mapCapacity) {
        return ReaderReportFormat(Self(source)->audio, format, channels, sampleRate, map, mapCapacity);
    }
    static core::Result OnGetCursor(core::DataSource* source, uint64_t* cursor) {
        if (cursor) *cursor = Self(source)->audio.cursor;
        return core::Result::Success;
    }
    static core::Result OnGetLength(core::DataSource* source, uint64_t* length) {
        const uint64_t frames = Self(source)->audio.length;
        if (length) *length = frames;
        if (frames == 0 && Reader::kLengthUnknownWhenZero) return core::Result::NotImplemented;
        return core::Result::Success;
    }

    static constexpr core::DataSourceVtable kTable = {OnRead,  OnSeek, OnGetDataFormat, OnGetCursor, OnGetLength,
                                                      nullptr, 0};
};

// Callback table for a reader that keeps its own fields instead of a
// ReaderAudio and does its own locking. Reader provides:
//   core::DataSource base;            (first member)
//   core::Result readFrames(float* out, uint64_t frameCount, uint64_t* framesRead);
//   core::Result seekFrames(uint64_t frame);
//   channels, sampleRate              (integers; f32 in the standard channel map)
//   uint64_t cursor;
// Length is the member holding the length in frames; with ZeroLengthIsUnknown
// a length of 0 answers NotImplemented (not known) instead of 0.
template <class Reader, uint64_t Reader::*Length, bool ZeroLengthIsUnknown> struct PlainReaderCallbacks {
    static Reader* Self(core::DataSource* source) { return reinterpret_cast<Reader*>(source); }

    static core::Result OnRead(core::DataSource* source, void* framesOut, uint64_t frameCount, uint64_t* framesRead) {
        return Self(source)->readFrames(static_cast<float*>(framesOut), frameCount, framesRead);
    }
    static core::Result OnSeek(core::DataSource* source, uint64_t frameIndex) {
        return Self(source)->seekFrames(frameIndex);
    }
    static core::Result OnGetDataFormat(core::DataSource* source, core::SampleFormat* format, uint32_t* channels,
                                        uint32_t* sampleRate, core::Channel* map, size_t mapCapacity) {
        const Reader* r = Self(source);
        const uint32_t count = static_cast<uint32_t>(r->channels);
        if (format) *format = core::SampleFormat::F32;
        if (channels) *channels = count;
        if (sampleRate) *sampleRate = static_cast<uint32_t>(r->sampleRate);
        if (map && mapCapacity > 0) core::StandardChannelMap(count, map, mapCapacity);
        return core::Result::Success;
    }
    static core::Result OnGetCursor(core::DataSource* source, uint64_t* cursor) {
        if (cursor) *cursor = Self(source)->cursor;
        return core::Result::Success;
    }
    static core::Result OnGetLength(core::DataSource* source, uint64_t* length) {
        const uint64_t frames = Self(source)->*Length;
        if (length) *length = frames;
        if (frames == 0 && ZeroLengthIsUnknown) return core::Result::NotImplemented;
        return core::Result::Success;
    }

    static constexpr core::DataSourceVtable kTable = {OnRead,  OnSeek, OnGetDataFormat, OnGetCursor, OnGetLength,
                                                      nullptr, 0};
};

// One timed subtitle text for the video side.
struct SubtitleCue {
    double start = 0.0; // seconds
    double end = 0.0;   // seconds; equal to start without a duration
    std::string text;   // bytes as stored
};

// Offset of the first plausible MPEG audio frame header; -1 when none.
int32_t FindMpegAudioSync(const uint8_t* bytes, size_t length);

} // namespace audio
