/*
 * Keeps one picture in one of two textures, the one RGBA bytes are copied into or the output of
 * the NV12 converter, and converted_ tells texture() and readRgba() which is current. uploadNv12()
 * fills the object's own planes and hands them to convertTextures(), where textures already on the
 * card enter directly. width_, height_ and converted_ change only after an upload or conversion
 * succeeded, or in release().
 */
#include "platform/gl_picture.h"

#include "platform/gui_window.h"

// Must stand before the GL headers, which declare the newer functions only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace platform {

GlPicture::~GlPicture() {
    if (HasCurrentGlContext()) {
        release();
    } else {
        // Without a context the GL names go to the next context that deletes pending textures.
        GlNv12Textures own{rgba_, 0, 0, 0};
        // The struct only carries the one name; a zero rgba_ makes this call do nothing.
        ReleaseNv12Textures(own);
        ReleaseNv12Textures(planes_);
        converter_.release();
    }
}

bool GlPicture::ensureConverter() {
    // A failed build is not remembered, so the next conversion tries again.
    if (!converterReady_) converterReady_ = converter_.init(nullptr);
    return converterReady_;
}

bool GlPicture::canConvertNv12(std::string* error) {
    if (!HasCurrentGlContext()) return false;
    // A separate converter does the test, so converter_ and its output stay as they are.
    GlNv12Converter probe;
    const bool ok = probe.init(error);
    probe.release();
    return ok;
}

bool GlPicture::uploadRgba(const uint8_t* rgba, size_t size, uint32_t width, uint32_t height) {
    if (!HasCurrentGlContext() || !rgba || width == 0 || height == 0 || size < size_t(width) * height * 4) return false;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    // After a conversion the stored size describes the converter's output, not rgba_. With RGBA at
    // 640 × 480, then NV12 and RGBA at 1280 × 720, the sizes match while rgba_ still has the small
    // storage, so it must be allocated again.
    const bool fresh = !rgba_ || converted_ || width != width_ || height != height_;
    if (!rgba_) glGenTextures(1, &rgba_);
    glBindTexture(GL_TEXTURE_2D, rgba_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (fresh) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                        GL_UNSIGNED_BYTE, rgba);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    NoteTextureUpload();
    if (glGetError() != GL_NO_ERROR) return false;
    // Set only after the error check: when the upload fails after a conversion, texture() still
    // gives the converter's output.
    converted_ = false;
    width_ = width;
    height_ = height;
    return true;
}

bool GlPicture::uploadNv12(const uint8_t* nv12, size_t size, uint32_t width, uint32_t height, bool bt709,
                           bool fullRange) {
    if (!HasCurrentGlContext() || !nv12 || width == 0 || height == 0 || (width | height) & 1u) return false;
    if (size < size_t(width) * height * 3 / 2 || !ensureConverter()) return false;
    // Planes are kept while the size stays the same. A failed creation leaves planes_ empty, so
    // the next call creates them again.
    if (planes_.width != width || planes_.height != height) {
        ReleaseNv12Textures(planes_);
        if (!CreateNv12Textures(width, height, planes_)) return false;
    }
    if (!UploadNv12(planes_, nv12, size, width, height, width, width, height)) return false;
    return convertTextures(planes_, width, height, bt709, fullRange);
}

bool GlPicture::convertTextures(const GlNv12Textures& source, uint32_t width, uint32_t height, bool bt709,
                                bool fullRange) {
    if (!HasCurrentGlContext() || !ensureConverter()) return false;
    // The converter ends with unit 0 active and no program or texture bound, so the caller's state
    // is saved here and put back before the result is looked at.
    GLint previous = 0, program = 0, active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const bool ok = converter_.convert(source, width, height, bt709, fullRange);
    glUseProgram(static_cast<GLuint>(program));
    // The unit comes before the texture, because the saved binding belongs to the unit that was
    // active on entry.
    glActiveTexture(static_cast<GLenum>(active));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (!ok) return false;
    // The pass writes texels one to one; the windows scale the picture, so it is sampled smoothly.
    glBindTexture(GL_TEXTURE_2D, converter_.outputTexture());
    // Set after every conversion, since the converter gives its output nearest filtering whenever
    // it allocates it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    converted_ = true;
    width_ = width;
    height_ = height;
    return true;
}

uint32_t GlPicture::texture() const {
    return converted_ ? converter_.outputTexture() : rgba_;
}

bool GlPicture::readRgba(std::vector<uint8_t>& out) {
    if (converted_) return converter_.readRgba(out);
    if (!rgba_ || !HasCurrentGlContext()) return false;
    GLuint framebuffer = 0;
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers(1, &framebuffer);
    // Only the read binding changes, so the framebuffer being drawn to stays bound.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rgba_, 0);
    out.resize(size_t(width_) * height_ * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
                 out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &framebuffer);
    return glGetError() == GL_NO_ERROR;
}

void GlPicture::release() {
    if (rgba_) {
        GlNv12Textures own{rgba_, 0, 0, 0};
        ReleaseNv12Textures(own);
        rgba_ = 0;
    }
    // Empties planes_ as well; the next uploadNv12() creates planes and converter again.
    ReleaseNv12Textures(planes_);
    planes_ = {};
    converter_.release();
    converterReady_ = false;
    converted_ = false;
    width_ = height_ = 0;
}

} // namespace platform
