// The box walk and the sample tables over hand-made byte spans.

#include "media/containers/mp4_boxes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using audio::Mp4Span;

// Builds small MP4 boxes and tables byte by byte, so that each malformed size, count or offset is
// spelled out in the test that uses it. Integers go in big-endian, as MP4 stores them; tables are
// joined from such pieces, optionally wrapped in a box header, and passed to the parser as a span.
// The tests follow the parser's layers: finding boxes, reading sizes, offsets and times, then
// combining chunk offsets with sizes to place each sample. Language codes are checked separately.
std::vector<uint8_t> Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A negative sizeField writes the true size, payload plus the 8-byte header; any other value is
// written as given, so a header can lie about its length.
std::vector<uint8_t> Mp4Box(const char* type, const std::vector<uint8_t>& payload, int64_t sizeField = -1) {
    std::vector<uint8_t> b = Be32(sizeField >= 0 ? uint32_t(sizeField) : uint32_t(payload.size() + 8));
    // Copies exactly four bytes from the pointer rather than up to a terminator, so a type
    // containing a zero byte arrives intact.
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The span borrows the vector's storage, so the vector must outlive it and must not be resized
// while the span is in use.
Mp4Span SpanOf(const std::vector<uint8_t>& v) {
    return Mp4Span{v.data(), v.size()};
}

TEST(Mp4Boxes, WalkStopsAtMalformedBoxesAndNeverLeavesTheSpan) {
    const std::vector<uint8_t> payload = {1, 2, 3};
    // A 32-bit size of 1 announces a 64-bit size after the type. Here that is 15, one less than
    // the 16 bytes such a header occupies.
    std::vector<uint8_t> large = Cat({Be32(1), {'b', 'i', 'g', ' '}, Be32(0), Be32(15)});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool found;
        size_t payloadSize;
    };
    // In the size 0 case the payload is the 3 bytes of the box plus the two trailing 7s, hence 5.
    // Most failing cases put a valid "want" after the bad box, so skipping ahead to resynchronise
    // would be caught.
    const std::vector<Case> cases = {
        {"plain sibling after another", Cat({Mp4Box("free", {9}), Mp4Box("want", payload)}), true, 3},
        {"size 0 as last child runs to the end", Cat({Mp4Box("free", {}), Mp4Box("want", payload, 0), {7, 7}}), true, 5},
        {"largesize of 15 ends the walk", Cat({large, Mp4Box("want", payload)}), false, 0},
        {"32-bit size of 7 ends the walk", Cat({Mp4Box("bad ", {}, 7), Mp4Box("want", payload)}), false, 0},
        {"size beyond the parent ends the walk", Cat({Mp4Box("bad ", payload, 400), Mp4Box("want", payload)}), false, 0},
        {"7 trailing bytes end quietly", Cat({Mp4Box("free", {}), {0, 0, 0, 9, 'w', 'a', 'n'}}), false, 0},
    };
    for (const Case& c : cases) {
        const Mp4Span found = audio::FindMp4Box(SpanOf(c.bytes), "want");
        EXPECT_EQ(found.data != nullptr, c.found) << c.what;
        // Checked on misses too: a failed search must return size 0 as well as a null pointer.
        EXPECT_EQ(found.size, c.payloadSize) << c.what;
        if (found.data) {
            EXPECT_LE(found.data + found.size, c.bytes.data() + c.bytes.size()) << c.what;
        }
    }
    // The explicit length keeps the bytes after the embedded zero. Box and search type are then
    // identical, so only the zero byte can cause the miss.
    const std::string zero("w\0nt", 4);
    EXPECT_EQ(audio::FindMp4Box(SpanOf(Mp4Box(zero.c_str(), payload)), zero.c_str()).data, nullptr)
        << "a type with a zero byte never matches";
    // Paths and the trak walk with the same rules.
    const auto moov = Cat({Mp4Box("mvhd", {}), Mp4Box("trak", Mp4Box("mdia", Mp4Box("hdlr", payload))), Mp4Box("trak", {5})});
    const char* path[] = {"trak", "mdia", "hdlr"};
    char type[4] = {};
    EXPECT_EQ(audio::FindMp4BoxPath(SpanOf(moov), path, 3, type).size, 3u);
    EXPECT_EQ(std::string(type, 4), "hdlr");
    const char* missing[] = {"trak", "minf"};
    EXPECT_EQ(audio::FindMp4BoxPath(SpanOf(moov), missing, 2, type).data, nullptr);
    // The earlier call left "hdlr" here, so this shows that a failed path clears the type.
    EXPECT_EQ(std::string(type, 4), std::string(4, '\0'));
    int traks = 0;
    audio::ForEachMp4Trak(SpanOf(moov), [&](Mp4Span) { ++traks; });
    // The second trak counts although its one-byte payload cannot hold a child box.
    EXPECT_EQ(traks, 2);
}

TEST(Mp4Boxes, SampleSizesOffsetsAndTimes) {
    std::vector<uint32_t> sizes;
    // Fixed size: no table is read.
    auto stsz = Cat({Be32(0), Be32(1024), Be32(10)});
    ASSERT_TRUE(audio::ReadMp4SampleSizes(SpanOf(stsz), {}, 100, sizes));
    EXPECT_EQ(sizes, std::vector<uint32_t>(10, 1024));
    // A table shorter than its count, or a count above the maximum, fails.
    auto shortTable = Cat({Be32(0), Be32(0), Be32(3), Be32(5), Be32(6)});
    EXPECT_FALSE(audio::ReadMp4SampleSizes(SpanOf(shortTable), {}, 100, sizes));
    auto huge = Cat({Be32(0), Be32(0), Be32(0xFFFFFFFF)});
    EXPECT_FALSE(audio::ReadMp4SampleSizes(SpanOf(huge), {}, 40000000, sizes));
    // stz2 with 4-bit fields: 5 samples in 3 bytes, even samples high.
    auto stz2 = Cat({Be32(0), {0, 0, 0, 4}, Be32(5), {0x12, 0x34, 0x50}});
    ASSERT_TRUE(audio::ReadMp4SampleSizes({}, SpanOf(stz2), 100, sizes));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // Two bytes hold only four 4-bit sizes, one short of the declared five.
    stz2.pop_back();
    EXPECT_FALSE(audio::ReadMp4SampleSizes({}, SpanOf(stz2), 100, sizes));

    std::vector<int64_t> offsets;
    // The second offset has its top bit set and must widen as unsigned; sign extension would turn
    // it into -16.
    auto stco = Cat({Be32(0), Be32(2), Be32(100), Be32(0xFFFFFFF0)});
    ASSERT_TRUE(audio::ReadMp4ChunkOffsets(SpanOf(stco), {}, 10, offsets));
    EXPECT_EQ(offsets, (std::vector<int64_t>{100, 0xFFFFFFF0}));
    auto co64Empty = Cat({Be32(0), Be32(0)});
    EXPECT_FALSE(audio::ReadMp4ChunkOffsets(SpanOf(stco), SpanOf(co64Empty), 10, offsets))
        << "a broken co64 fails even beside a valid stco";

    // stts covering 10 of 12 samples: the last two are extended by the mean step.
    auto stts = Cat({Be32(0), Be32(1), Be32(10), Be32(1024)});
    std::vector<int64_t> times;
    std::vector<uint32_t> durations;
    audio::Mp4DecodeTimes(SpanOf(stts), 12, times, durations);
    // Sample 9 starts after nine steps of 1024, which is 9216. The run averages 1024 per sample,
    // so samples 10 and 11 follow at 10240 and 11264.
    EXPECT_EQ(times[9], 9216);
    EXPECT_EQ(times[10], 10240);
    EXPECT_EQ(times[11], 11264);
    EXPECT_EQ(durations[11], 0u);
}

TEST(Mp4Boxes, SamplePlacementThroughTheChunkTable) {
    const std::vector<int64_t> chunks = {1000, 5000, 9000};
    const std::vector<uint32_t> sizes = {10, 20, 30, 40, 50};
    std::vector<int64_t> offsets;
    // Two samples per chunk from chunk 1, then one per chunk from chunk 3.
    auto stsc = Cat({Be32(0), Be32(2), Be32(1), Be32(2), Be32(1), Be32(3), Be32(1), Be32(1)});
    ASSERT_TRUE(audio::PlaceMp4Samples(SpanOf(stsc), chunks, sizes, 100000, false, offsets));
    // Chunk 1 holds sizes 10 and 20, chunk 2 holds 30 and 40, and chunk 3 holds 50. Within a chunk
    // each sample starts where the previous one ends, so the fourth is at 5000 + 30.
    EXPECT_EQ(offsets, (std::vector<int64_t>{1000, 1010, 5000, 5030, 9000}));
    // The second entry may not start at or before the first one's chunk.
    auto equalFirst = Cat({Be32(0), Be32(2), Be32(1), Be32(2), Be32(1), Be32(1), Be32(1), Be32(1)});
    EXPECT_FALSE(audio::PlaceMp4Samples(SpanOf(equalFirst), chunks, sizes, 100000, false, offsets));
    // A sample reaching past the end of the file, or one of size 0 for audio.
    EXPECT_FALSE(audio::PlaceMp4Samples(SpanOf(stsc), chunks, sizes, 9040, false, offsets));
    EXPECT_FALSE(audio::PlaceMp4Samples(SpanOf(stsc), chunks, {10, 0, 30, 40, 50}, 100000, false, offsets));
    // The same zero size passes once the flag before the output allows empty samples.
    EXPECT_TRUE(audio::PlaceMp4Samples(SpanOf(stsc), chunks, {10, 0, 30, 40, 50}, 100000, true, offsets));
}

TEST(Mp4Boxes, LanguageCodes) {
    // Three 5-bit letters, each offset by 0x60: 0x15C7 splits into 5, 14 and 7, giving e, n and g.
    EXPECT_EQ(audio::DecodeMp4Language(0x15C7), "eng");
    EXPECT_EQ(audio::DecodeMp4Language(0), "");
    // 27 lies one past z, and that single bad letter voids the whole code although the other two
    // are a.
    EXPECT_EQ(audio::DecodeMp4Language((27 << 10) | (1 << 5) | 1), "");
}

} // namespace
