#pragma once

// A tiny EBML writer for hand-built Matroska files, and a byte source over
// memory, for the cases ffmpeg does not produce (lacing kinds, unknown sizes,
// missing Cues, malformed sizes).

#include "io/byte_source.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testmedia {

using Bytes = std::string;

inline Bytes IdBytes(uint32_t id) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0 || shift == 0) out.push_back(static_cast<char>((id >> shift) & 0xFF));
    return out;
}

// An 8-byte size field; -1 writes the unknown size.
inline Bytes SizeBytes(int64_t size) {
    Bytes out(8, '\0');
    uint64_t value = size < 0 ? 0x00FFFFFFFFFFFFFFull : static_cast<uint64_t>(size);
    out[0] = 0x01;
    for (int i = 7; i >= 1; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

inline Bytes Element(uint32_t id, const Bytes& payload) {
    return IdBytes(id) + SizeBytes(static_cast<int64_t>(payload.size())) + payload;
}
inline Bytes UnknownSizeElement(uint32_t id, const Bytes& payload) {
    return IdBytes(id) + SizeBytes(-1) + payload;
}
inline Bytes UInt(uint32_t id, uint64_t value) {
    Bytes payload;
    for (int shift = 56; shift >= 0; shift -= 8)
        payload.push_back(static_cast<char>((value >> shift) & 0xFF));
    return Element(id, payload);
}
inline Bytes Float64(uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Bytes payload;
    for (int shift = 56; shift >= 0; shift -= 8)
        payload.push_back(static_cast<char>((bits >> shift) & 0xFF));
    return Element(id, payload);
}
inline Bytes Text(uint32_t id, const std::string& text) {
    return Element(id, text);
}

inline Bytes EbmlHeader() {
    return Element(0x1A45DFA3, Text(0x4282, "matroska"));
}

// A SimpleBlock (or Block body) for a track: varint track number, relative time, flags, data.
inline Bytes BlockBody(int track, int16_t relative, uint8_t flags, const Bytes& data) {
    Bytes out;
    out.push_back(static_cast<char>(0x80 | track));
    out.push_back(static_cast<char>((relative >> 8) & 0xFF));
    out.push_back(static_cast<char>(relative & 0xFF));
    out.push_back(static_cast<char>(flags));
    return out + data;
}

// An audio TrackEntry.
inline Bytes AudioTrack(int number, const std::string& codec, int channels, double rate, int bitDepth = 0,
                        const Bytes& extra = {}) {
    Bytes audioChildren = UInt(0x9F, static_cast<uint64_t>(channels)) + Float64(0xB5, rate);
    if (bitDepth) audioChildren += UInt(0x6264, static_cast<uint64_t>(bitDepth));
    return Element(0xAE, UInt(0xD7, static_cast<uint64_t>(number)) + UInt(0x83, 2) + Text(0x86, codec) +
                             Element(0xE1, audioChildren) + extra);
}

// A byte source over a string, for the element primitives and malformed inputs.
class MemorySource : public io::ByteSource {
public:
    explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
    uint64_t read(uint64_t position, void* destination, uint64_t length) override {
        if (position >= bytes_.size()) return 0;
        const uint64_t n = std::min<uint64_t>(length, bytes_.size() - position);
        std::memcpy(destination, bytes_.data() + position, n);
        return n;
    }
    uint64_t size() override { return bytes_.size(); }
    bool failed() override { return false; }
    std::string lastError() override { return {}; }
    void stop() override {}
    std::string describe() override { return "memory"; }

private:
    Bytes bytes_;
};

} // namespace testmedia
