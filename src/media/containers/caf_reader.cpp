/*
 * Turns the linear PCM of a CAF file into interleaved float frames. open first closes the previous
 * file, then parseHeader walks the chunks up to the audio data, leaving the sample layout,
 * dataStart and frameCount for the later calls. readFrames continues from the stream's current
 * position and moves cursor along, while seekFrames sets both; the two share one lock, which open
 * and close do not take.
 */
#include "media/containers/caf_reader.h"

#include "audio/core/vfs.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "media/containers/reader_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace audio {
namespace {

// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would be
// shifted into the sign bit.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) {
    return (uint64_t(Be32(p)) << 32) | Be32(p + 4);
}

bool ReadExact(io::ByteStream& file, void* to, size_t n) {
    return file.read(to, n) == n;
}

// A count of zero or less succeeds without moving. The limit is tested before the addition, so a
// huge chunk size fails instead of overflowing the position.
bool SkipBytes(io::ByteStream& file, int64_t n) {
    return n <= 0 || (file.position <= INT64_MAX - n && file.seek(file.position + n));
}

constexpr const core::DataSourceVtable& kCafTable =
    PlainReaderCallbacks<CafReader, &CafReader::frameCount, false>::kTable;

} // namespace

bool IsCafFile(const std::string& path) {
    return MatchesFormat(path, {".caf"});
}

CafReader::~CafReader() {
    close();
}

void CafReader::close() {
    // close also runs on a reader that never got as far as DataSourceInit, so the vtable tells
    // whether there is anything to uninitialise.
    if (base.vtable) core::DataSourceUninit(&base);
    file.reset();
    channels = sampleRate = bits = bytesPerFrame = 0;
    isFloat = littleEndian = false;
    dataStart = 0;
    frameCount = cursor = 0;
    cutNoted = false;
    readBuffer.clear();
}

bool CafReader::open(const std::string& path) {
    close();
    file = io::OpenByteStream(path, nullptr);
    // Each step needs the one before it: the seek uses the dataStart that parseHeader found.
    if (!file || !parseHeader() || !file->seek(dataStart) ||
        core::DataSourceInit(&base, &kCafTable) != core::Result::Success) {
        close();
        return false;
    }
    cursor = 0;
    return true;
}

bool CafReader::parseHeader() {
    uint8_t head[12];
    if (!ReadExact(*file, head, 8) || std::memcmp(head, "caff", 4) != 0 || head[4] != 0 || head[5] != 1) return false;
    bool haveDesc = false;
    for (;;) {
        // Each chunk starts with a four-byte type and a signed 64-bit size. Running out of chunks
        // before the audio data ends the loop as a failure.
        if (!ReadExact(*file, head, 12)) return false;
        const uint64_t rawSize = Be64(head + 4);
        // A negative size means the length is unknown, which is accepted for the data chunk alone.
        const bool topBit = (rawSize >> 63) != 0;
        const int64_t size = static_cast<int64_t>(rawSize);
        if (std::memcmp(head, "desc", 4) == 0) {
            if (topBit || size < 32) return false;
            uint8_t d[32];
            if (!ReadExact(*file, d, 32)) return false;
            double rate;
            // The rate is a big-endian double: its bit pattern is built as an integer first, so
            // the host's byte order does not matter.
            const uint64_t rateBits = Be64(d);
            std::memcpy(&rate, &rateBits, 8);
            const uint32_t flags = Be32(d + 12), bytesPerPacket = Be32(d + 16), framesPerPacket = Be32(d + 20);
            const uint32_t chans = Be32(d + 24), bitsPer = Be32(d + 28);
            const bool flt = (flags & 1) != 0;
            // Written as !(rate > 0), the test refuses NaN too; the upper limit keeps the rounded
            // rate within 32 bits.
            if (std::memcmp(d + 8, "lpcm", 4) != 0 || framesPerPacket != 1 || bytesPerPacket == 0 || chans == 0 ||
                !(rate > 0) || rate > 4.0e9)
                return false;
            if (bitsPer != 8 && bitsPer != 16 && bitsPer != 24 && bitsPer != 32 && bitsPer != 64) return false;
            if (flt && bitsPer != 32 && bitsPer != 64) return false;
            // Samples must be packed without padding: stereo 24-bit needs 2 * 3 = 6 bytes, so 8 is
            // refused. The 64-bit product cannot wrap.
            if (static_cast<uint64_t>(bytesPerPacket) != static_cast<uint64_t>(chans) * (bitsPer / 8)) return false;
            channels = chans;
            sampleRate = static_cast<uint32_t>(rate + 0.5);
            bits = bitsPer;
            bytesPerFrame = bytesPerPacket;
            isFloat = flt;
            littleEndian = (flags & 2) != 0;
            haveDesc = true;
            if (!SkipBytes(*file, size - 32)) return false;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveDesc) return false;
            // A four-byte edit count precedes the samples and is included in the chunk size, hence
            // size - 4 below.
            uint8_t edit[4];
            if (!ReadExact(*file, edit, 4)) return false;
            dataStart = file->position;
            int64_t bytes;
            if (topBit) {
                // The data runs to the end of the file.
                if (file->size() < 0) return false;
                bytes = file->size() - dataStart;
            } else {
                bytes = size - 4;
            }
            // A trailing partial frame is dropped: 1003 bytes of 4-byte frames give 250. The
            // description seen earlier guarantees a divisor above zero.
            frameCount = bytes > 0 ? static_cast<uint64_t>(bytes) / bytesPerFrame : 0;
            return frameCount != 0;
        } else {
            if (topBit || !SkipBytes(*file, size)) return false;
        }
    }
}

core::Result CafReader::readFrames(float* out, uint64_t wanted, uint64_t* framesRead) {
    std::lock_guard<std::mutex> guard(lock);
    // Cleared first, so every early return reports zero frames.
    if (framesRead) *framesRead = 0;
    if (!file || channels == 0) return core::Result::InvalidOperation;
    const uint64_t left = cursor < frameCount ? frameCount - cursor : 0;
    const uint64_t n = std::min(wanted, left);
    if (n == 0) return core::Result::AtEnd;
    const size_t bytes = static_cast<size_t>(n) * bytesPerFrame;
    if (readBuffer.size() < bytes) readBuffer.resize(bytes);
    const size_t got = file->read(readBuffer.data(), bytes);
    const uint64_t frames = got / bytesPerFrame;
    // A source that gave up (a network failure) ends the data with an error, not as the end of the file.
    if (frames == 0 && file->source->failed()) {
        core::NoteReadFailure(file->source->lastError());
        return core::Result::IoError;
    }
    const size_t width = bits / 8;
    const size_t count = static_cast<size_t>(frames) * channels;
    // With a null out nothing is converted, yet the bytes are consumed and cursor advances.
    for (size_t i = 0; i < count && out; ++i) {
        const uint8_t* p = readBuffer.data() + i * width;
        uint64_t v = 0;
        // Puts the least significant byte lowest in v: big-endian 12 34 becomes 0x1234.
        for (size_t b = 0; b < width; ++b)
            v |= static_cast<uint64_t>(littleEndian ? p[b] : p[width - 1 - b]) << (8 * b);
        float value = 0.0f;
        if (isFloat && width == 4) {
            const uint32_t w = static_cast<uint32_t>(v);
            std::memcpy(&value, &w, 4);
        } else if (isFloat) {
            double d;
            std::memcpy(&d, &v, 8);
            value = static_cast<float>(d);
        } else if (width == 1) {
            value = static_cast<float>(static_cast<int8_t>(v)) * (1.0f / 128.0f);
        } else if (width == 2) {
            value = static_cast<float>(static_cast<int16_t>(v)) * (1.0f / 32768.0f);
        } else if (width == 3) {
            // Shifting up and back down extends the sign: 0xFFFFFF becomes 0xFFFFFF00, then -1.
            const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8;
            value = static_cast<float>(s) * (1.0f / 8388608.0f);
        } else if (width == 4) {
            value = static_cast<float>(static_cast<int32_t>(v)) * (1.0f / 2147483648.0f);
        }
        out[i] = value;
    }
    // Float samples can hold anything: damage beyond what a file holds on purpose is muted like a damaged frame.
    if (isFloat && out != nullptr) core::GuardFloatPcm(floatGuard, out, static_cast<size_t>(frames), channels);
    cursor += frames;
    if (framesRead) *framesRead = frames;
    if (frames < n && !cutNoted && !file->source->failed()) {
        // The data chunk says more follows than the file holds: it was cut short.
        cutNoted = true;
        core::NoteCutShort("CAF", cursor, frameCount, sampleRate);
    }
    return frames == 0 ? core::Result::AtEnd : core::Result::Success;
}

core::Result CafReader::seekFrames(uint64_t frame) {
    std::lock_guard<std::mutex> guard(lock);
    if (!file || bytesPerFrame == 0) return core::Result::InvalidOperation;
    // A target past the end is clamped, so the next read returns AtEnd. It also bounds the byte
    // offset below by the data size.
    frame = std::min(frame, frameCount);
    if (!file->seek(dataStart + static_cast<int64_t>(frame * bytesPerFrame))) return core::Result::Error;
    // Set only after the stream has moved, so a failed seek leaves cursor as it was.
    cursor = frame;
    floatGuard.reset();
    return core::Result::Success;
}

} // namespace audio
