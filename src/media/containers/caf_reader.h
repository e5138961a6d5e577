#pragma once

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/data_source.h"
#include "io/byte_stream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Plays Core Audio Format files that hold linear PCM (8/16/24/32/64-bit
// integers, 32/64-bit floats, either byte order) as a float data source.
// Reads through the byte sources (a local file or an address; from a server
// without ranges front to back, a seek back opening it again); compressed CAF
// contents are refused so that the next decoding back-end gets them.
//
// Threads: open and close on the caller's thread before the source is handed
// to the sound library or after it was withdrawn; reads and seeks take the
// reader lock. Failures: open returns false and leaves the reader closed.
namespace audio {

// ".caf", or content that sniffs as CAF when the extension is no media one.
bool IsCafFile(const std::string& path);

struct CafReader {
    core::DataSource base; // first member: the reader is its own data source
    std::unique_ptr<io::ByteStream> file;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bits = 0;
    uint32_t bytesPerFrame = 0;
    bool isFloat = false;
    bool littleEndian = false;
    int64_t dataStart = 0;
    uint64_t frameCount = 0;
    uint64_t cursor = 0;
    bool cutNoted = false; // the file was found to end before its data chunk does (said once per open)
    std::vector<uint8_t> readBuffer;
    core::DamagedFrameGuard floatGuard; // over float samples
    std::mutex lock;

    CafReader() = default;
    ~CafReader();
    CafReader(const CafReader&) = delete;
    CafReader& operator=(const CafReader&) = delete;

    bool open(const std::string& path);
    void close();
    // Reads the file header, the description and the data chunk position.
    bool parseHeader();

    core::Result readFrames(float* out, uint64_t frameCount, uint64_t* framesRead);
    core::Result seekFrames(uint64_t frame);
};

} // namespace audio
