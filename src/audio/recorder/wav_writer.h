#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace audio {

// Writes one mono channel of a recording as little-endian RIFF/WAVE: 24-bit integer PCM (44-byte header) or 32-bit
// IEEE float (56-byte header with a "fact" chunk). The header is written with zero sizes when a part opens, brought
// up to the data written so far by updateHeader (the recorder calls it twice a second, so a file whose process dies
// is readable up to then), and written with the final sizes when it closes. Before a part's data would pass
// maxDataBytes the writer closes it and continues in "name (2).wav", "name (3).wav" ... in the same folder, so any
// length becomes ordinary WAV files.
//
// Files are created exclusively: an existing file is never overwritten (open fails instead). NaN samples are written
// as 0 in both formats; the sizes written at close declare exactly the samples that reached the file.
//
// Threading: one thread at a time (the recorder's disk-writer thread while recording). Failures: false; a short
// sample write and a failed size rewrite are logged once per writer ("nahravani: ...").
class WavWriter {
public:
    static constexpr int kFormatFloat = 1;
    // Data bytes one part may hold (2^32 - 65); the sizes still fit the 32-bit header fields.
    static constexpr uint64_t kMaxDataBytes = 4294967231ull;

    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Closes any open part, then creates part 1 at path. format 1 = 32-bit float, anything else 24-bit PCM.
    bool open(const std::string& path, uint32_t sampleRate, int format);
    // Appends count samples, splitting into further parts at the limit. False without an open part, for null
    // samples or count 0, and when a write or the next part fails.
    bool write(const float* samples, uint64_t count);
    void close();
    // Writes the sizes of the samples written so far into the current part's header and hands the data to the
    // system (a process killed afterwards leaves a readable file). False when that failed.
    bool updateHeader();

    bool isOpen() const { return file_ != nullptr; }
    uint64_t totalFrames() const { return totalFrames_; }
    uint64_t partFrames() const { return partFrames_; }
    int partIndex() const { return partIndex_; }
    const std::string& currentPartPath() const { return partPath_; }
    int headerBytes() const { return format_ == kFormatFloat ? 56 : 44; }
    int bytesPerSample() const { return format_ == kFormatFloat ? 4 : 3; }

    // Tests: a smaller part limit so that splitting can be tried with small files. Takes effect after open.
    void setMaxDataBytesForTest(uint64_t bytes) { maxDataBytes_ = bytes < 4 ? 4 : bytes; }

    // The path of part n: base itself for n <= 1, else " (n)" inserted before the extension (the last dot that no
    // slash or backslash follows), or appended when there is none.
    static std::string PartPath(const std::string& base, int n);

private:
    bool openPart(int n);
    void closePart();
    bool writeSizes(uint32_t riffSize, uint32_t dataSize, uint32_t sampleCount);

    FILE* file_ = nullptr;
    int format_ = 0;
    uint32_t sampleRate_ = 48000;
    uint64_t totalFrames_ = 0;
    uint64_t partFrames_ = 0;
    uint64_t maxDataBytes_ = kMaxDataBytes;
    int partIndex_ = 0;
    std::string basePath_;
    std::string partPath_;
    bool shortWriteLogged_ = false;
    std::vector<uint8_t> conversionBuffer_;
};

// Writes the sizes into the header of a WAV file this writer made whose process ended before closing it (sizes 0, or
// those of its last header update): the data size becomes the whole samples behind the header. True when the header was
// fixed or already right; false when the file is not such a file or cannot be written.
bool RepairRecordingHeader(const std::string& path);

} // namespace audio
