// MP4 sample tables and edit lists built from hand-made boxes.

#include "video/mp4_source.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, the byte order of MP4 boxes.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Box(const char* type, const Bytes& payload) {
    Bytes b;
    // The size field counts the 8 bytes of size and type as well as the payload.
    Put32(b, static_cast<uint32_t>(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A full box payload: version/flags, then the 32-bit words.
Bytes Full(uint8_t version, const std::vector<uint32_t>& words) {
    Bytes b = {version, 0, 0, 0};
    for (uint32_t w : words)
        Put32(b, w);
    return b;
}

// The defaults describe four samples of 10, 20, 30 and 40 bytes, two to a chunk. The chunks start
// at 1000 and 2000, so the samples lie at 1000, 1010, 2000 and 2030. Each lasts 100 ticks, 0.1 s
// at the timescale of 1000 used below.
struct Tables {
    std::vector<uint32_t> stts = {1, 4, 100};            // count, (samples, delta)...
    std::vector<uint32_t> stsz = {0, 4, 10, 20, 30, 40}; // uniform size 0, count, sizes
    std::vector<uint32_t> stsc = {1, 1, 2, 1};           // count, (first chunk, per chunk, description)
    std::vector<uint32_t> stco = {2, 1000, 2000};        // count, offsets
    std::vector<uint32_t> stss = {1, 1};                 // count, sample numbers; empty = no box
    std::vector<uint32_t> ctts;                          // count, (samples, offset)...; empty = no box
    uint8_t cttsVersion = 0;
};

// Returns the child boxes one after another, without a box header around them, which is the form
// passed to BuildMp4SampleTable.
Bytes Stbl(const Tables& t) {
    Bytes b;
    for (const auto& [type, words] : {std::pair<const char*, const std::vector<uint32_t>*>{"stts", &t.stts},
                                      {"stsz", &t.stsz},
                                      {"stsc", &t.stsc},
                                      {"stco", &t.stco}}) {
        const Bytes box = Box(type, Full(0, *words));
        b.insert(b.end(), box.begin(), box.end());
    }
    // An empty vector leaves the box out altogether, which is different from a box with a count of
    // 0.
    if (!t.stss.empty()) {
        const Bytes box = Box("stss", Full(0, t.stss));
        b.insert(b.end(), box.begin(), box.end());
    }
    if (!t.ctts.empty()) {
        const Bytes box = Box("ctts", Full(t.cttsVersion, t.ctts));
        b.insert(b.end(), box.begin(), box.end());
    }
    return b;
}

struct SampleCase {
    const char* name;
    Tables tables;
    // Both in seconds: editStart is subtracted from the sample times and emptyTime is added to
    // them.
    double editStart, emptyTime;
    uint64_t fileSize;
    bool ok;
    std::vector<int64_t> offsets;
    std::vector<double> times;
    std::vector<bool> keyframes;
};

TEST(Mp4SampleTable, BuildsSamplesFromTheTables) {
    Tables plain;
    Tables noSync = plain;
    noSync.stss.clear();
    Tables reordered = plain;
    // Decode times of 0, 100, 200 and 300 ticks become 200, 0, 100 and 200, so the first sample is
    // shown after the second.
    reordered.ctts = {2, 1, 200, 3, 0xFFFFFF9C}; // +200, then -100 as a signed version-0 offset
    Tables shortStts = plain;
    // Covers only two of the four samples; the last delta has to carry on for the others.
    shortStts.stts = {1, 2, 100};
    Tables pastChunks = plain;
    pastChunks.stsc = {1, 1, 1, 1}; // one sample per chunk needs four chunks, the list has two
    Tables badStss = plain;
    // Claims five sync samples but holds one number, so reading by the count would run past the
    // box.
    badStss.stss = {5, 1};
    // With a file of 2040 bytes, the third sample ends at 2030 and stays, while the fourth would
    // end at 2070 and is dropped. At 1005 even the first, ending at 1010, does not fit, and the
    // table is refused. An edit start of 0.15 turns times 0 and 0.1 negative, so both are held at
    // 0, and 0.2 becomes 0.05.
    const SampleCase cases[] = {
        {"Plain", plain, 0, 0, 10000, true, {1000, 1010, 2000, 2030}, {0, 0.1, 0.2, 0.3}, {true, false, false, false}},
        {"WithoutSyncTableEverySampleIsKey",
         noSync,
         0,
         0,
         10000,
         true,
         {1000, 1010, 2000, 2030},
         {0, 0.1, 0.2, 0.3},
         {true, true, true, true}},
        {"SignedCompositionOffsets",
         reordered,
         0,
         0,
         10000,
         true,
         {1000, 1010, 2000, 2030},
         {0.2, 0, 0.1, 0.2},
         {true, false, false, false}},
        {"EmptyEditShiftsLater",
         plain,
         0,
         1.0,
         10000,
         true,
         {1000, 1010, 2000, 2030},
         {1.0, 1.1, 1.2, 1.3},
         {true, false, false, false}},
        {"EditStartShiftsEarlierClampedAtZero",
         plain,
         0.15,
         0,
         10000,
         true,
         {1000, 1010, 2000, 2030},
         {0, 0, 0.05, 0.15},
         {true, false, false, false}},
        {"SttsShorterThanSizesContinues",
         shortStts,
         0,
         0,
         10000,
         true,
         {1000, 1010, 2000, 2030},
         {0, 0.1, 0.2, 0.3},
         {true, false, false, false}},
        {"FileCutInsideTheSecondChunk",
         plain,
         0,
         0,
         2040,
         true,
         {1000, 1010, 2000},
         {0, 0.1, 0.2},
         {true, false, false}},
        {"FirstSampleOutsideTheFile", plain, 0, 0, 1005, false, {}, {}, {}},
        {"ChunksPastTheList", pastChunks, 0, 0, 10000, false, {}, {}, {}},
        {"SyncCountPastTheBox", badStss, 0, 0, 10000, false, {}, {}, {}},
    };
    for (const SampleCase& c : cases) {
        const Bytes stbl = Stbl(c.tables);
        std::vector<video::Mp4Sample> samples;
        double frameDuration = -1;
        EXPECT_EQ(video::BuildMp4SampleTable({stbl.data(), stbl.size()}, 1000, c.editStart, c.emptyTime, c.fileSize,
                                             samples, frameDuration),
                  c.ok)
            << c.name;
        if (!c.ok) continue;
        // Edits, composition offsets and a cut file must leave the duration at 100 / 1000.
        EXPECT_NEAR(frameDuration, 0.1, 1e-12) << c.name;
        // Stops the test on a wrong count, because the loop below indexes the expected lists by
        // the number of samples returned.
        ASSERT_EQ(samples.size(), c.offsets.size()) << c.name;
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].offset, c.offsets[i]) << c.name << " sample " << i;
            EXPECT_NEAR(samples[i].time, c.times[i], 1e-9) << c.name << " sample " << i;
            EXPECT_EQ(samples[i].keyframe, c.keyframes[i]) << c.name << " sample " << i;
        }
    }
    const Bytes stbl = Stbl(plain);
    std::vector<video::Mp4Sample> samples;
    double frameDuration = 0;
    // A timescale of 0 cannot turn ticks into seconds, so otherwise valid tables must be refused.
    EXPECT_FALSE(video::BuildMp4SampleTable({stbl.data(), stbl.size()}, 0, 0, 0, 10000, samples, frameDuration));
}

// Durations count in the movie timescale and media times in the media timescale: 600 / 600 is 1 s,
// 500 / 1000 is 0.5 s. A media time of 0xFFFFFFFF is -1 and marks an empty edit. Version 1 uses
// two words for each duration and media time. In CutEntry the second entry has one of its three
// words, and the first must still count.
TEST(Mp4SampleTable, ReadsEditLists) {
    const struct {
        const char* name;
        Bytes elst;
        double start, empty;
    } cases[] = {
        // movie timescale 600, media 1000: an empty edit of 1 s, then media time 0.5 s
        {"EmptyThenMedia", Full(0, {2, 600, 0xFFFFFFFF, 0x10000, 600, 500, 0x10000}), 0.5, 1.0},
        {"MediaOnly", Full(0, {1, 600, 1024, 0x10000}), 1.024, 0},
        {"Version1", Full(1, {1, 0, 600, 0, 2000, 0x10000}), 2.0, 0},
        {"CutEntry", Full(0, {2, 600, 0xFFFFFFFF, 0x10000, 600}), 0, 1.0},
        {"TooShort", Bytes{0, 0, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that both outputs are set to 0 even when the box is too short to
        // hold an entry count.
        double start = -1, empty = -1;
        video::ReadMp4EditList({c.elst.data(), c.elst.size()}, 600, 1000, start, empty);
        EXPECT_NEAR(start, c.start, 1e-9) << c.name;
        EXPECT_NEAR(empty, c.empty, 1e-9) << c.name;
    }
}

} // namespace
