// Texture slots on the graphics card (Mesa under Xvfb): RGBA and NV12 pictures in system memory, NV12 of odd size
// converted on the processor, and what the slot draws.
#include "platform/gui_window.h"
#include "platform/texture_cache.h"
#include "ui/video/video_texture_slot.h"
#include "video/engine_support.h"
#include "video/picture/nv12_convert.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// A tight NV12 picture with smooth gradients in every plane.
video::VideoFrame Nv12Frame(uint32_t w, uint32_t h) {
    video::VideoFrame f;
    f.width = w;
    f.height = h;
    const uint32_t cw = (w + 1) / 2 * 2;
    f.nv12.resize(size_t(cw) * h + size_t(cw) * ((h + 1) / 2));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < cw; ++x)
            f.nv12[size_t(y) * cw + x] = static_cast<uint8_t>(16 + (x * 3 + y * 2) % 220);
    for (uint32_t y = 0; y < (h + 1) / 2; ++y)
        for (uint32_t x = 0; x < cw; x += 2) {
            f.nv12[size_t(cw) * h + size_t(y) * cw + x] = static_cast<uint8_t>(64 + (x * 2) % 128);
            f.nv12[size_t(cw) * h + size_t(y) * cw + x + 1] = static_cast<uint8_t>(64 + (y * 4) % 128);
        }
    f.bt709 = false;
    return f;
}

std::vector<uint8_t> CpuRgba(const video::VideoFrame& f) {
    std::vector<uint8_t> out(size_t(f.width) * f.height * 4);
    video::ColourFlags colours;
    colours.bt709 = f.bt709;
    colours.fullRange = f.fullRange;
    const uint32_t cw = (f.width + 1) / 2 * 2;
    EXPECT_TRUE(video::Nv12ToRgba(f.nv12.data(), f.nv12.size(), cw, f.height, cw, f.width, f.height, colours,
                                  out.data(), out.size(), 1));
    return out;
}

class TextureSlots : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        ASSERT_TRUE(window.create("Ulvo — Obraz", 200, 150, false));
        ASSERT_TRUE(window.beginFrame());
    }
    void TearDown() override {
        if (!window.window) return;
        slot.release();
        other.release();
        window.endFrame(kClear);
        window.destroy();
        platform::ShutdownWindowSystem();
    }
    static constexpr float kClear[4] = {0, 0, 0, 1};
    platform::GuiWindow window;
    ui::VideoTextureContext slot, other;
};

TEST_F(TextureSlots, PicturesOfEveryKindReachTheCardUnchanged) {
    // NV12 of even size: converted by the pass on the card, like the processor's conversion.
    const video::VideoFrame even = Nv12Frame(64, 48);
    ASSERT_TRUE(slot.upload(0, even));
    EXPECT_EQ(slot.device(), platform::CurrentShareGroup());
    std::vector<uint8_t> back;
    ASSERT_TRUE(slot.readBack(back));
    EXPECT_GT(videotest::Psnr(back, CpuRgba(even)), 45.0);
    // Odd sizes go through the processor.
    const video::VideoFrame odd = Nv12Frame(63, 47);
    ASSERT_TRUE(slot.upload(0, odd));
    EXPECT_EQ(slot.width(), 63u);
    ASSERT_TRUE(slot.readBack(back));
    EXPECT_EQ(back, CpuRgba(odd));
    // RGBA as it is.
    video::VideoFrame rgba;
    rgba.width = 5;
    rgba.height = 3;
    for (int i = 0; i < 15; ++i)
        rgba.rgba.insert(rgba.rgba.end(), {uint8_t(i * 10), uint8_t(255 - i), 7, 255});
    rgba.displayAspectX = 16;
    rgba.displayAspectY = 9;
    ASSERT_TRUE(other.upload(0, rgba));
    ASSERT_TRUE(other.readBack(back));
    EXPECT_EQ(back, rgba.rgba);
    EXPECT_FLOAT_EQ(other.aspect(), 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(slot.aspect(), 63.0f / 47.0f);
    // A frame without picture or with too few bytes fails and keeps the previous picture.
    video::VideoFrame broken = rgba;
    broken.rgba.resize(10);
    EXPECT_FALSE(other.upload(0, broken));
    EXPECT_FALSE(other.upload(0, video::VideoFrame()));
    ASSERT_TRUE(other.readBack(back));
    EXPECT_EQ(back, rgba.rgba);

    // Swapping two slots swaps their pictures.
    ui::VideoTextureContext::Swap(slot, other);
    EXPECT_EQ(slot.width(), 5u);
    EXPECT_EQ(other.width(), 63u);
}

TEST_F(TextureSlots, DrawsOnlyWithAPictureAndAnOpacityAboveZero) {
    ImGui::Begin("slots");
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int start = list->VtxBuffer.Size;
    slot.draw(list, ImVec2(0, 0), ImVec2(10, 10), 1.0f); // empty slot
    EXPECT_EQ(list->VtxBuffer.Size, start);
    ASSERT_TRUE(slot.upload(0, Nv12Frame(16, 16)));
    slot.draw(list, ImVec2(0, 0), ImVec2(10, 10), 0.0f);
    EXPECT_EQ(list->VtxBuffer.Size, start);
    slot.draw(list, ImVec2(0, 0), ImVec2(10, 10), 1.5f);
    ASSERT_EQ(list->VtxBuffer.Size, start + 4);
    EXPECT_EQ(list->VtxBuffer[start].col >> IM_COL32_A_SHIFT, 255u);
    slot.draw(list, ImVec2(0, 0), ImVec2(10, 10), 0.5f);
    EXPECT_EQ(list->VtxBuffer[start + 4].col >> IM_COL32_A_SHIFT, 128u);
    const ImVec2 quad[4] = {ImVec2(0, 0), ImVec2(10, 1), ImVec2(10, 9), ImVec2(0, 10)};
    slot.drawQuad(list, quad, 1.0f, 16);
    EXPECT_EQ(list->VtxBuffer.Size, start + 8 + 16 * 4);
    ImGui::End();
}

} // namespace
