#include "audio/core/mpeg_audio_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio::core {

bool ParseMpegAudioHeader(const uint8_t* b, MpegAudioHeader* out) {
    if (b == nullptr || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    // kbit/s; [table][layer-1][index], table 0 = MPEG-1, 1 = MPEG-2/2.5.
    static constexpr uint32_t kBitRates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const int version = (b[1] >> 3) & 3;   // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    const int layerBits = (b[1] >> 1) & 3; // 3 = Layer I, 2 = II, 1 = III
    const int rateIndex = b[2] >> 4;
    const int rateCode = (b[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || rateCode == 3) return false;
    uint32_t sampleRate = kRates[rateCode];
    if (version == 2) sampleRate /= 2;
    if (version == 0) sampleRate /= 4;
    const int layerIndex = 3 - layerBits; // 0 = I, 1 = II, 2 = III
    const uint32_t bitRate = kBitRates[version == 3 ? 0 : 1][layerIndex][rateIndex];
    const uint32_t padding = (b[2] >> 1) & 1;
    uint32_t length = 0;
    if (layerIndex == 0)
        length = (bitRate * 12000 / sampleRate + padding) * 4;
    else if (layerIndex == 1 || version == 3)
        length = bitRate * 144 * 1000 / sampleRate + padding;
    else
        length = bitRate * 72 * 1000 / sampleRate + padding;
    if (out != nullptr) {
        out->version = version;
        out->layer = layerIndex + 1;
        out->sampleRate = sampleRate;
        out->channels = (b[3] >> 6) == 3 ? 1 : 2;
        out->frameBytes = length;
        out->bitRateKbps = bitRate;
    }
    return true;
}

bool MpegAudioHeadersAgree(const MpegAudioHeader& a, const MpegAudioHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

namespace {

// Whether kMpegAudioFramesToAgree frames that agree with the one at data[0] follow one another from there, all of
// them within data[0..size).
bool StartsRunOfFrames(const uint8_t* data, size_t size, const MpegAudioHeader& first) {
    size_t at = 0;
    for (int i = 0; i < kMpegAudioFramesToAgree; ++i) {
        MpegAudioHeader h;
        if (at + 4 > size || !ParseMpegAudioHeader(data + at, &h) || h.frameBytes < 4 ||
            !MpegAudioHeadersAgree(h, first))
            return false;
        at += h.frameBytes;
        if (at > size) return false;
    }
    return true;
}

} // namespace

MpegFrameSearch FindChainedMpegAudioFrame(const uint8_t* data, size_t size, const MpegAudioHeader* stream,
                                          size_t* start, MpegAudioHeader* header) {
    if (data == nullptr) return MpegFrameSearch::None;
    for (size_t at = 0; at + 4 <= size; ++at) {
        MpegAudioHeader h;
        if (data[at] != 0xFF || !ParseMpegAudioHeader(data + at, &h) || h.frameBytes < 4) continue;
        // A stream may change its layout (a station between two programmes): a run of frames that agree among
        // themselves is taken as the new one.
        if (stream != nullptr && !MpegAudioHeadersAgree(h, *stream)) {
            if (!StartsRunOfFrames(data + at, size - at, h)) continue;
            *start = at;
            *header = h;
            return MpegFrameSearch::Found;
        }
        const size_t end = at + h.frameBytes;
        *start = at;
        *header = h;
        if (end > size) return MpegFrameSearch::NeedMore;
        if (end == size) return MpegFrameSearch::Found;
        if (end + 4 > size) {
            // Only part of the next header is here: the bytes there must be those of an agreeing header so far (sync,
            // version and layer, then the rate), or the frame is cut short by junk.
            bool agrees = data[end] == 0xFF;
            if (agrees && end + 1 < size) agrees = (data[end + 1] & 0xFE) == (data[at + 1] & 0xFE);
            if (agrees && end + 2 < size) agrees = (data[end + 2] & 0x0C) == (data[at + 2] & 0x0C);
            if (agrees) return MpegFrameSearch::NeedMore;
            continue;
        }
        MpegAudioHeader next;
        if (ParseMpegAudioHeader(data + end, &next) && MpegAudioHeadersAgree(h, next)) return MpegFrameSearch::Found;
    }
    return MpegFrameSearch::None;
}

uint32_t MpegAudioFrameLength(const uint8_t* header) {
    if (header == nullptr) return 0;
    // Only the first three bytes decide the length; the fourth (channel mode) is not read.
    const uint8_t b[4] = {header[0], header[1], header[2], 0};
    MpegAudioHeader h;
    return ParseMpegAudioHeader(b, &h) ? h.frameBytes : 0;
}

uint32_t MpegLayer3ReservoirBytes(const uint8_t* data, size_t size) {
    MpegAudioHeader h;
    if (data == nullptr || size < 4 || !ParseMpegAudioHeader(data, &h) || h.layer != 3) return 0;
    // The side information follows the header and its checksum, when there is one; it opens with main_data_begin,
    // 9 bits in MPEG-1 and 8 in MPEG-2 and 2.5.
    const size_t at = (data[1] & 1) != 0 ? 4 : 6;
    if (size < at + 2) return 0;
    const uint32_t first = data[at], second = data[at + 1];
    return h.version == 3 ? (first << 1) | (second >> 7) : first;
}

namespace {

// A Layer III frame's side information: where it lies and how its fields are laid out.
struct Layer3Side {
    MpegAudioHeader h;
    bool mono = false;
    bool mpeg1 = false;
    size_t at = 0;        // after the header and its CRC
    size_t sideBytes = 0; // the side information's length
    const uint8_t* side = nullptr;
    // `count` bits from bit `from` of the side information, first bit highest.
    uint32_t bits(size_t from, int count) const {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++from)
            v = (v << 1) | ((side[from / 8] >> (7 - from % 8)) & 1);
        return v;
    }
    // Bit of the first granule's fields: after main_data_begin, the private bits and (MPEG-1) the scale factor
    // selection.
    size_t firstGranule() const { return mpeg1 ? (mono ? 9 + 5 + 4 : 9 + 3 + 8) : (mono ? 8 + 1 : 8 + 2); }
};

// False for anything but a Layer III frame whose side information the data holds.
bool ReadLayer3Side(const uint8_t* data, size_t size, Layer3Side* s) {
    if (data == nullptr || size < 4 || !ParseMpegAudioHeader(data, &s->h) || s->h.layer != 3) return false;
    s->mono = s->h.channels == 1;
    s->mpeg1 = s->h.version == 3;
    s->at = (data[1] & 1) != 0 ? 4 : 6;
    s->sideBytes = s->mpeg1 ? (s->mono ? 17 : 32) : (s->mono ? 9 : 17);
    if (size < s->at + s->sideBytes) return false;
    s->side = data + s->at;
    return true;
}

} // namespace

int32_t MpegLayer3ReservoirLeft(const uint8_t* data, size_t size) {
    Layer3Side s;
    if (!ReadLayer3Side(data, size, &s) || s.h.frameBytes < s.at + s.sideBytes) return -1;
    // main_data_begin, then per granule and channel the granule's bits (part2_3_length) first among its fields.
    const uint32_t begin = s.bits(0, s.mpeg1 ? 9 : 8);
    size_t pos = s.firstGranule();
    const int granules = s.mpeg1 ? 2 : 1;
    const size_t fieldBits = s.mpeg1 ? 59 : 63;
    uint32_t used = 0;
    for (int g = 0; g < granules; ++g)
        for (int c = 0; c < s.h.channels; ++c, pos += fieldBits)
            used += s.bits(pos, 12);
    const int32_t room = static_cast<int32_t>(s.h.frameBytes - s.at - s.sideBytes);
    return static_cast<int32_t>(begin) + room - static_cast<int32_t>((used + 7) / 8);
}

bool MpegLayer3SideInfoHolds(const uint8_t* data, size_t size) {
    Layer3Side s;
    if (!ReadLayer3Side(data, size, &s)) return true;
    if (MpegLayer3ReservoirLeft(data, size) < 0) return false;
    const MpegAudioHeader& h = s.h;
    const bool mono = s.mono;
    const bool mpeg1 = s.mpeg1;
    const auto bits = [&s](size_t from, int count) { return s.bits(from, count); };
    // Bits of scale factors per scalefac_compress (MPEG-1): slen1 for the lower bands, slen2 for the upper ones.
    static const uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
    static const uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
    const size_t scfsiAt = mono ? 9 + 5 : 9 + 3; // MPEG-1: four bits per channel
    size_t pos = s.firstGranule();
    const int granules = mpeg1 ? 2 : 1;
    for (int g = 0; g < granules; ++g) {
        for (int c = 0; c < h.channels; ++c) {
            size_t p = pos;
            const uint32_t part23 = bits(p, 12);
            const uint32_t bigValues = bits(p + 12, 9);
            p += 12 + 9 + 8; // part2_3_length, big_values, global_gain
            const uint32_t compress = bits(p, mpeg1 ? 4 : 9);
            p += mpeg1 ? 4 : 9;
            const bool switching = bits(p, 1) != 0;
            p += 1;
            uint32_t blockType = 0;
            bool mixed = false;
            int tables = 3;
            if (switching) {
                blockType = bits(p, 2);
                mixed = bits(p + 2, 1) != 0;
                p += 3;
                tables = 2;
            }
            if (bigValues > 288 || (switching && blockType == 0)) return false;
            bool everyPairCoded = true; // no region of the big values uses table 0 (which codes a pair in no bits)
            for (int t = 0; t < tables; ++t) {
                const uint32_t table = bits(p + 5 * static_cast<size_t>(t), 5);
                if (table == 4 || table == 14) return false;
                if (table == 0) everyPairCoded = false;
            }
            uint32_t part2 = 0;
            if (mpeg1) {
                const uint32_t slen1 = kSlen1[compress], slen2 = kSlen2[compress];
                if (blockType == 2) {
                    part2 = (mixed ? 17 : 18) * slen1 + 18 * slen2;
                } else {
                    // The second granule takes the groups of bands its scfsi bits name from the first.
                    const uint32_t scfsi = g == 1 ? bits(scfsiAt + 4 * static_cast<size_t>(c), 4) : 0;
                    const uint32_t groupBands[4] = {6, 5, 5, 5};
                    for (int k = 0; k < 4; ++k)
                        if ((scfsi & (8u >> k)) == 0) part2 += groupBands[k] * (k < 2 ? slen1 : slen2);
                }
                if (part23 < part2) return false;
            }
            // Every pair of big values coded by a table takes a bit at least: a granule whose bits after its scale
            // factors cannot hold its pairs overruns into the next granule's data.
            if (everyPairCoded && part23 < part2 + bigValues) return false;
            pos += mpeg1 ? 59 : 63;
        }
    }
    return true;
}

void MpegStreamPace::note(uint32_t kbps, uint32_t frameBytes) {
    if (steadyKbps == 0)
        steadyKbps = static_cast<int>(kbps);
    else if (steadyKbps != static_cast<int>(kbps))
        steadyKbps = -1;
    ++frames;
    bytes += frameBytes;
}

namespace {

// Whether the Layer III frame `next` takes up the reservoir just where `frame` left it (both the frames' first bytes).
bool TakesUpReservoir(const uint8_t* frame, size_t frameSize, const uint8_t* next, size_t nextSize) {
    MpegAudioHeader a, b;
    if (frame == nullptr || next == nullptr || frameSize < 4 || nextSize < 4 || !ParseMpegAudioHeader(frame, &a) ||
        !ParseMpegAudioHeader(next, &b) || a.layer != 3 || !MpegAudioHeadersAgree(a, b))
        return false;
    const int32_t left = MpegLayer3ReservoirLeft(frame, frameSize);
    return left >= 0 && MpegLayer3ReservoirLeft(next, nextSize) >= 0 &&
           MpegLayer3ReservoirBytes(next, nextSize) == static_cast<uint32_t>(left);
}

} // namespace

uint64_t MpegFramesLostInGap(const MpegStreamPace& pace, const uint8_t* gap, uint64_t gapBytes, const uint8_t* before,
                             size_t beforeSize, const uint8_t* after, size_t afterSize) {
    MpegAudioHeader h;
    if (gapBytes == 0 || after == nullptr || afterSize < 4 || !ParseMpegAudioHeader(after, &h)) return 0;
    // A stretch that opens with the frame that followed the one before it (its start whole, the rest cut off by junk)
    // lost that frame, and the frames up to the one after the stretch unless that one followed it.
    const size_t opening = gap == nullptr ? 0 : static_cast<size_t>(std::min<uint64_t>(gapBytes, kMpegFrameHeadBytes));
    if (opening == kMpegFrameHeadBytes && TakesUpReservoir(before, beforeSize, gap, opening)) {
        if (TakesUpReservoir(gap, opening, after, afterSize)) return 1;
    } else if (TakesUpReservoir(before, beforeSize, after, afterSize)) {
        return 0;
    }
    const double stretch = static_cast<double>(gapBytes);
    if (pace.steadyKbps > 0) {
        // Bytes a frame of this bit rate takes on average (the padding slot makes single frames a slot longer).
        const double frameBytes = pace.steadyKbps * 1000.0 * MpegAudioFrameSamples(h) / 8.0 / h.sampleRate;
        const double slot = h.layer == 1 ? 4.0 : 1.0;
        const double whole = std::round(stretch / frameBytes);
        return whole >= 1 && std::abs(stretch - whole * frameBytes) <= slot + 1.0 ? static_cast<uint64_t>(whole) : 0;
    }
    if (pace.frames == 0 || pace.bytes == 0) return 0;
    return static_cast<uint64_t>(
        std::llround(stretch * static_cast<double>(pace.frames) / static_cast<double>(pace.bytes)));
}

bool MpegAudioFrameCrcMatches(const uint8_t* data, size_t size) {
    MpegAudioHeader h;
    if (data == nullptr || size < 6 || !ParseMpegAudioHeader(data, &h)) return true;
    if ((data[1] & 1) != 0) return true; // protection bit set: no CRC
    const bool mono = (data[3] >> 6) == 3;
    // Bits after the header and the checksum that the checksum covers.
    size_t protectedBits = 0;
    if (h.layer == 3) {
        protectedBits = 8 * (h.version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    } else if (h.layer == 1) {
        // Four bits of allocation per sub-band and channel; joint stereo shares them above its bound.
        const size_t bound = (data[3] >> 6) == 1 ? 4 * (((data[3] >> 4) & 3) + 1) : 32;
        protectedBits = mono ? 32 * 4 : bound * 2 * 4 + (32 - bound) * 4;
    } else {
        return true;
    }
    if (6 + (protectedBits + 7) / 8 > size) return false;
    uint32_t crc = 0xFFFF;
    auto feed = [&crc](uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            const uint32_t in = (value >> i) & 1;
            const uint32_t top = (crc >> 15) & 1;
            crc = (crc << 1) & 0xFFFF;
            if ((top ^ in) != 0) crc ^= 0x8005;
        }
    };
    feed(data[2], 8);
    feed(data[3], 8);
    for (size_t bit = 0; bit < protectedBits; bit += 8) {
        const int n = static_cast<int>(std::min<size_t>(8, protectedBits - bit));
        feed(static_cast<uint32_t>(data[6 + bit / 8]) >> (8 - n), n);
    }
    return crc == ((static_cast<uint32_t>(data[4]) << 8) | data[5]);
}

uint64_t Id3v2TagsSize(const uint8_t* data, size_t size) {
    uint64_t at = 0;
    // Files may carry more than one tag one after the other.
    while (at + 10 <= size && std::memcmp(data + at, "ID3", 3) == 0) {
        const uint8_t* t = data + at;
        if ((t[6] | t[7] | t[8] | t[9]) & 0x80) break; // not a syncsafe size: no tag
        const uint64_t body = (uint64_t(t[6]) << 21) | (uint64_t(t[7]) << 14) | (uint64_t(t[8]) << 7) | t[9];
        at += 10 + body + ((t[5] & 0x10) ? 10 : 0);
    }
    return at;
}

namespace {

bool SameStream(const MpegAudioHeader& a, const MpegAudioHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

bool IsTrailerTag(const uint8_t* p, size_t left) {
    return (left >= 3 && std::memcmp(p, "TAG", 3) == 0) || (left >= 8 && std::memcmp(p, "APETAGEX", 8) == 0);
}

} // namespace

bool LooksLikeMpegAudio(const uint8_t* data, size_t size, bool wholeFile) {
    if (data == nullptr) return false;
    const uint64_t tags = Id3v2TagsSize(data, size);
    if (tags >= size) return false;
    const size_t start = static_cast<size_t>(tags);
    const size_t searchEnd = start + 4096 < size ? start + 4096 : size;
    for (size_t first = start; first + 4 <= searchEnd; ++first) {
        MpegAudioHeader head;
        if (!ParseMpegAudioHeader(data + first, &head)) continue;
        int run = 1;
        size_t at = first + head.frameBytes;
        for (;;) {
            if (run >= kMpegAudioFramesToAgree) return true;
            MpegAudioHeader next;
            if (at + 4 > size) {
                // The bytes end here: a short file whose frames fill it exactly still counts.
                if (wholeFile && at == size && run >= 2) return true;
                break;
            }
            if (!ParseMpegAudioHeader(data + at, &next) || !SameStream(head, next)) {
                if (wholeFile && run >= 2 && IsTrailerTag(data + at, size - at) && size - at <= 128 + 32 * 1024)
                    return true;
                break;
            }
            ++run;
            at += next.frameBytes;
        }
    }
    return false;
}

} // namespace audio::core
