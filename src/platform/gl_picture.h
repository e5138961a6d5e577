#pragma once

#include "platform/gl_video.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One video picture as an RGBA texture of the windows' share group, ready to be drawn by the interface. It takes a
// picture as RGBA bytes, as tight NV12 bytes (uploaded as two planes and converted to RGBA on the graphics card by
// the NV12 pass), or as NV12 textures already on the card (a decoder's pool place, converted the same way).
//
// Threads: the UI thread, with a window context of the share group current for every call except the destructor
// (which leaves textures of a context that is gone to DeletePendingGlTextures). Failures are false results; the
// texture then keeps the previous picture.
namespace platform {

class GlPicture {
public:
    GlPicture() = default;
    ~GlPicture();
    GlPicture(const GlPicture&) = delete;
    GlPicture& operator=(const GlPicture&) = delete;

    // width × height × 4 bytes, top row first.
    bool uploadRgba(const uint8_t* rgba, size_t size, uint32_t width, uint32_t height);
    // height rows of width luma bytes, then height / 2 rows of width interleaved U, V bytes (width and height even).
    bool uploadNv12(const uint8_t* nv12, size_t size, uint32_t width, uint32_t height, bool bt709, bool fullRange);
    // The visible width × height of NV12 textures on the card.
    bool convertTextures(const GlNv12Textures& source, uint32_t width, uint32_t height, bool bt709, bool fullRange);

    // Whether the NV12 pass builds in the current context (built once, kept for the uploads); error (may be null)
    // gets the compiler's reason when it does not.
    bool canConvertNv12(std::string* error = nullptr);

    // The texture to draw (GL name; 0 while empty) and the picture's size.
    uint32_t texture() const;
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Reads the picture back (width × 4 bytes per row, top row first); for checks.
    bool readRgba(std::vector<uint8_t>& out);
    void release();

private:
    bool ensureConverter();

    uint32_t rgba_ = 0; // own texture of RGBA uploads
    bool converted_ = false;
    GlNv12Textures planes_;
    GlNv12Converter converter_;
    bool converterReady_ = false;
    uint32_t width_ = 0, height_ = 0;
};

} // namespace platform
