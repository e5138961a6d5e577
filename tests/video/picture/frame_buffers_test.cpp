// Reuse of picture buffers: a handed-back buffer of the asked size comes back without a new allocation, other
// sizes get new ones, and only a few buffers are kept.

#include "video/picture/frame_buffers.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameBuffers, HandedBackBuffersAreReusedBySizeAndOnlyAFewAreKept) {
    const uint64_t before = video::FrameBufferAllocations();
    std::vector<uint8_t> a = video::TakeFrameBuffer(4096);
    ASSERT_EQ(a.size(), 4096u);
    EXPECT_EQ(a[0], 0);
    a[0] = 7;
    const uint8_t* where = a.data();
    video::RecycleFrameBuffer(std::move(a));
    // Another size: a new buffer; the same size: the kept one, contents as they were (not cleared again).
    EXPECT_EQ(video::TakeFrameBuffer(100).size(), 100u);
    std::vector<uint8_t> b = video::TakeFrameBuffer(4096);
    EXPECT_EQ(b.data(), where);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(video::FrameBufferAllocations(), before + 2);

    // A picture's buffers go back whole; the picture is left empty.
    video::VideoFrame frame;
    frame.rgba = std::move(b);
    video::RecycleFrameBuffers(frame);
    EXPECT_TRUE(frame.rgba.empty());
    EXPECT_EQ(video::TakeFrameBuffer(4096).data(), where);

    // Steady play: take, hand back, take ... allocates nothing more.
    const uint64_t steady = video::FrameBufferAllocations();
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> p = video::TakeFrameBuffer(8192);
        video::RecycleFrameBuffer(std::move(p));
    }
    EXPECT_EQ(video::FrameBufferAllocations(), steady + 1);

    // Many handed back at once: only a bounded number is kept, so taking them all again allocates some anew.
    std::vector<std::vector<uint8_t>> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(video::TakeFrameBuffer(512));
    for (auto& m : many)
        video::RecycleFrameBuffer(std::move(m));
    const uint64_t refill = video::FrameBufferAllocations();
    many.clear();
    for (int i = 0; i < 40; ++i)
        many.push_back(video::TakeFrameBuffer(512));
    EXPECT_GT(video::FrameBufferAllocations(), refill);
    EXPECT_LT(video::FrameBufferAllocations(), refill + 40);
    video::RecycleFrameBuffer({}); // empty: ignored
}

} // namespace
