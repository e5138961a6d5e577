/*
 * Turns encoded pictures, from memory, a file or the program's assets folder, into RGBA pixels,
 * and loads text resources. The file and resource entry points read all the bytes and hand them to
 * DecodeImageMemory, which picks a decoder by the leading bytes and leaves whatever it does not
 * recognise to stb_image. An icon is a container: one frame is picked from it and goes through the
 * stb path, a bitmap frame after being rebuilt as a BMP file. The decoders fill the caller's
 * outputs only once decoding has succeeded, so the clearing done by the entry points still holds
 * after a failure.
 */
#include "platform/images.h"

#include "platform/files.h"
#include "platform/system_info.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>

namespace platform {

namespace {

// Returns false so that a caller can set the reason and leave in one statement; a null error drops
// the message.
bool Fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// Runs before pixel memory is allocated. A side of exactly 16384 passes, and 16384 * 16384 * 4
// bytes is the 1 GiB bound.
bool CheckSize(int w, int h, std::string* error) {
    if (w <= 0 || h <= 0) return Fail(error, "Nulova velikost obrazku");
    if (w > kMaxImageSide || h > kMaxImageSide) return Fail(error, "Obrazek je prilis velky (max 16384 px na stranu)");
    return true;
}

// Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit. Bytes 28 00 00 00 (hex) give 40.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool DecodeWebp(const uint8_t* data, size_t length, std::vector<uint8_t>& rgba, int& width, int& height,
                std::string* error) {
    int w = 0, h = 0;
    if (!WebPGetInfo(data, length, &w, &h)) return Fail(error, "Chybny snimek obrazku");
    if (!CheckSize(w, h, error)) return false;
    // Decoded into a local buffer, so a failure halfway leaves rgba untouched. Rows are packed,
    // with a stride of w * 4.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    if (!WebPDecodeRGBAInto(data, length, pixels.data(), pixels.size(), w * 4)) return Fail(error, "Chybny snimek obrazku");
    rgba = std::move(pixels);
    width = w;
    height = h;
    return true;
}

// A TIFF read from memory: libtiff reads through these callbacks.
struct TiffSource {
    const uint8_t* data;
    toff_t size, at;
};
// Copies what is left, at most n bytes, and moves the position on; a short count tells libtiff
// that the data ended. With size 100, position 90 and n 20 it copies 10 bytes. A position past the
// end, which TiffSeek allows, yields 0.
tsize_t TiffRead(thandle_t h, tdata_t buffer, tsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    const toff_t left = s->at < s->size ? s->size - s->at : 0;
    const toff_t count = std::min<toff_t>(left, static_cast<toff_t>(n));
    std::memcpy(buffer, s->data + s->at, count);
    s->at += count;
    return static_cast<tsize_t>(count);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0;
    // toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps back:
    // position 100 with offset -8 gives 92.
    s->at = base + offset;
    return s->at;
}
// Nothing to release: the bytes belong to the caller and the TiffSource to DecodeTiff's stack.
int TiffClose(thandle_t) {
    return 0;
}
toff_t TiffSize(thandle_t h) {
    return static_cast<TiffSource*>(h)->size;
}
// Zero says that no mapping is available, so libtiff reads through TiffRead instead.
int TiffMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void TiffUnmap(thandle_t, tdata_t, toff_t) {}
void TiffQuiet(const char*, const char*, va_list) {}

bool DecodeTiff(const uint8_t* data, size_t length, std::vector<uint8_t>& rgba, int& width, int& height,
                std::string* error) {
    // libtiff keeps these handlers for the whole process; the quiet ones stop it from printing to
    // stderr, and failures are reported through error instead.
    TIFFSetErrorHandler(TiffQuiet);
    TIFFSetWarningHandler(TiffQuiet);
    // Must outlive the TIFF handle, which keeps a pointer to it; both paths after a successful
    // open close the handle before returning.
    TiffSource source{data, static_cast<toff_t>(length), 0};
    TIFF* tiff = TIFFClientOpen("obrazek", "rm", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                TiffUnmap);
    if (!tiff) return Fail(error, "Data nejsou podporovany obrazek");
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    // Clamped before the cast to int: a width of 4294967295 would turn into -1 and be reported as
    // zero size, while clamped to 16385 it is reported as too large.
    if (!CheckSize(static_cast<int>(std::min<uint32_t>(w, kMaxImageSide + 1)),
                   static_cast<int>(std::min<uint32_t>(h, kMaxImageSide + 1)), error)) {
        TIFFClose(tiff);
        return false;
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    // The orientation asks for the top row first, as rgba needs it. The final 0 tells libtiff not
    // to stop at the first read error, so a partly damaged picture may still be accepted.
    const bool ok = TIFFReadRGBAImageOriented(tiff, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0) != 0;
    TIFFClose(tiff);
    if (!ok) return Fail(error, "Chybny snimek obrazku");
    rgba.resize(pixels.size() * 4);
    // libtiff packs a pixel into one 32-bit value; its macros take out the channels whatever the
    // machine's byte order.
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4 + 0] = static_cast<uint8_t>(TIFFGetR(pixels[i]));
        rgba[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(pixels[i]));
        rgba[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(pixels[i]));
        rgba[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(pixels[i]));
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool DecodeStb(const uint8_t* data, int size, std::vector<uint8_t>& rgba, int& width, int& height,
               std::string* error) {
    int w = 0, h = 0, channels = 0;
    // The size is checked before any pixel is decoded, so a picture that
    // claims to be enormous costs no memory.
    if (!stbi_info_from_memory(data, size, &w, &h, &channels)) return Fail(error, "Data nejsou podporovany obrazek");
    if (!CheckSize(w, h, error)) return false;
    // The 4 forces RGBA output whatever the file holds; channels receives the file's own count and
    // is not used.
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
    if (!pixels) return Fail(error, "Chybny snimek obrazku");
    rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(pixels);
    width = w;
    height = h;
    return true;
}

// An icon file holds one picture per size. Without a preferred size the first frame is taken; with one, the
// smallest frame that reaches it, or the largest when none does (of equal sizes the earlier). A frame's size is the
// larger of its width and height (0 in the directory standing for 256). A frame is a PNG, or a bitmap without its
// file header whose height counts the transparency mask too.
bool DecodeIcon(const uint8_t* data, size_t length, int preferredSize, std::vector<uint8_t>& rgba, int& width,
                int& height, std::string* error) {
    // Reads bytes 4 and 5 unchecked: the caller must have made sure of at least 6 bytes. The
    // directory follows, 16 bytes per frame.
    const size_t count = data[4] | data[5] << 8;
    if (count == 0 || length < 6 + count * 16) return Fail(error, "Data nejsou podporovany obrazek");
    auto sideOf = [&](size_t i) {
        const uint8_t* e = data + 6 + i * 16;
        return std::max(e[0] == 0 ? 256 : e[0], e[1] == 0 ? 256 : e[1]);
    };
    size_t best = 0;
    if (preferredSize > 0) {
        int bestSide = sideOf(0);
        for (size_t i = 1; i < count; ++i) {
            const int side = sideOf(i);
            // Below the wanted size a larger frame wins; once it is reached, only a smaller one
            // that still reaches it does. Wanting 32 among 16, 48, 32 goes 16, 48, 32; wanting 64
            // stops at 48. Strict comparisons keep the earlier of equals.
            if ((bestSide < preferredSize && side > bestSide) ||
                (bestSide >= preferredSize && side >= preferredSize && side < bestSide)) {
                best = i;
                bestSide = side;
            }
        }
    }
    const uint8_t* e = data + 6 + best * 16;
    const uint32_t size = Le32(e + 8), offset = Le32(e + 12);
    // Compared by subtraction because offset + size could wrap in 32 bits. The minimum of 40
    // covers the header fields read below, up to byte 35, and applies to PNG frames too.
    if (offset >= length || size > length - offset || size < 40) return Fail(error, "Chybny snimek obrazku");
    const uint8_t* frame = data + offset;
    if (std::memcmp(frame, "\x89PNG", 4) == 0) return DecodeStb(frame, static_cast<int>(size), rgba, width, height, error);
    // A bitmap: given the file header it lacks and its own height.
    const uint32_t header = Le32(frame);
    if (header < 40 || header > size) return Fail(error, "Chybny snimek obrazku");
    std::vector<uint8_t> bmp(14 + size);
    bmp[0] = 'B';
    bmp[1] = 'M';
    const uint32_t fileSize = 14 + size;
    const uint16_t bits = static_cast<uint16_t>(frame[14] | frame[15] << 8);
    uint32_t paletteEntries = Le32(frame + 32);
    // A zero palette count means the full palette for the depth: 8 bits give 256 entries, so with
    // a 40-byte header the pixels start at 14 + 40 + 1024 = 1078. Deeper bitmaps with a zero count
    // have no palette, giving 54.
    if (paletteEntries == 0 && bits <= 8) paletteEntries = 1u << bits;
    const uint32_t pixelsAt = 14 + header + paletteEntries * 4;
    for (int i = 0; i < 4; ++i) {
        bmp[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
        bmp[10 + i] = static_cast<uint8_t>(pixelsAt >> (8 * i));
    }
    std::memcpy(bmp.data() + 14, frame, size);
    // The height sits at byte 8 of the bitmap header, hence at 14 + 8 in the rebuilt file. A
    // 32-pixel icon stores 64, picture plus mask, and 32 is written back.
    const uint32_t halfHeight = Le32(frame + 8) / 2;
    for (int i = 0; i < 4; ++i)
        bmp[14 + 8 + i] = static_cast<uint8_t>(halfHeight >> (8 * i));
    return DecodeStb(bmp.data(), static_cast<int>(bmp.size()), rgba, width, height, error);
}

} // namespace

bool DecodeImageMemory(const uint8_t* data, size_t length, int preferredSize, std::vector<uint8_t>& rgba,
                       int& width, int& height, std::string* error) {
    rgba.clear();
    width = height = 0;
    if (!data || length == 0) return Fail(error, "Prazdny vstupni buffer");
    // The decoders below take sizes as int, so the casts rely on this limit.
    if (length >= (uint64_t(1) << 32) || length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return Fail(error, "Vstupni buffer je prilis velky");
    if (length >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return DecodeWebp(data, length, rgba, width, height, error);
    if (length >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0))
        return DecodeTiff(data, length, rgba, width, height, error);
    // The length test also covers the count bytes that DecodeIcon reads without checking.
    if (length >= 6 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0)
        return DecodeIcon(data, length, preferredSize, rgba, width, height, error);
    return DecodeStb(data, static_cast<int>(length), rgba, width, height, error);
}

bool DecodeImageFile(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height, std::string* error) {
    rgba.clear();
    width = height = 0;
    std::string bytes;
    if (path.empty() || !ReadWholeFile(path, bytes) || bytes.empty())
        return Fail(error, "Soubor nelze otevrit nebo neni podporovany obrazek");
    std::string why;
    if (DecodeImageMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, rgba, width, height, &why))
        return true;
    // Content no decoder takes (another kind of file, or a damaged one) reads as the file's own failure.
    if (why == "Data nejsou podporovany obrazek") why = "Soubor nelze otevrit nebo neni podporovany obrazek";
    if (error) *error = why;
    return false;
}

std::string ResourcePath(const std::string& name) {
    // Any ".." in the name is refused, which keeps the lookup from climbing out of the assets
    // folders; a name such as "a..b" is refused as well.
    if (name.empty() || name.find("..") != std::string::npos) return {};
    const std::string folder = ExecutableFolder();
    // Beside the program when installed; in the build tree the programs sit
    // up to three folders below build/assets.
    for (const char* up : {"/assets/", "/../assets/", "/../../assets/", "/../../../assets/"}) {
        const std::string candidate = folder + up + name;
        // The first readable candidate wins, so assets beside the program take precedence over
        // those further up.
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

bool DecodeImageResource(const std::string& name, int preferredSize, std::vector<uint8_t>& rgba, int& width,
                         int& height, std::string* error) {
    rgba.clear();
    width = height = 0;
    const std::string path = ResourcePath(name);
    if (path.empty()) return Fail(error, "Prostredek nenalezen");
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.empty()) return Fail(error, "Prostredek je prazdny");
    return DecodeImageMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), preferredSize, rgba, width,
                             height, error);
}

std::string LoadResourceText(const std::string& name) {
    const std::string path = ResourcePath(name);
    std::string bytes;
    if (path.empty() || !ReadWholeFile(path, bytes)) return {};
    // The size test keeps the 3-byte comparison inside the data; a file holding nothing but the
    // mark gives an empty text.
    if (bytes.size() > 2 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) bytes.erase(0, 3);
    return bytes;
}

} // namespace platform
