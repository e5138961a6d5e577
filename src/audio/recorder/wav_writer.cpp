/*
 * Turns blocks of mono float samples into one or more WAV files and keeps their header sizes in
 * step with the data. open starts the first part, write converts and appends samples and moves on
 * to the next part at the size limit, updateHeader refreshes the sizes in between, and close
 * writes the final ones. partFrames_ ties these steps together: it counts the whole samples in the
 * current part, and the sizes, the room left and the position of the next write are computed from
 * it. RepairRecordingHeader needs no writer and derives the same size fields from the file's
 * length.
 */
#include "audio/recorder/wav_writer.h"

#include "platform/files.h"
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace audio {

namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Shifting stores the lowest byte first whatever the processor's byte order: 144000 (0x00023280)
// becomes 80 32 02 00.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header with zero sizes; returns its length.
size_t BuildHeader(uint8_t* h, int format, uint32_t rate) {
    const bool isFloat = format == WavWriter::kFormatFloat;
    const uint16_t bytes = isFloat ? 4 : 3;
    // All 56 bytes are cleared in both formats, so h must have room for 56 even when only 44 are
    // used. The sizes not set below stay zero until writeSizes fills them in.
    std::memset(h, 0, 56);
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, 16);
    Put16(h + 20, isFloat ? 3 : 1);
    Put16(h + 22, 1);
    Put32(h + 24, rate);
    // Bytes per second of one channel: at 48000 Hz this is 144000 for 24-bit and 192000 for float.
    Put32(h + 28, rate * bytes);
    Put16(h + 32, bytes);
    Put16(h + 34, static_cast<uint16_t>(bytes * 8));
    if (!isFloat) {
        std::memcpy(h + 36, "data", 4);
        return 44;
    }
    std::memcpy(h + 36, "fact", 4);
    Put32(h + 40, 4);
    std::memcpy(h + 48, "data", 4);
    return 56;
}

// Leaves the file position behind the four bytes it wrote, so a caller that goes on appending
// samples must seek back to the end of the data first, as updateHeader does.
bool WriteAt(FILE* f, long offset, uint32_t value) {
    uint8_t b[4];
    Put32(b, value);
    const bool sought = std::fseek(f, offset, SEEK_SET) == 0;
    return sought && std::fwrite(b, 1, 4, f) == 4;
}

} // namespace

std::string WavWriter::PartPath(const std::string& base, int n) {
    if (n <= 1) return base;
    const size_t dot = base.rfind('.');
    const size_t slash = base.find_last_of("\\/");
    std::string stem = base, ext;
    // A dot inside a folder name is no extension: for n = 2, "takes.v1/kick" gives "takes.v1/kick
    // (2)", while "takes/kick.wav" gives "takes/kick (2).wav".
    if (dot != std::string::npos && (slash == std::string::npos || slash < dot)) {
        stem = base.substr(0, dot);
        ext = base.substr(dot);
    }
    return stem + " (" + std::to_string(n) + ")" + ext;
}

bool WavWriter::open(const std::string& path, uint32_t sampleRate, int format) {
    // The old part has to be finished before format_ changes, because closePart takes the header
    // offsets and the sample size from it.
    closePart();
    format_ = format;
    partIndex_ = 0;
    totalFrames_ = 0;
    sampleRate_ = sampleRate;
    basePath_ = path;
    maxDataBytes_ = kMaxDataBytes;
    return openPart(1);
}

bool WavWriter::openPart(int n) {
    const std::string path = PartPath(basePath_, n);
    // "x": never replace a file that is already there (an earlier take of the same name).
    FILE* f = platform::OpenLongPathFile(path, "wbx");
    if (f == nullptr) return false;
    // Unbuffered: every write is a quarter second of samples anyway, and what a failed write reports is then what
    // is on the disk (no half-flushed buffer left to land later at the wrong place).
    std::setvbuf(f, nullptr, _IONBF, 0);
    file_ = f;
    partIndex_ = n;
    partFrames_ = 0;
    partPath_ = path;
    uint8_t header[56];
    const size_t len = BuildHeader(header, format_, sampleRate_);
    // Without a whole header the part is given up: file_ goes back to null, so write and
    // updateHeader return false from then on.
    if (std::fwrite(header, 1, len, file_) != len) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::write(const float* samples, uint64_t count) {
    if (file_ == nullptr || samples == nullptr || count == 0) return false;
    const uint64_t bps = static_cast<uint64_t>(bytesPerSample());
    const uint64_t used = partFrames_ * bps;
    // Whole samples that still fit. The comparison keeps the unsigned subtraction from wrapping
    // when the limit is set below what the part already holds.
    const uint64_t room = used < maxDataBytes_ ? (maxDataBytes_ - used) / bps : 0;
    if (room < count) {
        // Fills the current part, then puts the rest into the next one. With a limit of 10 bytes
        // and 24-bit samples, a block of 5 becomes 3 samples in part 1 and 2 in part 2. The
        // recursion ends because the limit is at least 4 bytes, so a new part has room for at
        // least one sample.
        const bool first = room == 0 || write(samples, room);
        const int index = partIndex_;
        closePart();
        if (!openPart(index + 1)) return false;
        const bool rest = write(samples + room, count - room);
        return first && rest;
    }

    size_t written = 0;
    if (format_ == kFormatFloat) {
        // NaN is written as silence; other values go out unchanged. Copy only when a NaN is present so that the
        // usual block is written straight from the caller's buffer.
        const float* out = samples;
        if (std::any_of(samples, samples + count, [](float x) { return std::isnan(x); })) {
            conversionBuffer_.resize(count * 4);
            auto* dst = reinterpret_cast<float*>(conversionBuffer_.data());
            for (uint64_t i = 0; i < count; ++i)
                dst[i] = std::isnan(samples[i]) ? 0.0f : samples[i];
            out = dst;
        }
        written = std::fwrite(out, 1, count * 4, file_) / 4;
    } else {
        conversionBuffer_.resize(count * 3);
        uint8_t* p = conversionBuffer_.data();
        for (uint64_t i = 0; i < count; ++i) {
            float x = samples[i];
            // Must come before the clamp: std::min(1.0f, x) returns 1.0f for NaN, which would turn
            // it into a full-scale sample.
            if (std::isnan(x)) x = 0.0f;
            x = std::max(-1.0f, std::min(1.0f, x));
            // The cast cuts towards zero, so 0.5 gives 4194303 (bytes FF FF 3F), and the range is
            // symmetric, from -8388607 to 8388607. The low three bytes of a negative v are its
            // 24-bit two's complement.
            const int32_t v = static_cast<int32_t>(x * 8388607.0f);
            p[3 * i] = static_cast<uint8_t>(v);
            p[3 * i + 1] = static_cast<uint8_t>(v >> 8);
            p[3 * i + 2] = static_cast<uint8_t>(v >> 16);
        }
        // The byte count is rounded down to whole samples: if only 10 bytes got out, 3 samples
        // count and the tenth byte is overwritten by the next write.
        written = std::fwrite(p, 1, count * 3, file_) / 3;
    }
    totalFrames_ += written;
    partFrames_ += written;
    if (written == count) return true;
    // The next samples go right behind the last whole one, wherever the cut left the file: a part of a sample left
    // there would shift everything written once the disk has room again, and the rest of the take would be noise.
    std::clearerr(file_);
    std::fseek(file_, static_cast<long>(headerBytes() + partFrames_ * bytesPerSample()), SEEK_SET);
    if (!shortWriteLogged_) {
        shortWriteLogged_ = true;
        platform::Log("nahravani: ZAPIS SELHAL (%s) - zapsano %zu z %zu vzorku, nejspis plny disk", partPath_.c_str(),
                      written, static_cast<size_t>(count));
    }
    return false;
}

bool WavWriter::writeSizes(uint32_t riffSize, uint32_t dataSize, uint32_t sampleCount) {
    // The remaining fields are still written after one fails, since "&& ok" stands behind each
    // call. For 1000 float samples the values are 4048 (RIFF), 1000 (fact) and 4000 (data).
    bool ok = WriteAt(file_, 4, riffSize);
    if (format_ == kFormatFloat) ok = WriteAt(file_, 44, sampleCount) && ok;
    ok = WriteAt(file_, format_ == kFormatFloat ? 52 : 40, dataSize) && ok;
    return ok;
}

bool WavWriter::updateHeader() {
    if (file_ == nullptr) return false;
    const uint64_t dataBytes = static_cast<uint64_t>(bytesPerSample()) * partFrames_;
    const uint32_t dataSize = static_cast<uint32_t>(std::min<uint64_t>(dataBytes, maxDataBytes_));
    const uint32_t samples = static_cast<uint32_t>(std::min<uint64_t>(partFrames_, 4294967295ull));
    bool ok = std::fflush(file_) == 0;
    ok = writeSizes(dataSize + static_cast<uint32_t>(headerBytes() - 8), dataSize, samples) && ok;
    // Back behind the last whole sample, where the next samples go.
    ok = std::fseek(file_, static_cast<long>(headerBytes() + dataBytes), SEEK_SET) == 0 && ok;
    ok = std::fflush(file_) == 0 && ok;
    if (!ok) std::clearerr(file_);
    return ok;
}

void WavWriter::closePart() {
    if (file_ == nullptr) return;
    const uint64_t dataBytes = static_cast<uint64_t>(bytesPerSample()) * partFrames_;
    // The split limit keeps every part's sizes within 32 bits, so the header declares exactly the data written.
    const uint32_t dataSize = static_cast<uint32_t>(std::min<uint64_t>(dataBytes, maxDataBytes_));
    const uint32_t riffSize = dataSize + static_cast<uint32_t>(headerBytes() - 8);
    const uint32_t samples = static_cast<uint32_t>(std::min<uint64_t>(partFrames_, 4294967295ull));
    bool ok = writeSizes(riffSize, dataSize, samples);
    // One second attempt, with the same values at the same fixed offsets, so fields that already
    // went out are simply written again.
    if (!ok) {
        std::clearerr(file_);
        ok = writeSizes(riffSize, dataSize, samples);
    }
    if (ok) ok = std::fflush(file_) == 0;
    if (!ok)
        platform::Log("nahravani: HLAVICKU SE NEPODARILO DOPSAT (%s) - soubor bude nejspis neprehratelny; delka dat "
                      "mela byt %llu B (hlavicka ma %d B, takze soubor mel mit o tolik vic)",
                      partPath_.c_str(), static_cast<unsigned long long>(dataBytes), headerBytes());
    std::fclose(file_);
    file_ = nullptr;
}

void WavWriter::close() {
    closePart();
    partIndex_ = 0;
}

bool RepairRecordingHeader(const std::string& path) {
    FILE* f = platform::OpenLongPathFile(path, "r+b");
    if (f == nullptr) return false;
    uint8_t h[56] = {};
    const size_t got = std::fread(h, 1, sizeof(h), f);
    bool ok = false;
    // 44 bytes is the whole PCM header, so a recording that ended before its first sample still
    // qualifies. The float layout needs all 56 and is checked separately below.
    if (got >= 44 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
        std::memcmp(h + 12, "fmt ", 4) == 0) {
        const bool isFloat = got >= 56 && std::memcmp(h + 36, "fact", 4) == 0 && std::memcmp(h + 48, "data", 4) == 0;
        const bool isPcm = std::memcmp(h + 36, "data", 4) == 0;
        // Besides finding the length, this seek is the positioning call that C requires between
        // reading and writing on one stream.
        if ((isFloat || isPcm) && std::fseek(f, 0, SEEK_END) == 0) {
            const long end = std::ftell(f);
            const long headerLen = isFloat ? 56 : 44;
            const uint64_t bps = isFloat ? 4 : 3;
            if (end >= headerLen) {
                // A cut sample at the end is left out of the sizes: a 1000-byte PCM file has 956
                // bytes behind the header, which makes 318 samples, a data size of 954 and a RIFF
                // size of 990.
                uint64_t samples = static_cast<uint64_t>(end - headerLen) / bps;
                samples = std::min<uint64_t>(samples, WavWriter::kMaxDataBytes / bps);
                const uint32_t data = static_cast<uint32_t>(samples * bps);
                ok = WriteAt(f, 4, data + static_cast<uint32_t>(headerLen - 8));
                if (isFloat) ok = WriteAt(f, 44, static_cast<uint32_t>(samples)) && ok;
                ok = WriteAt(f, isFloat ? 52 : 40, data) && ok;
            }
        }
    }
    // This stream is buffered, so a failed write may only show when closing flushes it.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

} // namespace audio
