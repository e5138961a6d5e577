// Still pictures as frames of the video windows: the side limit of picture items (the picture decoder's), and
// refusals that keep the decoder's own reason.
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

TEST(StillPictureFrame, PictureItemsAreRefusedOverTheDecodersSideLimitWithTheReason) {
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
    const char* tooLarge = "Obrazek je prilis velky (max 16384 px na stranu)";
    const StillCase cases[] = {
        // A picture item takes what the picture decoder takes (a 61-megapixel photo is 9504 pixels wide).
        {"largest side", picture("wide.png", "16384x16"), 16384, 16, ""},
        {"wider than the decoder takes", picture("wider.png", "16385x16"), 0, 0, tooLarge},
        {"taller than the decoder takes", picture("taller.png", "16x16385"), 0, 0, tooLarge},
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
