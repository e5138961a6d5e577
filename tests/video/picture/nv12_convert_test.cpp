// NV12 to RGBA on the processor and the tight NV12 copy, against a floating-point reference of the same
// coefficients, for odd sizes and padded rows.

#include "video/picture/nv12_convert.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

using video::ColourFlags;

// A padded NV12 buffer: luma allocHeight rows of pitch bytes, then (allocHeight + 1) / 2 chroma rows.
struct Nv12Buffer {
    // The allocated size, not the visible one: the chroma plane begins after allocHeight rows,
    // however few of them are shown.
    uint32_t allocWidth, allocHeight;
    // Bytes from one row to the next, the same for luma and chroma. It must hold the last U, V
    // pair, so an odd width needs at least one byte more.
    size_t pitch;
    std::vector<uint8_t> bytes;

    // For 33x17 with a pitch of 64 this is 64 * (17 + 9) = 1664 bytes. The padding is filled with
    // random bytes too, so a converter that reads padding as picture gets visibly wrong colours.
    Nv12Buffer(uint32_t aw, uint32_t ah, size_t p, unsigned seed) : allocWidth(aw), allocHeight(ah), pitch(p) {
        bytes.resize(pitch * (ah + (ah + 1) / 2));
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
    }
    uint8_t y(uint32_t x, uint32_t row) const { return bytes[row * pitch + x]; }
    // One pair serves a block of 2x2 pixels, U on the even byte and V on the odd one. Pixel x = 5
    // in row 3 uses chroma row 1, bytes 4 (U) and 5 (V).
    uint8_t u(uint32_t x, uint32_t row) const { return bytes[allocHeight * pitch + (row / 2) * pitch + (x & ~1u)]; }
    uint8_t v(uint32_t x, uint32_t row) const { return bytes[allocHeight * pitch + (row / 2) * pitch + (x | 1u)]; }
};

// The textbook conversion in floating point.
void Reference(double yv, double uv, double vv, ColourFlags c, double out[3]) {
    // The three luma weights add up to 1, so green follows from red and blue.
    const double kr = c.bt709 ? 0.2126 : 0.299, kb = c.bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    // Limited range has 219 steps of luma above 16 and 224 of chroma around 128; both are
    // stretched to 255. Luma 235 gives (235 - 16) * 255 / 219 = 255.
    const double scale = c.fullRange ? 1.0 : 255.0 / 219.0, cscale = c.fullRange ? 1.0 : 255.0 / 224.0;
    const double y = (yv - (c.fullRange ? 0 : 16)) * scale, u = (uv - 128) * cscale, v = (vv - 128) * cscale;
    out[0] = y + 2 * (1 - kr) * v;
    out[1] = y - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v;
    out[2] = y + 2 * (1 - kb) * u;
    // Clamped but not rounded, so the tests measure the distance to the exact value.
    for (int i = 0; i < 3; ++i)
        out[i] = std::min(255.0, std::max(0.0, out[i]));
}

// One picture layout: the allocated size, the stride as it is passed to the converter, which may
// be 0, and the visible size.
struct Shape {
    uint32_t allocWidth, allocHeight;
    size_t stride;
    uint32_t width, height;
};

TEST(Nv12ToRgba, MatchesTheReferenceForOddSizesAndPaddedRows) {
    const Shape shapes[] = {
        {16, 16, 16, 16, 16},         {33, 17, 64, 33, 17},
        {40, 22, 48, 37, 19},         {8, 5, 0, 7, 5}, // a stride below the allocated width counts as that width
        {1024, 600, 1088, 1023, 599},                  // large enough to be split over threads
    };
    for (const Shape& s : shapes)
        for (int flags = 0; flags < 4; ++flags) {
            // Bit 0 selects BT.709 and bit 1 full range, so flags 2 in a message means BT.601 in
            // full range.
            const ColourFlags c{(flags & 1) != 0, (flags & 2) != 0};
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " flags " + std::to_string(flags));
            // The same rule the converter is expected to apply: for the 8x5 shape with stride 0
            // the rows lie 8 bytes apart.
            const size_t pitch = std::max<size_t>(s.stride, s.allocWidth);
            Nv12Buffer src(s.allocWidth, s.allocHeight, pitch, 7u + flags);
            std::vector<uint8_t> rgba(static_cast<size_t>(s.width) * s.height * 4, 0);
            ASSERT_TRUE(video::Nv12ToRgba(src.bytes.data(), src.bytes.size(), s.allocWidth, s.allocHeight, s.stride,
                                          s.width, s.height, c, rgba.data(), rgba.size(), 0));
            int worst = 0;
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x) {
                    double ref[3];
                    Reference(src.y(x, y), src.u(x, y), src.v(x, y), c, ref);
                    const uint8_t* p = &rgba[(static_cast<size_t>(y) * s.width + x) * 4];
                    // The difference is rounded before it is compared, so anything below 1.5 steps
                    // from the exact value counts as 1 and passes.
                    for (int i = 0; i < 3; ++i)
                        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(p[i] - ref[i]))));
                    ASSERT_EQ(p[3], 255);
                }
            EXPECT_LE(worst, 1);
        }
}

TEST(Nv12ToRgba, ChromaPerRowAndPerPixelLayoutsUseTheirOwnSamples) {
    using video::ChromaLayout;
    const Shape shapes[] = {{16, 16, 16, 16, 16}, {34, 18, 40, 33, 17}, {1024, 600, 1024, 1024, 600}};
    for (ChromaLayout layout : {ChromaLayout::PerRow, ChromaLayout::PerPixel})
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " layout " +
                         std::to_string(static_cast<int>(layout)));
            const size_t pitch = std::max<size_t>(s.stride, s.allocWidth);
            // PerRow has a chroma row for each luma row, PerPixel a pair for each pixel and so
            // rows twice as long. For 34x18 with a pitch of 40 the luma takes 720 bytes and the
            // chroma 720 or 1440.
            const size_t chromaBytes = (layout == ChromaLayout::PerRow ? 1 : 2) * pitch * s.allocHeight;
            std::vector<uint8_t> src(pitch * s.allocHeight + chromaBytes);
            std::mt19937 rng(5);
            for (auto& b : src)
                b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> rgba(static_cast<size_t>(s.width) * s.height * 4);
            const ColourFlags c{true, false};
            ASSERT_TRUE(video::Nv12ToRgba(src.data(), src.size(), s.allocWidth, s.allocHeight, s.stride, s.width,
                                          s.height, c, rgba.data(), rgba.size(), 0, layout));
            // One byte short of the layout's chroma plane: refused.
            EXPECT_FALSE(video::Nv12ToRgba(src.data(), src.size() - 1, s.allocWidth, s.allocHeight, s.stride, s.width,
                                           s.height, c, rgba.data(), rgba.size(), 0, layout));
            const uint8_t* chroma = src.data() + pitch * s.allocHeight;
            int worst = 0;
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x) {
                    // Pixel x = 5 in row 3 uses bytes 4 and 5 of chroma row 3 in the PerRow
                    // layout, shared with x = 4, and bytes 10 and 11 in the PerPixel layout,
                    // shared with nobody.
                    const uint8_t* uv = layout == ChromaLayout::PerRow ? chroma + y * pitch + (x & ~1u)
                                                                       : chroma + y * 2 * pitch + 2 * x;
                    double ref[3];
                    Reference(src[y * pitch + x], uv[0], uv[1], c, ref);
                    const uint8_t* p = &rgba[(static_cast<size_t>(y) * s.width + x) * 4];
                    for (int i = 0; i < 3; ++i)
                        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(p[i] - ref[i]))));
                }
            EXPECT_LE(worst, 1);
        }
}

// The vectorised rows against the plain pixel-at-a-time code: every byte equal, for widths around the vector step
// (the remainder goes through the plain code), every chroma layout and colour flag, random bytes and bytes at the
// ends of the ranges where the clamps act. The outputs start from different fillings, so a pixel left unwritten
// shows too.
TEST(Nv12ToRgba, VectorisedRowsEqualThePlainCodeByteForByte) {
    using video::ChromaLayout;
    if (!video::Nv12VectorRowsAvailable()) GTEST_SKIP() << "no vector rows on this processor";
    // Values on both sides of the limited-range ends 16, 235 and 240, of the neutral chroma 128,
    // and of the ends of a byte.
    const uint8_t edges[] = {0, 1, 15, 16, 17, 127, 128, 129, 234, 235, 236, 240, 254, 255};
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 34; ++w)
        widths.push_back(w);
    for (uint32_t w : {63u, 64u, 65u, 641u, 1279u})
        widths.push_back(w);
    std::mt19937 rng(23);
    for (ChromaLayout layout : {ChromaLayout::Nv12, ChromaLayout::PerRow, ChromaLayout::PerPixel})
        for (uint32_t width : widths)
            for (int fill = 0; fill < 2; ++fill) {
                // The allocated width is rounded up to even so that the last column of an odd
                // width still has its whole U, V pair.
                const uint32_t height = 5, allocWidth = width + (width & 1), allocHeight = height + 1;
                // Three spare bytes make the pitch odd, so rows begin at changing alignments.
                const size_t pitch = allocWidth + 3;
                // Counted in units of the pitch. With 6 allocated rows that is 3, 6 or 12;
                // PerPixel counts double because its rows are two pitches long.
                const size_t chromaRows = layout == ChromaLayout::Nv12     ? (allocHeight + 1) / 2
                                          : layout == ChromaLayout::PerRow ? allocHeight
                                                                           : 2 * allocHeight;
                std::vector<uint8_t> src(pitch * (allocHeight + chromaRows));
                for (auto& b : src)
                    b = fill == 0 ? static_cast<uint8_t>(rng()) : edges[rng() % std::size(edges)];
                for (int flags = 0; flags < 4; ++flags) {
                    SCOPED_TRACE("width " + std::to_string(width) + " layout " +
                                 std::to_string(static_cast<int>(layout)) + " fill " + std::to_string(fill) +
                                 " flags " + std::to_string(flags));
                    const ColourFlags c{(flags & 1) != 0, (flags & 2) != 0};
                    std::vector<uint8_t> fast(static_cast<size_t>(width) * height * 4, 0xAA);
                    std::vector<uint8_t> plain(fast.size(), 0x55);
                    // One thread is asked for, so a difference points to the row code and not to
                    // the splitting.
                    ASSERT_TRUE(video::Nv12ToRgba(src.data(), src.size(), allocWidth, allocHeight, pitch, width, height,
                                                  c, fast.data(), fast.size(), 1, layout));
                    ASSERT_TRUE(video::Nv12ToRgbaPlain(src.data(), src.size(), allocWidth, allocHeight, pitch, width,
                                                       height, c, plain.data(), plain.size(), layout));
                    ASSERT_EQ(fast, plain);
                }
            }
}

// Pictures with chroma planes of their own give the bytes of the same samples interleaved as NV12, for every width
// around the vector steps (odd ones included), odd heights, padded rows, all colour flags and on several threads.
TEST(I420ToRgba, EqualsTheInterleavedPictureByteForByte) {
    const uint8_t edges[] = {0, 1, 15, 16, 17, 127, 128, 129, 234, 235, 236, 240, 254, 255};
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 40; ++w)
        widths.push_back(w);
    for (uint32_t w : {63u, 64u, 65u, 255u, 256u, 257u, 641u, 1279u})
        widths.push_back(w);
    std::mt19937 rng(29);
    for (uint32_t width : widths)
        for (uint32_t height : {1u, 4u, 5u}) {
            // Rounded up, so the last column and row of an odd picture have chroma of their own:
            // 5x5 pixels take 3x3 samples.
            const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
            // Luma and chroma get different padding, so mixing up the two pitches would show.
            const size_t lumaPitch = width + 5, chromaPitch = cw + 3;
            std::vector<uint8_t> y(lumaPitch * height), u(chromaPitch * ch), v(chromaPitch * ch);
            // About half of the bytes are random and half come from the edge values, mixed within
            // one picture.
            for (auto* plane : {&y, &u, &v})
                for (auto& b : *plane)
                    b = rng() % 2 ? static_cast<uint8_t>(rng()) : edges[rng() % std::size(edges)];
            // The same samples as NV12 with an even pitch that holds the last pair.
            const uint32_t allocWidth = width + (width & 1), allocHeight = height + (height & 1);
            // Zeros remain in the extra column and row of odd sizes. They lie outside the visible
            // picture and must not influence the result.
            std::vector<uint8_t> nv12(static_cast<size_t>(allocWidth) * (allocHeight + allocHeight / 2), 0);
            for (uint32_t row = 0; row < height; ++row)
                std::copy_n(&y[row * lumaPitch], width, &nv12[static_cast<size_t>(row) * allocWidth]);
            for (uint32_t row = 0; row < ch; ++row)
                for (uint32_t i = 0; i < cw; ++i) {
                    // U goes first in each pair, V second, and the chroma rows start after the
                    // even allocated height, not after the visible one.
                    nv12[static_cast<size_t>(allocHeight + row) * allocWidth + 2 * i] = u[row * chromaPitch + i];
                    nv12[static_cast<size_t>(allocHeight + row) * allocWidth + 2 * i + 1] = v[row * chromaPitch + i];
                }
            for (int flags = 0; flags < 4; ++flags) {
                SCOPED_TRACE("width " + std::to_string(width) + " height " + std::to_string(height) + " flags " +
                             std::to_string(flags));
                const ColourFlags c{(flags & 1) != 0, (flags & 2) != 0};
                std::vector<uint8_t> planar(static_cast<size_t>(width) * height * 4, 0xAA);
                std::vector<uint8_t> interleaved(planar.size(), 0x55);
                // Only the last flag combination runs on four threads. For a height of 1 that asks
                // for more threads than there are rows. The single chroma size passed here applies
                // to both planes.
                ASSERT_TRUE(video::I420ToRgba(y.data(), y.size(), lumaPitch, u.data(), v.data(), u.size(),
                                              chromaPitch, width, height, c, planar.data(), planar.size(),
                                              flags == 3 ? 4 : 1));
                // The plain code is the yardstick here, so an error common to both vectorised
                // paths cannot hide.
                ASSERT_TRUE(video::Nv12ToRgbaPlain(nv12.data(), nv12.size(), allocWidth, allocHeight, allocWidth,
                                                   width, height, c, interleaved.data(), interleaved.size()));
                ASSERT_EQ(planar, interleaved);
            }
        }
}

TEST(I420ToRgba, RefusesPlanesThatDoNotFit) {
    std::vector<uint8_t> y(16 * 16), u(8 * 8), v(8 * 8), dst(16 * 16 * 4);
    // Each call below changes one argument of the accepted one, so a refusal has a single cause: a
    // plane or the output one byte short, a pitch below its row (15 for 16 pixels, 7 for 8
    // samples), or a width of 0.
    auto convert = [&](size_t ySize, size_t yPitch, size_t cSize, size_t cPitch, uint32_t w, size_t dSize) {
        return video::I420ToRgba(y.data(), ySize, yPitch, u.data(), v.data(), cSize, cPitch, w, 16, {}, dst.data(),
                                 dSize, 1);
    };
    EXPECT_TRUE(convert(y.size(), 16, u.size(), 8, 16, dst.size()));
    EXPECT_FALSE(convert(y.size() - 1, 16, u.size(), 8, 16, dst.size()));
    EXPECT_FALSE(convert(y.size(), 16, u.size() - 1, 8, 16, dst.size()));
    EXPECT_FALSE(convert(y.size(), 16, u.size(), 8, 16, dst.size() - 1));
    EXPECT_FALSE(convert(y.size(), 15, u.size(), 8, 16, dst.size()));
    EXPECT_FALSE(convert(y.size(), 16, u.size(), 7, 16, dst.size()));
    EXPECT_FALSE(convert(y.size(), 16, u.size(), 8, 0, dst.size()));
    // Called directly, because the helper above always passes real planes.
    EXPECT_FALSE(video::I420ToRgba(y.data(), y.size(), 16, nullptr, v.data(), u.size(), 8, 16, 16, {}, dst.data(),
                                   dst.size(), 1));
}

// Neutral greys: black and white at the ends of each range, and limited-range greys whose exact value lies at or
// above half a step (20: 4.66, 81: 75.68 -> rounded to nearest, not cut).
TEST(Nv12ToRgba, BlackAndWhiteAtTheEndsOfEachRange) {
    // The range comes first in this struct, while ColourFlags takes the matrix first; that is why
    // the two are swapped in the call below.
    struct Case {
        bool fullRange, bt709;
        uint8_t y;
        uint8_t expected;
    } cases[] = {{false, true, 16, 0},     {false, false, 16, 0}, {false, true, 235, 255},
                 {false, false, 235, 255}, {true, true, 0, 0},    {true, false, 255, 255},
                 {false, true, 20, 5},     {false, false, 81, 76}};
    for (const Case& c : cases) {
        // 16 luma bytes and two chroma rows of 4. Chroma stays at the neutral 128, so red, green
        // and blue must all equal the scaled luma under either matrix.
        std::vector<uint8_t> src(4 * 4 + 4 * 2, 128);
        std::fill(src.begin(), src.begin() + 16, c.y);
        std::vector<uint8_t> rgba(4 * 4 * 4);
        ASSERT_TRUE(video::Nv12ToRgba(src.data(), src.size(), 4, 4, 4, 4, 4, {c.bt709, c.fullRange}, rgba.data(),
                                      rgba.size(), 0));
        for (size_t i = 0; i < rgba.size(); ++i)
            ASSERT_EQ(rgba[i], i % 4 == 3 ? 255 : c.expected) << "Y " << int(c.y) << " byte " << i;
    }
}

TEST(Nv12ToRgba, RefusesBuffersThatDoNotFit) {
    std::vector<uint8_t> src(16 * 16 * 3 / 2), dst(16 * 16 * 4);
    // In order: no source, a source one byte short, an output one byte short, a visible width over
    // the allocated one, and a width of 0.
    EXPECT_FALSE(video::Nv12ToRgba(nullptr, src.size(), 16, 16, 16, 16, 16, {}, dst.data(), dst.size(), 0));
    EXPECT_FALSE(video::Nv12ToRgba(src.data(), src.size() - 1, 16, 16, 16, 16, 16, {}, dst.data(), dst.size(), 0));
    EXPECT_FALSE(video::Nv12ToRgba(src.data(), src.size(), 16, 16, 16, 16, 16, {}, dst.data(), dst.size() - 1, 0));
    EXPECT_FALSE(video::Nv12ToRgba(src.data(), src.size(), 16, 16, 16, 17, 16, {}, dst.data(), dst.size(), 0));
    EXPECT_FALSE(video::Nv12ToRgba(src.data(), src.size(), 16, 16, 16, 0, 16, {}, dst.data(), dst.size(), 0));
    // Rows of 7 bytes cannot hold the U, V pair of the 7th column: reading it would run past the last row.
    std::vector<uint8_t> odd(7 * 5 + 7 * 3);
    // The 56 bytes are complete by row count, and the output is large enough, so only the missing
    // V byte of the last pair can cause the refusal.
    EXPECT_FALSE(video::Nv12ToRgba(odd.data(), odd.size(), 7, 5, 7, 7, 5, {}, dst.data(), dst.size(), 0));
}

// Processors this process may run on, as taskset sets them.
int AllowedProcessors() {
    // Pid 0 means the calling thread. If the query fails, the check reports it.
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    return CPU_COUNT(&set);
}

// Large pictures are split over the processors the process may use (not every processor of the machine), small ones
// are not, and a program that asked for one thread converts on one.
TEST(Nv12ToRgba, LargePicturesAreSplitOverTheAllowedProcessorsSmallOnesAreNot) {
    // The last argument is the number of threads asked for; 0 leaves the choice to the converter,
    // which weighs size, allowed processors and its own cap of 8.
    EXPECT_EQ(video::Nv12ConversionThreads(640, 480, 0), 1);
    const int expected = std::min(8, AllowedProcessors());
    EXPECT_EQ(video::Nv12ConversionThreads(1280, 720, 0), expected);
    EXPECT_EQ(video::Nv12ConversionThreads(262144, 2, 0), std::min(expected, 2)); // never more threads than rows
    // A number asked for outright is used even for a picture too small to be split by choice.
    EXPECT_EQ(video::Nv12ConversionThreads(64, 64, 4), 4);

    // Kept so that the thread can get its full set of processors back after the pinned check.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    // Processor 0 may be outside the allowed set, and pinning to it would then fail. The search
    // ends because a running thread has at least one allowed processor.
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    // Must give 1 although larger counts may have been returned before: the allowed processors are
    // looked up anew, not remembered. The old mask is restored before the result is judged.
    const int pinned = video::Nv12ConversionThreads(1920, 1080, 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(pinned, 1);

    // The limit outlives the call, so it is lifted again with 0; otherwise the last check here and
    // later tests would run with one thread.
    video::SetNv12ConversionThreadLimit(1);
    const int limited = video::Nv12ConversionThreads(1920, 1080, 0);
    video::SetNv12ConversionThreadLimit(0);
    EXPECT_EQ(limited, 1);
    EXPECT_EQ(video::Nv12ConversionThreads(1920, 1080, 0), expected);
}

TEST(Nv12ToRgba, ConversionsFromSeveralThreadsShareTheHelpersStartedOnceAndMatchASingleThread) {
    Nv12Buffer src(1280, 720, 1280, 11);
    std::vector<uint8_t> expected(1280 * 720 * 4);
    // The picture made by one thread is the yardstick for all the others.
    ASSERT_TRUE(video::Nv12ToRgba(src.bytes.data(), src.bytes.size(), 1280, 720, 1280, 1280, 720, {}, expected.data(),
                                  expected.size(), 1));
    std::vector<uint8_t> first(expected.size());
    ASSERT_TRUE(video::Nv12ToRgba(src.bytes.data(), src.bytes.size(), 1280, 720, 1280, 1280, 720, {}, first.data(),
                                  first.size(), 0));
    EXPECT_EQ(first, expected);
    // Read after the first split conversion, which starts any helpers still needed, so that later
    // growth means threads started again.
    const uint64_t started = video::Nv12ConversionThreadsStarted();
    // With at most 8 threads on a conversion, one of them the caller, seven helpers are enough.
    EXPECT_LE(started, 7u);
    // Four decoders converting at once, many pictures each: every picture whole and right, no new threads.
    std::vector<std::thread> callers;
    // One counter per caller, so no two threads write the same element and no lock is needed. They
    // are read only after the joins.
    std::vector<int> wrong(4, 0);
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            std::vector<uint8_t> out(expected.size());
            for (int i = 0; i < 25; ++i) {
                // Cleared before each conversion; otherwise a band left unwritten would still hold
                // the right bytes of the previous round.
                std::fill(out.begin(), out.end(), 0);
                if (!video::Nv12ToRgba(src.bytes.data(), src.bytes.size(), 1280, 720, 1280, 1280, 720, {}, out.data(),
                                       out.size(), 0) ||
                    out != expected)
                    ++wrong[c];
            }
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // Four callers at once must share the helpers already there rather than each bring up more.
    EXPECT_EQ(video::Nv12ConversionThreadsStarted(), started);
}

TEST(CopyNv12Cropped, CopiesTheVisibleAreaWithoutPaddingAndRefusesOddSizes) {
    Nv12Buffer src(40, 22, 48, 3);
    // 36 * 20 luma bytes and 10 chroma rows of 36, 1080 in all, with no padding between rows or
    // planes.
    std::vector<uint8_t> dst(36 * (20 + 10));
    ASSERT_TRUE(video::CopyNv12Cropped(src.bytes.data(), src.bytes.size(), 40, 22, 48, 36, 20, dst.data(), dst.size()));
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 36; ++x)
            ASSERT_EQ(dst[y * 36 + x], src.y(x, y));
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 36; x += 2) {
            // The copy's chroma begins right after its 20 visible luma rows, not after the 22
            // allocated ones. The accessors take a luma row and halve it, hence y * 2.
            ASSERT_EQ(dst[36 * 20 + y * 36 + x], src.u(x, y * 2));
            ASSERT_EQ(dst[36 * 20 + y * 36 + x + 1], src.v(x, y * 2));
        }
    // An odd visible width converts to RGBA but cannot be a tight NV12 copy.
    std::vector<uint8_t> rgba(35 * 20 * 4);
    EXPECT_TRUE(
        video::Nv12ToRgba(src.bytes.data(), src.bytes.size(), 40, 22, 48, 35, 20, {}, rgba.data(), rgba.size(), 0));
    // The output is larger than a 35-pixel-wide copy would need, so the refusal is due to the odd
    // width alone: a row of 35 bytes cannot hold whole U, V pairs.
    EXPECT_FALSE(
        video::CopyNv12Cropped(src.bytes.data(), src.bytes.size(), 40, 22, 48, 35, 20, dst.data(), dst.size()));
    EXPECT_FALSE(
        video::CopyNv12Cropped(src.bytes.data(), src.bytes.size(), 40, 22, 48, 36, 20, dst.data(), dst.size() - 1));
}

} // namespace
