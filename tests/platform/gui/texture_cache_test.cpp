// The texture cache with real OpenGL contexts (Xvfb): one decode per key and
// share group, broken and oversized pictures refused once and remembered.
#include "platform/gui_window.h"
#include "platform/texture_cache.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <string>
#include <vector>

namespace {

void WritePng(const std::string& path, int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 200);
    ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
}

class TextureCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.create("cache", 64, 64, false));
        ASSERT_TRUE(window.beginFrame()); // makes the window's context current
        window.endFrame(kClear);
        group = platform::CurrentShareGroup();
        ASSERT_NE(group, 0u);
    }
    void TearDown() override {
        cache.clear();
        window.destroy();
    }
    static constexpr float kClear[4] = {0, 0, 0, 1};
    platform::GuiWindow window;
    platform::ImageTextureCache cache;
    testsupport::TempDir dir;
    uint64_t group = 0;
};

TEST_F(TextureCacheTest, AFileIsDecodedOnceAndServedFromTheCache) {
    const std::string path = (dir / "a.png").string();
    WritePng(path, 40, 30);
    int w = 0, h = 0;
    ImTextureID first = cache.get(group, path, w, h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    // Gone from the disk: the cached texture still answers, nothing is decoded again.
    std::filesystem::remove(path);
    EXPECT_EQ(cache.get(group, path, w, h), first);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
}

TEST_F(TextureCacheTest, BrokenAndOversizedPicturesAreRefusedAndRemembered) {
    const std::string broken = (dir / "broken.png").string();
    testsupport::WriteFile(broken, "\x89PNG\r\n\x1a\n not really");
    const std::string huge = (dir / "huge.png").string();
    WritePng(huge, 16385, 8);
    int w = -1, h = -1;
    EXPECT_EQ(cache.get(group, broken, w, h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(cache.get(group, huge, w, h), nullptr);
    // A good picture under the broken one's name is not looked at until the cache is cleared.
    WritePng(broken, 8, 8);
    EXPECT_EQ(cache.get(group, broken, w, h), nullptr);
    cache.clear();
    EXPECT_NE(cache.get(group, broken, w, h), nullptr);
    EXPECT_EQ(w, 8);
}

TEST_F(TextureCacheTest, OneDecodePerKeyAndShareGroup) {
    int decodes = 0;
    auto loader = [&](std::vector<uint8_t>& rgba, int& w, int& h) {
        ++decodes;
        w = h = 4;
        rgba.assign(64, 255);
        return true;
    };
    int w = 0, h = 0;
    ImTextureID a = cache.getOrLoad(group, "key", loader, w, h);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cache.getOrLoad(group, "key", loader, w, h), a);
    EXPECT_EQ(decodes, 1);
    cache.getOrLoad(group, "other", loader, w, h);
    EXPECT_EQ(decodes, 2);
    // Another share group (the window system was restarted): decoded again.
    EXPECT_NE(cache.getOrLoad(group + 1, "key", loader, w, h), nullptr);
    EXPECT_EQ(decodes, 3);
    EXPECT_EQ(cache.size(), 1u);
    // Without a group nothing is made; a loader that hands too few bytes is refused.
    EXPECT_EQ(cache.getOrLoad(0, "key", loader, w, h), nullptr);
    auto shortLoader = [](std::vector<uint8_t>& rgba, int& lw, int& lh) {
        lw = lh = 4;
        rgba.assign(10, 0);
        return true;
    };
    EXPECT_EQ(cache.getOrLoad(group, "short", shortLoader, w, h), nullptr);
}

} // namespace
