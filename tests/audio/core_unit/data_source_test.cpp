/*
 * Drives the generic data source functions over a mono ramp in which frame i holds the value i, so
 * each sample read back names the position it came from. Every test builds its own source. Inside
 * a test the cursor carries over from call to call, so the expected values depend on the order of
 * the reads and seeks.
 */
#include "audio/core/data_source.h"
#include "audio/core_unit/test_sources.h"

#include <gtest/gtest.h>
#include <vector>

using namespace audio::core;
using audiotest::RampSource;

namespace {

// The buffer keeps the requested size however few frames arrive, and starts at -1, a value the
// ramps here never hold, so undelivered frames stand out.
std::vector<float> Read(RampSource& s, uint64_t frames, uint64_t* got, Result* result) {
    std::vector<float> out(frames * s.channels, -1.0f);
    *result = DataSourceRead(&s.base, out.data(), frames, got);
    return out;
}

TEST(DataSource, ShortReadAtTheEndThenAtEnd) {
    RampSource s(1000, 0.0f, 1.0f, 1);
    uint64_t got = 0;
    Result r;
    Read(s, 900, &got, &r);
    EXPECT_EQ(r, Result::Success);
    std::vector<float> out = Read(s, 300, &got, &r);
    EXPECT_EQ(r, Result::Success);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(out[99], 999.0f);
    Read(s, 300, &got, &r);
    EXPECT_EQ(r, Result::AtEnd);
    EXPECT_EQ(got, 0u);
    // Skipping without a destination moves the cursor like a read.
    ASSERT_EQ(DataSourceSeek(&s.base, 0), Result::Success);
    ASSERT_EQ(DataSourceRead(&s.base, nullptr, 250, &got), Result::Success);
    uint64_t cursor = 0;
    DataSourceGetCursor(&s.base, &cursor);
    EXPECT_EQ(cursor, 250u);
}

TEST(DataSource, LoopingWrapsAtTheSourceEndAndAtLoopPoints) {
    RampSource s(10, 0.0f, 1.0f, 1);
    DataSourceSetLooping(&s.base, true);
    uint64_t got = 0;
    Result r;
    std::vector<float> out = Read(s, 25, &got, &r);
    ASSERT_EQ(got, 25u);
    EXPECT_EQ(out[9], 9.0f);
    EXPECT_EQ(out[10], 0.0f);
    EXPECT_EQ(out[24], 4.0f);
    ASSERT_EQ(DataSourceSetLoopPoints(&s.base, 2, 5), Result::Success);
    out = Read(s, 6, &got, &r); // cursor 5 is at the loop end: wraps to 2
    // The six frames run 2, 3, 4, 2, 3, 4: the end point 5 is exclusive, so out[3] is the loop
    // start again.
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[3], 2.0f);
    uint64_t b = 0, e = 0;
    DataSourceGetLoopPoints(&s.base, &b, &e);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(e, 5u);
    // A loop with no frames in it is refused.
    EXPECT_EQ(DataSourceSetLoopPoints(&s.base, 5, 5), Result::InvalidArgs);
}

TEST(DataSource, RangeMakesPositionsRelative) {
    RampSource s(100, 0.0f, 1.0f, 1);
    ASSERT_EQ(DataSourceSetRange(&s.base, 20, 50), Result::Success);
    uint64_t length = 0, cursor = 0, got = 0;
    ASSERT_EQ(DataSourceGetLength(&s.base, &length), Result::Success);
    EXPECT_EQ(length, 30u);
    Result r;
    std::vector<float> out = Read(s, 100, &got, &r);
    EXPECT_EQ(got, 30u);
    EXPECT_EQ(out[0], 20.0f);
    EXPECT_EQ(out[29], 49.0f);
    DataSourceGetCursor(&s.base, &cursor);
    EXPECT_EQ(cursor, 30u);
    // The range [20, 50) holds 30 frames, so 31 is past its end even though the source goes on to
    // 100.
    EXPECT_EQ(DataSourceSeek(&s.base, 31), Result::OutOfRange);
    ASSERT_EQ(DataSourceSeek(&s.base, 10), Result::Success);
    out = Read(s, 1, &got, &r);
    // Relative position 10 is source frame 20 + 10 = 30.
    EXPECT_EQ(out[0], 30.0f);
    EXPECT_EQ(DataSourceSetRange(&s.base, 60, 50), Result::InvalidArgs);
    float seconds = 0;
    ASSERT_EQ(DataSourceGetLengthSeconds(&s.base, &seconds), Result::Success);
    EXPECT_FLOAT_EQ(seconds, 30.0f / 48000.0f);
}

TEST(DataSource, UnregisteredSourceRefusesEverything) {
    RampSource s(10, 0.0f, 1.0f, 1);
    DataSourceUninit(&s.base);
    float f[4];
    // Preset to a wrong count, to show that a refused read still writes 0.
    uint64_t got = 7;
    EXPECT_EQ(DataSourceRead(&s.base, f, 2, &got), Result::InvalidOperation);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(DataSourceSeek(&s.base, 0), Result::InvalidOperation);
    EXPECT_EQ(DataSourceRead(nullptr, f, 2, &got), Result::InvalidArgs);
    EXPECT_EQ(DataSourceInit(nullptr, &RampSource::kVtable), Result::InvalidArgs);
}

} // namespace
