// Still pictures as frames of the video windows: the side limit of picture items (below the general decoder's),
// and refusals that keep the decoder's own reason.
#include "audio/decode/media_gen.h"
#include "support/temp_dir.h"
#include "video/picture/image_frame.h"

#include <gtest/gtest.h>

namespace {

struct StillCase {
    const char* name;
    std::string path;
    uint32_t width, height; // 0 when refused
    const char* error;
};

TEST(StillPictureFrame, PictureItemsAreRefusedOverTheirSideLimitWithTheReason) {
    testsupport::TempDir dir("ulvo-still-frame");
    auto picture = [&](const char* name, const char* size) {
        const std::string path = (dir / name).string();
        // rgb24 from the source on: through the default YUV format an odd side would be cut to an even one.
        EXPECT_TRUE(testmedia::Ffmpeg("-f lavfi -i color=c=red:size=" + std::string(size) +
                                      ",format=rgb24 -frames:v 1 \"" + path + "\""));
        return path;
    };
    const std::string broken = (dir / "broken.png").string();
    testsupport::WriteFile(broken, "not a picture");
    const char* tooLarge = "obrazek je prilis velky (strana nad 8192 bodu)";
    const StillCase cases[] = {
        {"largest side", picture("wide.png", "8192x100"), 8192, 100, ""},
        // The general decoder takes these; a picture item does not.
        {"wider than a picture item", picture("wider.png", "8193x100"), 0, 0, tooLarge},
        {"taller than a picture item", picture("taller.png", "100x8193"), 0, 0, tooLarge},
        {"not a picture", broken, 0, 0, "Soubor nelze otevrit nebo neni podporovany obrazek"},
        {"missing file", (dir / "missing.png").string(), 0, 0, "Soubor nelze otevrit nebo neni podporovany obrazek"},
        {"empty path", "", 0, 0, "prazdna cesta"},
    };
    for (const StillCase& c : cases) {
        SCOPED_TRACE(c.name);
        video::VideoFrame frame;
        frame.width = 7; // a refusal leaves the frame as it was
        std::string error;
        const bool ok = video::LoadImageFrame(c.path, frame, &error);
        EXPECT_EQ(ok, c.width > 0);
        EXPECT_EQ(error, ok ? "" : c.error);
        if (!ok) {
            EXPECT_EQ(frame.width, 7u);
            continue;
        }
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        ASSERT_EQ(frame.rgba.size(), size_t{c.width} * c.height * 4);
        EXPECT_TRUE(frame.bt709);
        EXPECT_TRUE(frame.fullRange);
        EXPECT_EQ(frame.pts, 0.0);
    }
}

} // namespace
