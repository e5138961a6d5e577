// The shared NV12 texture pool and the GLSL conversion pass, on Mesa's software OpenGL under Xvfb: the pass
// against the processor's conversion for odd sizes and padded rows, places that stay busy while a frame lives,
// and a picture uploaded on one thread's context and drawn on another's.

#include "platform/gl_video.h"
#include "video/gpu_texture_pool.h"
#include "video/picture/nv12_convert.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

class GpuVideo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(context_.create());
        ASSERT_TRUE(context_.makeCurrent());
        std::string error;
        ASSERT_TRUE(converter_.init(&error)) << error;
    }
    void TearDown() override { converter_.release(); }

    static std::vector<uint8_t> RandomNv12(size_t pitch, uint32_t allocHeight, unsigned seed) {
        std::vector<uint8_t> bytes(pitch * (allocHeight + (allocHeight + 1) / 2));
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        return bytes;
    }
    static int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int worst = a.size() == b.size() ? 0 : 256;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            worst = std::max(worst, std::abs(a[i] - b[i]));
        return worst;
    }

    platform::OffscreenGlContext context_;
    platform::GlNv12Converter converter_;
};

TEST_F(GpuVideo, TheShaderMatchesTheProcessorForOddSizesAndPaddedRows) {
    struct Shape {
        uint32_t allocWidth, allocHeight;
        size_t stride;
        uint32_t width, height;
    } shapes[] = {{64, 64, 64, 64, 64}, {33, 17, 64, 33, 17}, {40, 22, 48, 37, 19}, {7, 5, 9, 7, 5}, {10, 9, 0, 9, 9}};
    for (const Shape& s : shapes)
        for (int flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " flags " + std::to_string(flags));
            const video::ColourFlags colours{(flags & 1) != 0, (flags & 2) != 0};
            const size_t pitch = std::max<size_t>(s.stride, s.allocWidth);
            const auto src = RandomNv12(pitch, s.allocHeight, 11u + flags);
            std::vector<uint8_t> cpu(static_cast<size_t>(s.width) * s.height * 4);
            ASSERT_TRUE(video::Nv12ToRgba(src.data(), src.size(), s.allocWidth, s.allocHeight, s.stride, s.width,
                                          s.height, colours, cpu.data(), cpu.size(), 0));
            platform::GlNv12Textures textures;
            ASSERT_TRUE(platform::CreateNv12Textures(s.width, s.height, textures));
            ASSERT_TRUE(platform::UploadNv12(textures, src.data(), src.size(), s.allocWidth, s.allocHeight, s.stride,
                                             s.width, s.height));
            ASSERT_TRUE(converter_.convert(textures, s.width, s.height, colours.bt709, colours.fullRange));
            std::vector<uint8_t> gpu;
            ASSERT_TRUE(converter_.readRgba(gpu));
            EXPECT_EQ(WorstDifference(gpu, cpu), 0);
            platform::ReleaseNv12Textures(textures);
        }
}

TEST_F(GpuVideo, PoolSizesSerialsAndBusyPlaces) {
    auto refused = video::GpuSharedPool::Make();
    EXPECT_FALSE(refused->create(64, 64, 1));
    auto first = video::GpuSharedPool::Make();
    ASSERT_TRUE(first->create(1921, 1081, 3));
    EXPECT_EQ(first->width(), 1920u);
    EXPECT_EQ(first->height(), 1080u);
    auto second = video::GpuSharedPool::Make();
    ASSERT_TRUE(second->create(64, 64, 2));
    EXPECT_EQ(second->serial(), first->serial() + 1);

    auto a = first->take(), b = first->take(), c = first->take();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(first->take(), nullptr); // all busy: the decoder would use system memory
    video::VideoFrame frame = first->frameFor(a, 1920, 1080, true, false, 1.0);
    a.reset();
    video::VideoFrame copy = frame;
    frame = video::VideoFrame{};
    b.reset();
    c.reset();
    EXPECT_EQ(first->busyPlaces(), 1u); // the copy still holds its place
    copy = video::VideoFrame{};
    EXPECT_EQ(first->busyPlaces(), 0u);
}

TEST_F(GpuVideo, AFrameOutlivesItsPoolAndAPictureCrossesContexts) {
    const uint32_t w = 96, h = 54;
    const auto src = RandomNv12(w, h, 5);
    auto pool = video::GpuSharedPool::Make();
    ASSERT_TRUE(pool->create(w, h, 2));
    video::VideoFrame frame;
    // The decoder's side: its own context in the share group, on its own thread.
    platform::OffscreenGlContext decoderContext;
    ASSERT_TRUE(decoderContext.create(&context_));
    ASSERT_TRUE(context_.makeCurrent());
    bool uploaded = false;
    std::thread decoder([&] {
        if (!decoderContext.makeCurrent()) return;
        auto place = pool->take();
        uploaded = place && pool->upload(*place, src.data(), src.size(), w, h, w, w, h);
        if (uploaded) frame = pool->frameFor(place, w, h, false, false, 2.0);
        decoderContext.doneCurrent();
    });
    decoder.join();
    ASSERT_TRUE(uploaded);
    EXPECT_NE(frame.sharedHandle, 0u);
    EXPECT_EQ(frame.poolSerial, pool->serial());
    // The decoder drops its pool (a size change): the frame keeps the place and its textures.
    std::weak_ptr<video::GpuSharedPool> watch = pool;
    pool.reset();
    EXPECT_FALSE(watch.expired());
    auto* place = video::PlaceOfFrame(frame);
    ASSERT_NE(place, nullptr);
    ASSERT_TRUE(video::GpuSharedPool::beginRead(*place, 1000));
    ASSERT_TRUE(converter_.convert(place->textures, w, h, false, false));
    video::GpuSharedPool::endRead(*place);
    std::vector<uint8_t> gpu, cpu(w * h * 4);
    ASSERT_TRUE(converter_.readRgba(gpu));
    ASSERT_TRUE(video::Nv12ToRgba(src.data(), src.size(), w, h, w, w, h, {false, false}, cpu.data(), cpu.size(), 0));
    EXPECT_LE(WorstDifference(gpu, cpu), 1);
    frame = video::VideoFrame{};
    EXPECT_TRUE(watch.expired()); // the last frame let the pool go
    EXPECT_EQ(platform::PendingGlTextureCount(), 0u);
}

} // namespace
