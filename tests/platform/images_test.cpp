/*
 * Checks picture decoding from memory, from files and from the program's resources, along with the
 * loading of resource texts. The inputs are built on the spot: Encode makes a picture whose pixels
 * follow a formula, and Icon can pack several such pictures into one icon file. The first test
 * compares sizes and error texts, the second compares pixels against the same formula, so the two
 * must change together. The last test works on the real resource folder, which must hold the
 * splash, icon and licence files and be writable.
 */
#include "platform/files.h"
#include "platform/fonts.h"
#include "platform/images.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stb/stb_image_write.h>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>
#include <webp/encode.h>

namespace {

// The stb writers may hand over one picture in several pieces, so each call appends to the string
// passed as context instead of replacing it.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A w x h picture whose pixel (x, y) is (x, y, x + y, 255 - x) in RGBA, encoded as kind.
std::string Encode(const std::string& kind, int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // The casts wrap values above 255, which matters only for the large pictures, where
            // just the size is compared. In the 6 x 4 picture of the pixel test nothing wraps: the
            // last pixel (5, 3) is 5, 3, 8, 250.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = static_cast<uint8_t>(255 - x);
        }
    std::string out;
    if (kind == "png") stbi_write_png_to_func(AppendBytes, &out, w, h, 4, px.data(), w * 4);
    if (kind == "bmp") stbi_write_bmp_to_func(AppendBytes, &out, w, h, 4, px.data());
    if (kind == "jpg") stbi_write_jpg_to_func(AppendBytes, &out, w, h, 4, px.data(), 95);
    if (kind == "tga") stbi_write_tga_to_func(AppendBytes, &out, w, h, 4, px.data());
    if (kind == "webp") {
        uint8_t* encoded = nullptr;
        // Lossless, so the pixel test can demand exact values. The library allocates the buffer,
        // which has to go back through WebPFree once its bytes are copied.
        const size_t size = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &encoded);
        out.assign(reinterpret_cast<const char*>(encoded), size);
        WebPFree(encoded);
    }
    if (kind == "tif") {
        // TIFFOpen works on a path, so this kind goes through a temporary file and is read back.
        testsupport::TempDir dir;
        const std::string path = (dir / "p.tif").string();
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Declares the fourth sample as alpha that is not multiplied into the colours, so the
        // stored colours are already the ones the pixel test expects.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        for (int y = 0; y < h; ++y)
            TIFFWriteScanline(tiff, &px[static_cast<size_t>(y) * w * 4], static_cast<uint32_t>(y), 0);
        // Closing writes out the rest of the file, so it must come before the read below.
        TIFFClose(tiff);
        std::ifstream in(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// An icon file with one frame per picture (each a PNG, or a bitmap without its file header and with its height
// doubled for the mask, as icon files keep them).
std::string Icon(const std::vector<std::pair<int, std::string>>& frames) {
    // The explicit length is needed: the literal starts with a zero byte and would otherwise give
    // an empty string.
    std::string out("\0\0\1\0", 4);
    out += static_cast<char>(frames.size());
    out += '\0';
    // Pictures start after the 6-byte header and one 16-byte entry per frame, so with two frames
    // the first is at 38.
    size_t offset = 6 + frames.size() * 16;
    std::string data;
    for (const auto& [side, picture] : frames) {
        std::string frame = picture;
        // A bitmap loses its 14-byte file header, which leaves the height 8 bytes into what
        // remains. A 32 px picture then states 64.
        if (frame.compare(0, 2, "BM") == 0) {
            frame = frame.substr(14);
            int32_t height = 0;
            std::memcpy(&height, frame.data() + 8, 4);
            height *= 2;
            std::memcpy(frame.data() + 8, &height, 4);
        }
        char entry[16] = {};
        // The side is what the entry claims and need not match the picture, which the tests use.
        // 256 does not fit in a byte and is written as 0.
        entry[0] = static_cast<char>(side == 256 ? 0 : side);
        entry[1] = entry[0];
        entry[4] = 1;
        entry[6] = 32;
        // The position counts from the start of the file and must be taken before this frame joins
        // data. If the first of two frames has 100 bytes, they sit at 38 and 138.
        const uint32_t size = static_cast<uint32_t>(frame.size()), at = static_cast<uint32_t>(offset + data.size());
        std::memcpy(entry + 8, &size, 4);
        std::memcpy(entry + 12, &at, 4);
        out.append(entry, 16);
        data += frame;
    }
    return out + data;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    int width, height; // 0 when refused
    const char* error;
    // Last and defaulted, so only the icon rows that ask for a size give it. With 0 the first
    // frame is expected.
    int preferredSize = 0;
};

TEST(ImageDecode, FormatsSizesAndRefusals) {
    const std::string png = Encode("png", 6, 4);
    // The icon rows tell by the decoded size which frame was chosen. Asking for 24 among 48, 16
    // and 32 must give 32, although 48 comes first and also reaches it. The two frames that both
    // claim 32 hold pictures of 30 and 31 px, so a tie shows its winner. The limit is inclusive:
    // 16384 passes and 16385 does not, for either side.
    const DecodeCase cases[] = {
        {"png", png, 6, 4, ""},
        {"bmp", Encode("bmp", 6, 4), 6, 4, ""},
        {"jpeg", Encode("jpg", 17, 9), 17, 9, ""},
        {"tga", Encode("tga", 5, 3), 5, 3, ""},
        {"webp", Encode("webp", 7, 5), 7, 5, ""},
        {"tiff", Encode("tif", 9, 4), 9, 4, ""},
        {"icon, first frame", Icon({{16, Encode("png", 16, 16)}, {32, Encode("bmp", 32, 32)}}), 16, 16, ""},
        {"icon at 24: the smallest frame that reaches it",
         Icon({{48, Encode("png", 48, 48)}, {16, Encode("png", 16, 16)}, {32, Encode("bmp", 32, 32)}}), 32, 32, "", 24},
        {"icon at 64: the largest frame when none reaches it",
         Icon({{16, Encode("png", 16, 16)}, {48, Encode("png", 48, 48)}, {32, Encode("png", 32, 32)}}), 48, 48, "", 64},
        {"icon of two frames of one size: the earlier",
         Icon({{32, Encode("png", 30, 30)}, {32, Encode("png", 31, 31)}}), 30, 30, "", 32},
        {"icon of one png frame", Icon({{48, Encode("png", 48, 48)}}), 48, 48, ""},
        {"largest side", Encode("png", 16384, 16), 16384, 16, ""},
        {"side over the limit", Encode("png", 16385, 16), 0, 0, "Obrazek je prilis velky (max 16384 px na stranu)"},
        {"height over the limit", Encode("png", 2, 16385), 0, 0, "Obrazek je prilis velky (max 16384 px na stranu)"},
        {"garbage", std::string(300, '\x5a'), 0, 0, "Data nejsou podporovany obrazek"},
        {"truncated png", png.substr(0, png.size() / 2), 0, 0, "Chybny snimek obrazku"},
        {"empty", std::string(), 0, 0, "Prazdny vstupni buffer"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start with leftovers so that a refusal has to reset them: width and height
        // to 0 and the pixels to none.
        std::vector<uint8_t> rgba{1, 2, 3};
        int w = -1, h = -1;
        std::string error;
        const bool ok = platform::DecodeImageMemory(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                                    c.preferredSize, rgba, w, h, &error);
        EXPECT_EQ(ok, c.width > 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(rgba.size(), static_cast<size_t>(c.width) * c.height * 4);
        EXPECT_EQ(error, ok ? "" : c.error);
    }
}

// Only formats that keep colours and alpha exactly can be compared this way, so JPEG is left out.
// The icon holds a bitmap frame, whose rows are stored bottom to top and must come out turned
// over.
TEST(ImageDecode, PixelsAreRgbaRowsTopToBottomWithAlphaKept) {
    testsupport::TempDir dir;
    for (const std::string kind : {"png", "webp", "tif", "icon"}) {
        const std::string path = (dir / ("a." + kind)).string();
        testsupport::WriteFile(path, kind == "icon" ? Icon({{6, Encode("bmp", 6, 4)}}) : Encode(kind, 6, 4));
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        // Must stop the test on failure, since the loops below index rgba by the returned size.
        ASSERT_TRUE(platform::DecodeImageFile(path, rgba, w, h)) << kind;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                // Compared as int so that a mismatch prints numbers instead of characters.
                ASSERT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{x, y, x + y, 255 - x}))
                    << kind << " " << x << "," << y;
            }
    }
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(platform::DecodeImageFile((dir / "missing.png").string(), rgba, w, h, &error));
    EXPECT_EQ(error, "Soubor nelze otevrit nebo neni podporovany obrazek");
    EXPECT_FALSE(platform::DecodeImageFile(dir.str(), rgba, w, h, &error)); // a folder
    // The vector was fresh before the two failed calls, so this shows that neither left pixels
    // behind.
    EXPECT_TRUE(rgba.empty());
    // A file no decoder takes reads as the file's failure, not the data's.
    testsupport::WriteFile((dir / "text.png").string(), std::string(300, 'x'));
    EXPECT_FALSE(platform::DecodeImageFile((dir / "text.png").string(), rgba, w, h, &error));
    EXPECT_EQ(error, "Soubor nelze otevrit nebo neni podporovany obrazek");
}

TEST(Resources, PicturesAndTextsBesideTheProgram) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    std::string error;
    EXPECT_TRUE(platform::DecodeImageResource(platform::kSplashResource, 0, rgba, w, h, &error)) << error;
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 270);
    EXPECT_TRUE(platform::DecodeImageResource(platform::kIconResource, 64, rgba, w, h, &error)) << error;
    EXPECT_FALSE(platform::DecodeImageResource("chybi.png", 0, rgba, w, h, &error));
    EXPECT_EQ(error, "Prostredek nenalezen");
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the text begins with the word.
    EXPECT_EQ(platform::LoadResourceText(platform::kLicenceResource).rfind("Ulvo", 0), 0u);
    // A name that climbs out of the resource folder must give an empty path.
    EXPECT_EQ(platform::ResourcePath("../CMakeCache.txt"), "");

    // A byte-order mark goes; two bytes that only begin like one stay.
    const std::string folder = platform::ResourcePath(platform::kLicenceResource);
    // LoadResourceText takes a bare name, so the test files have to lie beside the licence, whose
    // path gives the folder. The process id keeps runs at the same time from sharing a file.
    const std::string base = folder.substr(0, folder.find_last_of('/') + 1) + "test-" + std::to_string(getpid());
    const std::pair<std::string, std::string> texts[] = {{"\xEF\xBB\xBFtext", "text"}, {"\xEF\xBB", "\xEF\xBB"}};
    for (size_t i = 0; i < 2; ++i) {
        const std::string name = base + std::to_string(i) + ".txt";
        testsupport::WriteFile(name, texts[i].first);
        // A mismatch here does not end the test, so the file is still removed from the resource
        // folder.
        EXPECT_EQ(platform::LoadResourceText(name.substr(name.find_last_of('/') + 1)), texts[i].second);
        unlink(name.c_str());
    }
}

} // namespace
