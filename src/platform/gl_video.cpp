/*
 * Converts NV12 pictures to RGBA textures with a GL 3.3 pass, and supplies the contexts, plane
 * textures and fences around it. Planes come from CreateNv12Textures(), are filled by UploadNv12()
 * and are drawn by GlNv12Converter::convert() into its output texture. Textures and programs are
 * shared by the contexts of a share group, but vertex arrays and framebuffers belong to one
 * context, so the converter remembers the context it was set up in. Plane textures released
 * without a context wait in a locked list until DeletePendingGlTextures() runs with one.
 */
#include "platform/gl_video.h"

#include "platform/gui_window.h"
#include "platform/texture_cache.h"
#include "platform/x11_window_loss.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// Guards gPendingTextures, and is held only while the list itself is touched, not during GL calls.
std::mutex gPendingMutex;
std::vector<GLuint> gPendingTextures;

// No vertex buffer is needed: vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), and
// clipping cuts that triangle to the whole target.
const char* kVertexShader = R"(#version 330 core
void main() {
    // One triangle that covers the target.
    vec2 p = vec2((gl_VertexID == 1) ? 3.0 : -1.0, (gl_VertexID == 2) ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// The processor's fixed-point conversion, step for step in integers, so both give the same picture: coefficients
// in units of 1/65536, the sums rounded to whole steps.
const char* kFragmentShader = R"(#version 330 core
uniform sampler2D lumaPlane;
uniform sampler2D chromaPlane;
uniform ivec4 coeffs;  // R from V, G from U, G from V, B from U
uniform ivec2 offsets; // Y offset, Y scale
out vec4 colour;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int y = int(texelFetch(lumaPlane, p, 0).r * 255.0 + 0.5);
    ivec2 uv = ivec2(texelFetch(chromaPlane, p / 2, 0).rg * 255.0 + 0.5) - 128;
    int f = (y - offsets.x) * offsets.y + 32768;
    ivec3 rgb = ivec3(f + uv.y * coeffs.x, f + uv.x * coeffs.y + uv.y * coeffs.z, f + uv.x * coeffs.w) >> 16;
    colour = vec4(vec3(clamp(rgb, 0, 255)) / 255.0, 1.0);
}
)";

// Returns 0 on failure, with the compiler's log, cut to 1023 characters, in error unless that is
// null.
GLuint Compile(GLenum type, const char* text, std::string* error) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        if (error) *error = log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Allocates storage with undefined contents and leaves the texture bound to the active unit.
// Calling it again on the same name replaces size and storage.
void MakeTexture(GLuint texture, GLenum internal, GLenum format, uint32_t w, uint32_t h) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                 format, GL_UNSIGNED_BYTE, nullptr);
    // GL's default minifying filter expects mipmaps; with only level 0 present the texture would
    // be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

// The tests run left to right, so SDL is asked for its context only when video is running and the
// connection stands.
bool HasCurrentGlContext() {
    // A context left current over a connection the server closed is not one to draw or delete with.
    return SDL_WasInit(SDL_INIT_VIDEO) && !DisplayConnectionLost() && SDL_GL_GetCurrentContext() != nullptr;
}

// Undoes create() in reverse order: context, window, then the video subsystem. Each part has its
// own test, so a create() that stopped halfway is cleaned up too.
OffscreenGlContext::~OffscreenGlContext() {
    if (context_) {
        if (SDL_GL_GetCurrentContext() == context_) SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    }
    if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool OffscreenGlContext::create(const OffscreenGlContext* shareWith) {
    // A second call keeps the existing context, whatever shareWith says.
    if (context_) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // Noted at once, so that the destructor balances the start even when the window or context
    // fails. SDL counts these starts, and other users of video keep theirs.
    sdlStarted_ = true;
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // SDL creates a GL context only for a window, so a hidden one of a single pixel serves.
    SDL_Window* window = SDL_CreateWindow("ulvo-gl", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return false;
    window_ = window;
    int shareBefore = 0;
    // The attribute is global to SDL; it is put back below so that contexts created later
    // elsewhere are not affected.
    SDL_GL_GetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, &shareBefore);
    if (shareWith && shareWith->context_) {
        // SDL shares with whichever context is current at creation, so the partner has to be made
        // current first.
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(shareWith->window_),
                           static_cast<SDL_GLContext>(shareWith->context_));
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    } else {
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    }
    context_ = SDL_GL_CreateContext(window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, shareBefore);
    return context_ != nullptr;
}

bool OffscreenGlContext::makeCurrent() {
    return context_ && SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(context_)) == 0;
}

// Lets go of whatever context the calling thread has current. A context must be let go of here
// before another thread can make it current.
void OffscreenGlContext::doneCurrent() {
    SDL_GL_MakeCurrent(nullptr, nullptr);
}

bool CreateNv12Textures(uint32_t width, uint32_t height, GlNv12Textures& out) {
    // Emptied first, so that every failure leaves out without names.
    out = {};
    if (!HasCurrentGlContext() || width == 0 || height == 0) return false;
    GLuint names[2] = {};
    glGenTextures(2, names);
    MakeTexture(names[0], GL_R8, GL_RED, width, height);
    // One U, V pair covers 2 × 2 pixels, rounded up for odd sizes: a 5 × 3 picture gets 3 × 2
    // pairs.
    MakeTexture(names[1], GL_RG8, GL_RG, (width + 1) / 2, (height + 1) / 2);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(2, names);
        return false;
    }
    out = {names[0], names[1], width, height};
    return true;
}

void ReleaseNv12Textures(GlNv12Textures& textures) {
    const GLuint names[2] = {textures.luma, textures.chroma};
    // Cleared before the names are dealt with, so releasing the same struct twice does nothing the
    // second time.
    textures = {};
    if (!names[0] && !names[1]) return;
    if (HasCurrentGlContext()) {
        // Names are plain numbers, so the current context must belong to the share group that made
        // them. A zero among them is ignored by GL.
        glDeleteTextures(2, names);
        return;
    }
    std::lock_guard<std::mutex> lock(gPendingMutex);
    // Both names are queued, even when one is 0, so a single texture adds two to
    // PendingGlTextureCount().
    gPendingTextures.insert(gPendingTextures.end(), names, names + 2);
}

void DeletePendingGlTextures() {
    if (!HasCurrentGlContext()) return;
    std::vector<GLuint> names;
    {
        std::lock_guard<std::mutex> lock(gPendingMutex);
        // Taking the whole list at once keeps the lock short; a name released meanwhile waits for
        // the next call.
        names.swap(gPendingTextures);
    }
    if (!names.empty()) glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
}

size_t PendingGlTextureCount() {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    return gPendingTextures.size();
}

// The source holds allocHeight luma rows followed by the chroma rows, all pitch bytes apart, and
// only the visible width × height is copied. For 1920 × 1080 visible in 1920 × 1088 with a stride
// of 2048, chroma starts at byte 2048 × 1088 = 2228224 and the buffer must hold 2048 × 1632 =
// 3342336 bytes.
bool UploadNv12(const GlNv12Textures& t, const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight,
                size_t stride, uint32_t width, uint32_t height) {
    if (!t.luma || !src || width == 0 || height == 0 || width > t.width || height > t.height) return false;
    if (allocWidth < width || allocHeight < height) return false;
    // A stride of 0, or one smaller than the allocated width, counts as rows without padding.
    const size_t pitch = std::max<size_t>(stride, allocWidth);
    if (srcSize < pitch * (allocHeight + (allocHeight + 1) / 2)) return false;
    // An odd width still needs a whole last pair: 5 pixels take 3 pairs, or 6 bytes a row.
    if (pitch < ((static_cast<size_t>(width) + 1) & ~static_cast<size_t>(1))) return false; // no room for the last U, V
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch));
    glBindTexture(GL_TEXTURE_2D, t.luma);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RED,
                    GL_UNSIGNED_BYTE, src);
    const uint8_t* chroma = src + pitch * allocHeight;
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    glBindTexture(GL_TEXTURE_2D, t.chroma);
    if (pitch % 2 == 0) {
        // The row length counts pixels, not bytes, and an RG pixel is two bytes, hence half the
        // pitch.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / 2));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(cw), static_cast<GLsizei>(ch), GL_RG,
                        GL_UNSIGNED_BYTE, chroma);
    } else {
        // Rows an odd number of bytes apart cannot be described in RG pixels: one row at a time.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        for (uint32_t y = 0; y < ch; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(y), static_cast<GLsizei>(cw), 1, GL_RG,
                            GL_UNSIGNED_BYTE, chroma + y * pitch);
    }
    // Back to GL's defaults, as a row length left behind would skew later uploads in this context.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    NoteTextureUpload();
    return glGetError() == GL_NO_ERROR;
}

GlFence InsertGlFence() {
    if (!HasCurrentGlContext()) return nullptr;
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence must reach the graphics card before another context waits for it: the flush bit in
    // WaitGlFence() only flushes the waiting context's own commands.
    glFlush();
    return sync;
}

// A null fence counts as passed, which is also what InsertGlFence() returns without a context. The
// timeout goes to GL in nanoseconds, so 5 becomes 5000000, and 0 only asks without waiting.
bool WaitGlFence(GlFence fence, int timeoutMs) {
    if (!fence) return true;
    const GLenum r = glClientWaitSync(static_cast<GLsync>(fence), GL_SYNC_FLUSH_COMMANDS_BIT,
                                      static_cast<GLuint64>(timeoutMs) * 1000000ull);
    // Running out of time and a failed wait both give false.
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

void DeleteGlFence(GlFence fence) {
    if (fence && HasCurrentGlContext()) glDeleteSync(static_cast<GLsync>(fence));
}

GlNv12Converter::~GlNv12Converter() {
    release();
}

namespace {

// One conversion program per share group of the windows, built on first need and never deleted: deleting it while
// the windows' contexts live made Mesa's drivers crash in a later draw of another pass. A new share group (after the
// window system restarts) builds its own.
std::mutex gProgramMutex;
// 0 means no program is kept yet. The pair is read and written under gProgramMutex and always
// changes together.
uint64_t gProgramGroup = 0;
GLuint gProgram = 0;

GLuint BuildProgram(std::string* error) {
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader, error);
    if (!vs) return 0;
    GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // An attached shader is only marked here and goes away with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        if (error) *error = log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// owned: the program is the caller's to delete (a context outside the windows' share group).
GLuint SharedProgram(std::string* error, bool& owned) {
    const uint64_t group = CurrentShareGroup();
    owned = false;
    std::lock_guard<std::mutex> lock(gProgramMutex);
    // The number alone does not prove the program is still there, so GL is asked whether it names
    // a program and whether that one has this shader's uniform.
    if (group != 0 && group == gProgramGroup && glIsProgram(gProgram) &&
        glGetUniformLocation(gProgram, "lumaPlane") >= 0)
        return gProgram;
    // Built with the lock held, so two threads cannot build and store programs at the same time.
    const GLuint program = BuildProgram(error);
    // Only the latest group's program is remembered. Without a group, or when the stored program
    // of the same group failed the test above, the new one belongs to the caller.
    if (program && group != 0 && group != gProgramGroup) {
        gProgramGroup = group;
        gProgram = program;
    } else {
        owned = program != 0;
    }
    return program;
}

} // namespace

bool GlNv12Converter::init(std::string* error) {
    // Drops what an earlier init() made, so it may be called repeatedly; the output texture goes
    // too.
    release();
    if (!HasCurrentGlContext()) {
        if (error) *error = "no current GL context";
        return false;
    }
    program_ = SharedProgram(error, ownsProgram_);
    if (!program_) return false;
    locLuma_ = glGetUniformLocation(program_, "lumaPlane");
    locChroma_ = glGetUniformLocation(program_, "chromaPlane");
    locCoeffs_ = glGetUniformLocation(program_, "coeffs");
    locOffsets_ = glGetUniformLocation(program_, "offsets");
    glGenVertexArrays(1, &vertexArray_);
    glGenFramebuffers(1, &framebuffer_);
    // The vertex array and framebuffer exist only in this context; convert(), readRgba() and
    // release() compare against it.
    context_ = SDL_GL_GetCurrentContext();
    return glGetError() == GL_NO_ERROR;
}

bool GlNv12Converter::convert(const GlNv12Textures& source, uint32_t width, uint32_t height, bool bt709,
                              bool fullRange) {
    // The picture may be smaller than its planes, as with 1080 visible rows in a texture of 1088.
    // The shader fetches texels by pixel position, so the rows beyond are not read.
    if (!program_ || !source.luma || !source.chroma || width == 0 || height == 0 || width > source.width ||
        height > source.height)
        return false;
    if (SDL_GL_GetCurrentContext() != context_) {
        // Another window's context: the per-context objects are made again here (the picture is drawn anew).
        release();
        if (!init(nullptr)) return false;
    }
    // While size and context stay the same, the output keeps its name and storage and each picture
    // overwrites the last.
    if (!output_ || outWidth_ != width || outHeight_ != height) {
        if (!output_) glGenTextures(1, &output_);
        MakeTexture(output_, GL_RGBA8, GL_RGBA, width, height);
        outWidth_ = width;
        outHeight_ = height;
    }
    GLint previousFramebuffer = 0, viewport[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
        return false;
    }
    // The processor's table, in units of 1/65536.
    static const GLint kTable[4][6] = {
        {76309, 16, 104597, -25675, -53279, 132201}, // limited, BT.601
        {76309, 16, 117489, -13975, -34925, 138438}, // limited, BT.709
        {65536, 0, 91881, -22554, -46802, 116131},   // full, BT.601
        {65536, 0, 103206, -12276, -30679, 121609},  // full, BT.709
    };
    // Full range adds 2 and BT.709 adds 1, so limited BT.709 takes row 1. A row holds Y scale, Y
    // offset, then the four colour factors. In limited range, luma 235 with neutral chroma gives
    // (235 - 16) × 76309 + 32768 = 16744439, which shifted right by 16 is 255, full white.
    const GLint* k = kTable[(fullRange ? 2 : 0) + (bt709 ? 1 : 0)];
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    // Blending would mix in the old picture and a scissor would cut the new one. Both stay off on
    // return, so a caller that needs them turns them on again.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(program_);
    // Samplers take unit numbers: luma on unit 0 and chroma on unit 1, matching the bindings
    // below.
    glUniform1i(locLuma_, 0);
    glUniform1i(locChroma_, 1);
    glUniform4i(locCoeffs_, k[2], k[3], k[4], k[5]);
    glUniform2i(locOffsets_, k[1], k[0]);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, source.chroma);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source.luma);
    // It holds no attributes, but a core profile refuses to draw without a vertex array bound.
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    NoteTextureUpload();
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The planes, like the framebuffer below, are let go of at once: the textures may be deleted from another
    // context of the group, and a context still holding them makes drivers fail (Mesa's crashes).
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return glGetError() == GL_NO_ERROR;
}

bool GlNv12Converter::readRgba(std::vector<uint8_t>& out) const {
    // The framebuffer is usable only in the context that made it.
    if (!output_ || SDL_GL_GetCurrentContext() != context_) return false;
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    // Attached again for the read, because convert() detaches the output when it ends.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_, 0);
    out.resize(static_cast<size_t>(outWidth_) * outHeight_ * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Row 0 of the texture is the picture's top row (fragment y counts rows of the picture).
    glReadPixels(0, 0, static_cast<GLsizei>(outWidth_), static_cast<GLsizei>(outHeight_), GL_RGBA, GL_UNSIGNED_BYTE,
                 out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    return glGetError() == GL_NO_ERROR;
}

void GlNv12Converter::release() {
    if (!HasCurrentGlContext()) {
        program_ = vertexArray_ = framebuffer_ = output_ = 0;
        ownsProgram_ = false;
        context_ = nullptr;
        return;
    }
    // A program of the windows' share group is kept for the next picture (see SharedProgram).
    if (program_ && ownsProgram_) glDeleteProgram(program_);
    ownsProgram_ = false;
    // In another context the same numbers could name that context's own vertex array and
    // framebuffer, and deleting them would destroy the wrong objects.
    if (SDL_GL_GetCurrentContext() == context_) {
        if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
        if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    }
    // Textures are shared, so this works from any context of the group.
    if (output_) glDeleteTextures(1, &output_);
    program_ = vertexArray_ = framebuffer_ = output_ = 0;
    outWidth_ = outHeight_ = 0;
    context_ = nullptr;
}

} // namespace platform
