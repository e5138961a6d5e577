#pragma once

#include "io/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The system decoder: the FFmpeg libraries demux and decode a whole local file (WMA/ASF, AAC in ADTS, MP4/MOV,
// AVI, ...) to interleaved 32-bit float in WAVE channel order. The demuxer applies MP4 edit lists and the decoder
// drops the AAC priming they describe (once, in output frames); the trailing padding is cut here by ending the
// output at the stream's duration. The output format is taken from the first decoded frame, so a stream whose
// first frame differs from its header (HE-AAC, parametric stereo) plays at the rate and channel count it really
// has. Damage plays on to the file's end, as the ffmpeg program plays it: a packet the demuxer cannot read or the
// decoder refuses, packets the demuxer passed over (a gap in the packets' times) and a frame decoded in another layout
// (junk taken for a frame) are lost sound, counted (core::NoteLostDamagedFrames) and logged once per damaged stretch,
// and go out as silence of their length where sound decodes after them; where nothing does, the stream ends where the
// damage began. Only seconds of frames in another layout in a row (a stream that changed its layout for good) end the
// stream.
//
// One thread at a time; open() may block on file I/O. Failures are false/0 results, nothing is logged.
namespace audio {

// One audio stream of a file as the system decoder sees it.
struct SystemAudioStream {
    std::string codec;    // "AAC", "MP3", "WMA", "PCM", "PCM float", "AC-3", "E-AC-3", "DTS"; empty = other
    std::string language; // the container's language tag; may be empty
    int channels = 0;
    int sampleRate = 0;
    bool hasDecoder = false; // the system decoder can decode the stream's codec
};

// The audio streams of a local file in order (empty when it does not open or holds none). Reads the file.
std::vector<SystemAudioStream> ListSystemAudioStreams(const std::string& path);

class SystemAudioFile {
public:
    SystemAudioFile();
    ~SystemAudioFile();
    SystemAudioFile(const SystemAudioFile&) = delete;
    SystemAudioFile& operator=(const SystemAudioFile&) = delete;

    // Opens a fresh byte source over the same bytes each time it is called (null when it cannot).
    using SourceOpener = std::function<std::unique_ptr<io::ByteSource>()>;

    // Opens audio stream `track` (counting audio streams from 0; -1 or a missing one: the first whose decoder
    // opens; a chosen stream without a decoder that opens falls back to the next). Without an opener the path is a local file (addresses are
    // refused); with one, the bytes come from the sources it opens (an http address read by ranges, or from the
    // start when the server cannot: a seek back to the start then opens a new source). The path then only names
    // the input. False also when the file has no audio stream or the stream used gives no sample.
    bool open(const std::string& path, int track, SourceOpener opener = {});
    void close();
    bool isOpen() const;

    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    uint64_t lengthFrames() const { return length_; } // 0 = unknown
    // Index of the stream in use among the file's audio streams.
    int trackInUse() const { return track_; }
    // After open: whether the stream used is not the first one tried, and its index among all the file's streams.
    bool fellBack() const { return fellBack_; }
    int streamIndex() const { return streamIndex_; }
    // After a failed open: a stream's decoder opened but no frame came out of it.
    bool gaveNoSample() const { return noSample_; }

    // Ends the output after `frames` frames (the caller knows the exact end, which the container's duration only
    // approximates: the encoder's padding after it is cut). Kept over seeks; 0 does nothing.
    void cutAt(uint64_t frames);

    // Reads up to `frames` frames into `out` (frames × channels floats); fewer only at the end or on an error.
    size_t read(float* out, size_t frames);
    // Positions the next read at `frame` (decoding from an earlier key point and dropping the frames before it).
    bool seek(uint64_t frame);

    struct Impl;

private:
    bool fill();
    bool convert();
    uint64_t packetFrames(int64_t duration) const;
    void dropBeforeTarget();
    void passOver(uint64_t frames, const char* what);
    void skipMissingPackets();
    bool end();
    std::unique_ptr<Impl> impl_;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t length_ = 0;
    int track_ = -1;
    int streamIndex_ = -1;
    bool fellBack_ = false;
    bool noSample_ = false;
};

} // namespace audio
