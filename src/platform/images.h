#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pictures that are not video (skin images, the program's icon, the splash
// picture, posters, still pictures) decoded into plain RGBA: rows top to
// bottom, each exactly width * 4 bytes, red, green, blue, alpha, not
// premultiplied. PNG, JPEG, BMP, GIF (first frame), TGA, WebP, TIFF (first
// page), ICO and a few more.
// Resources of the program (icon, splash picture, texts) are files under
// assets/ beside the executable (or up to three folders up, for the
// build tree).
//
// Threads: any thread; nothing is shared. Failure convention: false plus a
// Czech message without diacritics in *error (when given); outputs are
// emptied first and stay empty on failure. Nothing throws.
namespace platform {

// The largest side a picture may have; bounds a decode to 1 GiB of pixels.
constexpr int kMaxImageSide = 16384;

bool DecodeImageFile(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height,
                     std::string* error = nullptr);
// preferredSize chooses among the sizes of an icon file: that size or the
// next larger one, the largest when none is as large or it is 0 or less.
bool DecodeImageMemory(const uint8_t* data, size_t length, int preferredSize, std::vector<uint8_t>& rgba, int& width,
                       int& height, std::string* error = nullptr);
// A picture among the program's resources (for example "splash.png").
bool DecodeImageResource(const std::string& name, int preferredSize, std::vector<uint8_t>& rgba, int& width,
                         int& height, std::string* error = nullptr);

// The path of a resource file; empty when it is not found.
std::string ResourcePath(const std::string& name);
// A text resource without a leading UTF-8 byte-order mark (removed only when
// the text is longer than 2 bytes); empty when missing or empty.
std::string LoadResourceText(const std::string& name);

// Resource names of the player.
inline constexpr const char* kIconResource = "icon.png";
inline constexpr const char* kSplashResource = "splash.png";
inline constexpr const char* kLicenceResource = "eula.txt";
inline constexpr const char* kNoticesResource = "notices.txt";

} // namespace platform
