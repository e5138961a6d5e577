#pragma once

#include <cstdint>
#include <functional>
#include <imgui.h>
#include <string>
#include <unordered_map>
#include <vector>

// Pictures of the interface as OpenGL textures, decoded once. All windows'
// contexts share one share group, so a texture made in one window draws in
// every other; the cache keeps one texture per image key and share group and
// starts over when the group changes (the window system was restarted).
// A picture that cannot be decoded is remembered as failed and not decoded
// again until the cache is cleared.
//
// Threads: UI thread, with a context of the group current (textures are
// made and deleted there). Failure convention: a null texture id.
namespace platform {

// The share group the window contexts belong to now: a number that changes
// each time the window system starts; 0 while it is not running.
uint64_t CurrentShareGroup();

// A texture of RGBA bytes in the current context's share group; 0 when there
// is no current context, no data or a side is not positive.
ImTextureID CreateRgbaTexture(const void* rgba, int width, int height);
void DeleteTexture(ImTextureID texture);

class ImageTextureCache {
public:
    using Loader = std::function<bool(std::vector<uint8_t>& rgba, int& width, int& height)>;

    ~ImageTextureCache();

    // An image file's texture (the file's UTF-8 path is the key).
    ImTextureID get(uint64_t group, const std::string& path, int& width, int& height);
    // A picture resource's texture; key "res:<name>@<preferredSize>".
    ImTextureID getResource(uint64_t group, const std::string& name, int preferredSize, int& width, int& height);
    // The shared lookup: width and height 0 and a null id for a zero group or any failure.
    ImTextureID getOrLoad(uint64_t group, const std::string& key, const Loader& loader, int& width, int& height);
    // Deletes every texture (when a context is current) and forgets the group.
    void clear();

    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        ImTextureID texture = nullptr;
        int width = 0, height = 0;
        bool failed = false;
    };
    uint64_t group_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace platform
