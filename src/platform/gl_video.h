#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// OpenGL pieces of video playback: NV12 pictures as a pair of textures (luma R8, interleaved chroma RG8 at half
// size) in the windows' share group, sync objects that order a writer's upload before a reader's drawing across
// contexts, the GLSL pass that converts NV12 to RGBA, and a context of its own for a thread without a window.
//
// Threads: every call needs a GL 3.3 context current on the calling thread (except OffscreenGlContext::create and
// ReleaseNv12Textures, which say what they need). Textures and sync objects are shared by all contexts of one
// share group. Failures are false or zero results; nothing is logged here.
namespace platform {

// Whether the calling thread has a current GL context.
bool HasCurrentGlContext();

// A GL 3.3 core context on a hidden 1 × 1 window, for a decoder thread or a test. With shareWith it joins that
// context's share group. create and destruction run on one thread (SDL's video subsystem is started as needed; a
// missing display is a false result); makeCurrent binds it to the calling thread.
class OffscreenGlContext {
public:
    OffscreenGlContext() = default;
    ~OffscreenGlContext();
    OffscreenGlContext(const OffscreenGlContext&) = delete;
    OffscreenGlContext& operator=(const OffscreenGlContext&) = delete;

    bool create(const OffscreenGlContext* shareWith = nullptr);
    bool makeCurrent();
    void doneCurrent(); // unbinds the calling thread's context

private:
    void* window_ = nullptr;
    void* context_ = nullptr;
    bool sdlStarted_ = false;
};

// An NV12 picture on the graphics card: luma width × height (R8) and chroma ceil(width / 2) × ceil(height / 2)
// (RG8: U in red, V in green). Texture names are 0 when not made.
struct GlNv12Textures {
    uint32_t luma = 0, chroma = 0;
    uint32_t width = 0, height = 0;
};

bool CreateNv12Textures(uint32_t width, uint32_t height, GlNv12Textures& out);
// Deletes the textures now when a context is current on the calling thread, else later, on the next
// DeletePendingGlTextures of a thread that has one. Any thread.
void ReleaseNv12Textures(GlNv12Textures& textures);
// Deletes the textures released without a current context. Call with a context of the share group current.
void DeletePendingGlTextures();
size_t PendingGlTextureCount();

// Uploads the visible width × height area of an NV12 buffer (luma plane of allocHeight rows, rowPitch =
// max(stride, allocWidth) bytes apart, then (allocHeight + 1) / 2 chroma rows) into the textures' top-left corner.
bool UploadNv12(const GlNv12Textures& textures, const uint8_t* src, size_t srcSize, uint32_t allocWidth,
                uint32_t allocHeight, size_t stride, uint32_t width, uint32_t height);

// A sync object after the commands issued so far (flushed, so other contexts can wait for it); null on failure.
using GlFence = void*;
GlFence InsertGlFence();
// Waits up to timeoutMs for the fence; true when it signalled (or fence is null).
bool WaitGlFence(GlFence fence, int timeoutMs);
void DeleteGlFence(GlFence fence);

// The NV12 to RGBA render pass: draws the area of the textures into an RGBA texture of the picture's size with
// the coefficients of the colour flags (BT.709 or BT.601, full or limited range), chroma taken from the sample at
// (x / 2, y / 2) as the processor's conversion does.
class GlNv12Converter {
public:
    GlNv12Converter() = default;
    ~GlNv12Converter();
    GlNv12Converter(const GlNv12Converter&) = delete;
    GlNv12Converter& operator=(const GlNv12Converter&) = delete;

    // Compiles and links the shaders; false with the compiler's message in *error.
    bool init(std::string* error = nullptr);
    bool convert(const GlNv12Textures& source, uint32_t width, uint32_t height, bool bt709, bool fullRange);
    uint32_t outputTexture() const { return output_; }
    // Reads the last converted picture back (width × 4 bytes per row, top row first).
    bool readRgba(std::vector<uint8_t>& out) const;
    void release();

private:
    uint32_t program_ = 0, vertexArray_ = 0, framebuffer_ = 0, output_ = 0;
    int locLuma_ = -1, locChroma_ = -1, locCoeffs_ = -1, locOffsets_ = -1;
    uint32_t outWidth_ = 0, outHeight_ = 0;
    void* context_ = nullptr;  // the context the vertex array and framebuffer were made in
    bool ownsProgram_ = false; // built outside the windows' share group, so deleted with the converter
};

} // namespace platform
