#include "platform/images.h"

#include "platform/files.h"
#include "platform/system_info.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <stb/stb_image.h>
#include <unistd.h>

namespace platform {

namespace {

bool Fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

} // namespace

bool DecodeImageMemory(const uint8_t* data, size_t length, int /*preferredSize*/, std::vector<uint8_t>& rgba,
                       int& width, int& height, std::string* error) {
    rgba.clear();
    width = height = 0;
    if (!data || length == 0) return Fail(error, "Prazdny vstupni buffer");
    if (length >= (uint64_t(1) << 32) || length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return Fail(error, "Vstupni buffer je prilis velky");
    const int size = static_cast<int>(length);
    int w = 0, h = 0, channels = 0;
    // The size is checked before any pixel is decoded, so a picture that
    // claims to be enormous costs no memory.
    if (!stbi_info_from_memory(data, size, &w, &h, &channels)) return Fail(error, "Data nejsou podporovany obrazek");
    if (w <= 0 || h <= 0) return Fail(error, "Nulova velikost obrazku");
    if (w > kMaxImageSide || h > kMaxImageSide) return Fail(error, "Obrazek je prilis velky (max 16384 px na stranu)");
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
    if (!pixels) return Fail(error, "Chybny snimek obrazku");
    rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(pixels);
    width = w;
    height = h;
    return true;
}

bool DecodeImageFile(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height, std::string* error) {
    rgba.clear();
    width = height = 0;
    std::string bytes;
    if (path.empty() || !ReadWholeFile(path, bytes) || bytes.empty())
        return Fail(error, "Soubor nelze otevrit nebo neni podporovany obrazek");
    return DecodeImageMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, rgba, width, height,
                             error);
}

std::string ResourcePath(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return {};
    const std::string folder = ExecutableFolder();
    // Beside the program when installed; in the build tree the programs sit
    // up to three folders below build/assets.
    for (const char* up : {"/assets/", "/../assets/", "/../../assets/", "/../../../assets/"}) {
        const std::string candidate = folder + up + name;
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
    if (bytes.size() > 2 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) bytes.erase(0, 3);
    return bytes;
}

} // namespace platform
