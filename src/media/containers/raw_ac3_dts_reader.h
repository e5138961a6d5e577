#pragma once

#include "audio/core/data_source.h"
#include "audio/decode/ac3_decoder.h"
#include "audio/decode/eac3_dts.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Plays elementary AC-3 files (.ac3, and E-AC-3/DTS files are recognised and
// framed the same way) as a float data source through the program's own AC-3
// decoder. It finds the first run of three consistent frames, measures the
// stream and then decodes one frame at a time, reading the file in 64 KiB
// blocks; nothing holds the whole file. E-AC-3 and DTS frames give no samples
// here, so such files are refused after the open ran through them and the
// next decoding back-end gets them.
//
// Threads: open and close on the caller's thread; reads and seeks under the
// reader lock. Failures: open returns false silently and leaves the reader
// closed; damaged frames during playback are skipped by resynchronising.
namespace audio {

enum class RawStreamKind : int32_t { None = 0, Ac3 = 1, Eac3 = 2, Dts = 3 };

// Path ends (case-insensitively, an address's query ignored) in .ac3, .eac3,
// .ec3 or .dts; no content test.
bool HasRawAc3DtsExtension(const std::string& path);
// Those extensions, or content that sniffs as AC-3/DTS when the extension is
// no media one.
bool IsRawAc3DtsFile(const std::string& path);
// Whether a local file holds a run of three consistent AC-3, E-AC-3 or DTS
// frames (within its first 8 MiB of other bytes), whether or not anything here
// can decode them. Reads the file; false when it cannot be opened.
bool HasRawAc3DtsFrames(const std::string& path);

struct RawAc3DtsReader {
    core::DataSource base;
    FILE* file = nullptr;
    std::string path;
    int64_t fileSize = 0;
    int64_t readPos = 0;
    int64_t filePos = -1;
    RawStreamKind kind = RawStreamKind::None;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t frameBytes = 0;
    int32_t samplesPerFrame = 0;
    bool exactFrames = false;
    double bytesPerSecond = 0.0;
    int64_t dataStart = 0;
    uint64_t lengthFrames = 0;
    uint64_t cursor = 0;
    Ac3Decoder ac3;
    Eac3DecoderState eac3State;
    DtsDecoderState dtsState;
    std::vector<uint8_t> buffer;
    uint64_t bufferPos = 0;
    std::vector<float> pcm;
    uint64_t pcmPos = 0;
    uint64_t pendingSkipFrames = 0;
    bool atEnd = false;
    // The file ended inside a frame (cut short), and whether that was said.
    bool cutFound = false;
    bool cutNoted = false;
    std::mutex mutex;

    RawAc3DtsReader() = default;
    ~RawAc3DtsReader();
    RawAc3DtsReader(const RawAc3DtsReader&) = delete;
    RawAc3DtsReader& operator=(const RawAc3DtsReader&) = delete;

    bool open(const std::string& path);
    void close();

    // Data-source callbacks (the locking happens inside).
    core::Result readFrames(float* out, uint64_t frameCount, uint64_t* framesRead);
    double AverageFrameBytes();
    core::Result seekFrames(uint64_t frame);

    // What a run of three consistent frames starting in the buffer told.
    struct Run {
        RawStreamKind kind = RawStreamKind::None;
        int32_t frameBytes = 0, samplesPerFrame = 0, sampleRate = 0;
    };
    // Opens the file and finds the first run of three consistent frames: the
    // run and its position in the buffer. Closes the reader when there is none.
    bool openAndFindRun(const std::string& path, Run* run, int64_t* candidate);
    bool readMore();
    bool validateRun(size_t position, RawStreamKind wanted, Run* run);
    bool decodeNext();
    void resetDecoder();
    size_t buffered() const { return buffer.size() - static_cast<size_t>(bufferPos); }
};

} // namespace audio
