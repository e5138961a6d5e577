/*
 * Walks the nested boxes of an MP4 or QuickTime header held in memory and expands a track's sample
 * tables into arrays with one value per sample. WalkBoxes checks each box size against the bytes
 * left, and the box finders and iterators are visitors on top of it. Sample sizes and chunk
 * offsets are read first; PlaceMp4Samples then joins them through the sample-to-chunk table, and
 * Mp4DecodeTimes supplies the time of each sample. No state is kept between calls.
 */
#include "media/containers/mp4_boxes.h"

#include <algorithm>
#include <cstring>

namespace audio {
namespace {

// Walks sibling boxes; the visitor returns true to stop.
template <class Visit> void WalkBoxes(Mp4Span span, Visit visit) {
    if (!span.data) return;
    size_t p = 0;
    const size_t length = span.size;
    // Testing p against the length first keeps the unsigned subtraction from wrapping.
    while (p <= length && length - p >= 8) {
        const size_t remaining = length - p;
        uint64_t size = Mp4Be32(span.data + p);
        size_t header = 8;
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the
        // header 16 bytes. A size of 0 means that the box runs to the end of the span. Sizes count
        // the header, so anything smaller than it ends the walk, which also ensures that p moves
        // forward.
        if (size == 1) {
            if (remaining < 16) return;
            size = Mp4Be64(span.data + p + 8);
            header = 16;
            if (size < 16 || size > remaining) return;
        } else {
            if (size == 0) size = remaining;
            if (size < 8 || size > remaining) return;
        }
        const Mp4Span payload{span.data + p + header, static_cast<size_t>(size) - header};
        if (visit(span.data + p + 4, payload)) return;
        p += static_cast<size_t>(size);
    }
}

} // namespace

Mp4Span FindMp4Box(Mp4Span siblings, const char type[4]) {
    Mp4Span found;
    WalkBoxes(siblings, [&](const uint8_t* t, Mp4Span payload) {
        // A type that contains a zero byte never matches, even when the caller asks for those same
        // bytes.
        if (std::memcmp(t, type, 4) != 0 || std::memchr(t, 0, 4) != nullptr) return false;
        found = payload;
        return true;
    });
    return found;
}

Mp4Span FindMp4BoxPath(Mp4Span span, const char* const* types, size_t count, char* type) {
    if (type != nullptr) std::memset(type, 0, 4);
    for (size_t i = 0; i < count; ++i) {
        span = FindMp4Box(span, types[i]);
        // The pointer, not the size, tells a miss: a box found with no payload has size 0 but a
        // valid pointer.
        if (span.data == nullptr) return Mp4Span{};
    }
    if (type != nullptr && count > 0) std::memcpy(type, types[count - 1], 4); // the found box carries these bytes
    return span;
}

void ForEachMp4Trak(Mp4Span moov, const std::function<void(Mp4Span)>& handler) {
    WalkBoxes(moov, [&](const uint8_t* t, Mp4Span payload) {
        if (std::memcmp(t, "trak", 4) == 0) handler(payload);
        return false;
    });
}

void ForEachMp4Box(Mp4Span siblings, const std::function<void(const uint8_t* type, Mp4Span payload)>& handler) {
    WalkBoxes(siblings, [&](const uint8_t* t, Mp4Span payload) {
        handler(t, payload);
        return false;
    });
}

// A non-empty co64 wins over stco. Entries start 8 bytes in, after version, flags and count.
bool ReadMp4ChunkOffsets(Mp4Span stco, Mp4Span co64, uint32_t maxCount, std::vector<int64_t>& offsets) {
    offsets.clear();
    const bool wide = !co64.empty();
    const Mp4Span s = wide ? co64 : stco;
    if (s.empty() || s.size < 8) return false;
    const uint32_t count = Mp4Be32(s.data + 4);
    const size_t entry = wide ? 8 : 4;
    // Dividing the available bytes avoids an overflow that multiplying the count could cause. A
    // 20-byte stco holds (20 - 8) / 4 = 3 entries, so a count of 4 is refused.
    if (count == 0 || count > maxCount || (s.size - 8) / entry < count) return false;
    offsets.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = s.data + 8 + static_cast<size_t>(i) * entry;
        offsets[i] = wide ? static_cast<int64_t>(Mp4Be64(p)) : static_cast<int64_t>(Mp4Be32(p));
    }
    return true;
}

// Expands runs of (count, delta): (2, 1024), (1, 512) gives times 0, 1024, 2048 and durations
// 1024, 1024, 512. Both vectors always get n elements, with zeros past the coverage, and a table
// claiming more entries than it holds covers none.
uint32_t ReadMp4SampleTimes(Mp4Span stts, uint32_t n, std::vector<int64_t>& times, std::vector<uint32_t>& durations) {
    times.assign(n, 0);
    durations.assign(n, 0);
    if (stts.empty() || stts.size < 8) return 0;
    const uint32_t entries = Mp4Be32(stts.data + 4);
    if ((stts.size - 8) / 8 < entries) return 0;
    int64_t t = 0;
    uint32_t k = 0;
    for (uint32_t e = 0; e < entries && k < n; ++e) {
        const uint32_t count = Mp4Be32(stts.data + 8 + static_cast<size_t>(e) * 8);
        const uint32_t delta = Mp4Be32(stts.data + 12 + static_cast<size_t>(e) * 8);
        for (uint32_t i = 0; i < count && k < n; ++i) {
            times[k] = t;
            durations[k] = delta;
            ++k;
            t += delta;
        }
    }
    return k;
}

bool ReadMp4SampleSizes(Mp4Span stsz, Mp4Span stz2, uint32_t maxCount, std::vector<uint32_t>& sizes) {
    sizes.clear();
    if (!stsz.empty()) {
        if (stsz.size < 12) return false;
        const uint32_t fixed = Mp4Be32(stsz.data + 4), count = Mp4Be32(stsz.data + 8);
        if (count == 0 || count > maxCount) return false;
        // A non-zero common size applies to all samples and no size list follows, so only the
        // caller's maximum limits the allocation here.
        if (fixed != 0) {
            sizes.assign(count, fixed);
            return true;
        }
        if ((stsz.size - 12) / 4 < count) return false;
        sizes.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            sizes[i] = Mp4Be32(stsz.data + 12 + static_cast<size_t>(i) * 4);
        return true;
    }
    if (stz2.empty() || stz2.size < 12) return false;
    // The compact table stores the width of its entries in bits in this byte; 4, 8 and 16 are
    // accepted.
    const uint32_t field = stz2.data[7], count = Mp4Be32(stz2.data + 8);
    if (count == 0 || count > maxCount) return false;
    const size_t have = stz2.size - 12;
    const uint8_t* t = stz2.data + 12;
    if (field == 16) {
        if (have / 2 < count) return false;
        sizes.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            sizes[i] = Mp4Be16(t + static_cast<size_t>(i) * 2);
    } else if (field == 8) {
        if (have < count) return false;
        sizes.assign(t, t + count);
    } else if (field == 4) {
        // Two samples share a byte, rounded up: 5 samples need 3 bytes. The even sample sits in
        // the high half, so 0x5A gives sizes 5 and 10.
        if (have < (static_cast<size_t>(count) + 1) / 2) return false;
        sizes.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            sizes[i] = (i & 1) ? (t[i / 2] & 0x0F) : (t[i / 2] >> 4);
    } else {
        return false;
    }
    return true;
}

// Each letter takes five bits, with 1 standing for 'a': 0x15C7 splits into 5, 14, 7 and gives
// "eng". One value outside 1 to 26 makes the whole result empty.
std::string DecodeMp4Language(uint16_t packed) {
    std::string out;
    for (int shift = 10; shift >= 0; shift -= 5) {
        const int v = (packed >> shift) & 0x1F;
        if (v < 1 || v > 26) return {};
        out.push_back(static_cast<char>(0x60 + v));
    }
    return out;
}

// Each stsc entry gives a first chunk and the samples per chunk from there on. With chunks at 100
// and 500, one entry (1, 2) and sizes 10, 20, 30, the offsets are 100, 110 and 500.
bool PlaceMp4Samples(Mp4Span stsc, const std::vector<int64_t>& chunks, const std::vector<uint32_t>& sizes,
                     int64_t fileSize, bool zeroSizeAllowed, std::vector<int64_t>& offsets) {
    offsets.clear();
    if (stsc.size < 8) return false;
    const uint32_t entries = Mp4Be32(stsc.data + 4);
    if (entries == 0 || (stsc.size - 8) / 12 < entries) return false;
    const size_t n = sizes.size();
    const uint64_t chunkCount = chunks.size();
    offsets.reserve(n);
    size_t s = 0;
    for (uint32_t j = 0; j < entries && s < n; ++j) {
        const uint8_t* e = stsc.data + 8 + static_cast<size_t>(j) * 12;
        const uint64_t first = Mp4Be32(e), per = Mp4Be32(e + 4);
        // Chunk numbers count from 1, hence the c - 1 below.
        if (first == 0 || per == 0 || per > n) return false;
        uint64_t last = chunkCount;
        if (j + 1 < entries) {
            const uint64_t next = Mp4Be32(e + 12);
            if (next <= first) return false;
            // A run ends just before the next entry's first chunk; the last run goes on to the
            // final chunk.
            last = std::min<uint64_t>(next - 1, chunkCount);
        }
        for (uint64_t c = first; c <= last && s < n; ++c) {
            int64_t position = chunks[static_cast<size_t>(c - 1)];
            for (uint64_t k = 0; k < per && s < n; ++k) {
                const uint32_t size = sizes[s];
                // The position is compared with the file size before the subtraction, so the
                // difference cast to unsigned cannot be negative.
                if (position < 0 || position > fileSize || static_cast<uint64_t>(fileSize - position) < size)
                    return false;
                if (size == 0 && !zeroSizeAllowed) return false;
                offsets.push_back(position);
                position += size;
                ++s;
            }
        }
    }
    // Chunks may run out before the sizes do, and that still succeeds. Callers must take the
    // number of placed samples from offsets, not from sizes.
    return true;
}

void Mp4DecodeTimes(Mp4Span stts, uint32_t count, std::vector<int64_t>& times, std::vector<uint32_t>& durations) {
    const uint32_t k = ReadMp4SampleTimes(stts, count, times, durations);
    if (k == 0 || k >= count) return;
    // With times 0, 1024, 2048 the step is 2048 / 2 = 1024, so samples 3 and 4 get 3072 and 4096.
    // A single covered time gives step 0, and an unusable table leaves all times at 0.
    const uint64_t step = k >= 2 ? static_cast<uint64_t>(times[k - 1]) / (k - 1) : 0;
    for (uint32_t i = k; i < count; ++i)
        times[i] = times[i - 1] + static_cast<int64_t>(step);
}

} // namespace audio
