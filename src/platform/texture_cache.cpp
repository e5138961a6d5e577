/*
 * Uploads RGBA pixels as OpenGL textures and keeps the results by string key. Both get and
 * getResource just build a key and a decoding callback; getOrLoad then answers from entries_ or
 * decodes, uploads and stores the outcome, failures included. The entries belong to the single
 * share group held in group_, so the two are reset together.
 */
#include "platform/texture_cache.h"

#include "platform/gui_window.h"
#include "platform/images.h"

#include <SDL.h>
#include <SDL_opengl.h>

namespace platform {

ImTextureID CreateRgbaTexture(const void* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0 || !SDL_GL_GetCurrentContext()) return nullptr;
    GLint previous = 0;
    // The caller's binding is saved here and restored after the upload, on failure too.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps; with only level 0 uploaded, the texture would be
    // incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Unpack settings are context state: a row length left by other code would make GL read the
    // rows at a wrong stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    NoteTextureUpload();
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (!ok) {
        glDeleteTextures(1, &texture);
        return nullptr;
    }
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture));
}

void DeleteTexture(ImTextureID texture) {
    if (!texture || !SDL_GL_GetCurrentContext()) return;
    const GLuint name = static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture));
    glDeleteTextures(1, &name);
}

ImageTextureCache::~ImageTextureCache() {
    clear();
}

ImTextureID ImageTextureCache::get(uint64_t group, const std::string& path, int& width, int& height) {
    return getOrLoad(
        group, path, [&path](std::vector<uint8_t>& rgba, int& w, int& h) { return DecodeImageFile(path, rgba, w, h); },
        width, height);
}

ImTextureID ImageTextureCache::getResource(uint64_t group, const std::string& name, int preferredSize, int& width,
                                           int& height) {
    // The size is part of the key, so one name at 16 and at 32 gives two entries.
    const std::string key = "res:" + name + "@" + std::to_string(preferredSize);
    return getOrLoad(
        group, key,
        [&](std::vector<uint8_t>& rgba, int& w, int& h) {
            return DecodeImageResource(name, preferredSize, rgba, w, h);
        },
        width, height);
}

ImTextureID ImageTextureCache::getOrLoad(uint64_t group, const std::string& key, const Loader& loader, int& width,
                                         int& height) {
    width = height = 0;
    if (group == 0) return nullptr;
    // Old ids are dropped without deleting them: in the new group the same numbers may name other
    // textures.
    if (group != group_) {
        // The textures of an earlier group are gone with its contexts.
        entries_.clear();
        group_ = group;
    }
    if (auto it = entries_.find(key); it != entries_.end()) {
        if (it->second.failed) return nullptr;
        width = it->second.width;
        height = it->second.height;
        return it->second.texture;
    }
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    Entry entry;
    // The buffer must cover the claimed size, since GL reads it unchecked: 100 x 50 needs 20000
    // bytes.
    const bool decoded = loader && loader(rgba, w, h) && w > 0 && h > 0 &&
                         rgba.size() >= static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (decoded) entry.texture = CreateRgbaTexture(rgba.data(), w, h);
    if (entry.texture) {
        entry.width = width = w;
        entry.height = height = h;
    } else {
        // A failed upload lands here too, not just a failed decode.
        entry.failed = true;
    }
    entries_.emplace(key, entry);
    return entry.texture;
}

void ImageTextureCache::clear() {
    for (auto& [key, entry] : entries_)
        DeleteTexture(entry.texture);
    entries_.clear();
    group_ = 0;
}

} // namespace platform
