/*
 * Holds one window's current video picture on the graphics card and draws it through ImGui. upload
 * picks a path by how the frame is stored: a shared pool place is converted on the card, NV12
 * bytes go through the same kind of conversion or else the processor, and RGBA bytes are uploaded
 * directly. Size and aspect are recorded only once a path succeeds, and drawing does nothing until
 * there is a texture. The atomic flags are shared by all slots, so the shader check runs once per
 * process.
 */
#include "ui/video/video_texture_slot.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/texture_cache.h"
#include "video/decoder_selection.h"
#include "video/gpu_texture_pool.h"
#include "video/picture/nv12_convert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace ui {

namespace {
std::atomic<bool> gSharedFailureLogged{false};
// Whether a window's context was asked if it can convert NV12; asked once, on the first upload.
std::atomic<bool> gNv12PassChecked{false};
std::atomic<bool> gNv12PassFailureLogged{false};
} // namespace

VideoTextureContext::VideoTextureContext() = default;
VideoTextureContext::~VideoTextureContext() = default;

// Settles the share group first, then fills the picture, then records the new size. On false the
// width, height and aspect stay as they were, or are zero if a change of group has just emptied
// the slot.
bool VideoTextureContext::upload(uint64_t device, const video::VideoFrame& frame) {
    if (device == 0) device = platform::CurrentShareGroup();
    if (device == 0) return false;
    // A texture belongs to the group it was made in, so a slot from another group is emptied
    // before a new picture object is made.
    if (picture_ && device_ != device) release();
    if (!picture_) picture_ = std::make_unique<platform::GlPicture>();
    if (!gNv12PassChecked.exchange(true)) {
        std::string error;
        const bool pass = picture_->canConvertNv12(&error);
        video::SetGpuConvertsNv12(pass);
        if (!pass && !error.empty()) {
            // The compiler's reason may run over several lines; the log gets one.
            std::replace_if(
                error.begin(), error.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            platform::Log("obraz: pixel shader NV12 se neprelozil (%s)", platform::Trim(error, " \t").c_str());
        }
        platform::Log(pass ? "obraz: prepocet NV12 dela graficka karta (shader)"
                           : "obraz: shader NV12 na tomhle zarizeni nejde - prepocet zustava dekoderu (procesor)");
    }
    bool ok = false;
    if (video::GpuSharedPool::Place* place = video::PlaceOfFrame(frame)) {
        // A picture on the card: wait for the decoder's upload, convert it into the slot, leave our fence.
        const bool written = video::GpuSharedPool::beginRead(*place, 1000);
        if (!written)
            platform::Log("obraz: sdilena GPU textura zamknuta pridlouho (okno cekalo 1000 ms) - pouzit se stary "
                          "snimek");
        ok = written &&
             picture_->convertTextures(place->textures, frame.width, frame.height, frame.bt709, frame.fullRange);
        video::GpuSharedPool::endRead(*place);
        if (!ok) {
            // A wait that timed out and a conversion that failed both turn GPU decoding off, and
            // this frame is given up.
            video::SetGpuDecodingEnabled(false);
            if (!gSharedFailureLogged.exchange(true))
                platform::Log("obraz: sdilenou texturu okno neotevrelo - snimky se budou stahovat do pameti "
                              "(pomalejsi, ale funguje)");
            return false;
        }
    } else {
        const uint32_t w = frame.width, h = frame.height;
        if (w == 0 || h == 0) return false;
        if (!frame.nv12.empty()) {
            // Only even sizes take the shader path: 1920 | 1080 has its lowest bit clear, while
            // 1919 | 1080 has it set.
            if (((w | h) & 1u) == 0) {
                ok = picture_->uploadNv12(frame.nv12.data(), frame.nv12.size(), w, h, frame.bt709, frame.fullRange);
                // The pass is switched off only if the buffer was long enough (1920 * 1080 * 3 / 2
                // = 3110400 bytes, for example), so one short frame does not disable it for the
                // rest.
                if (!ok && frame.nv12.size() >= size_t(w) * h * 3 / 2 && video::GpuConvertsNv12()) {
                    video::SetGpuConvertsNv12(false);
                    if (!gNv12PassFailureLogged.exchange(true))
                        platform::Log("obraz: prevod NV12 na graficke karte selhal - dal prevadi procesor");
                }
            }
            if (!ok) {
                // Odd sizes (or no NV12 pass): converted on the processor.
                scratch_.resize(size_t(w) * h * 4);
                video::ColourFlags colour;
                colour.bt709 = frame.bt709;
                colour.fullRange = frame.fullRange;
                // Rows of an odd-width picture keep room for the last U, V pair.
                const uint32_t pitch = (w + 1) & ~1u;
                // For w = 5 the pitch is 6, while the RGBA output has no padding: 5 * 4 = 20 bytes
                // a row. A failed conversion skips the upload.
                ok = video::Nv12ToRgba(frame.nv12.data(), frame.nv12.size(), pitch, h, pitch, w, h, colour,
                                       scratch_.data(), scratch_.size(), 0) &&
                     picture_->uploadRgba(scratch_.data(), scratch_.size(), w, h);
            }
        } else {
            ok = picture_->uploadRgba(frame.rgba.data(), frame.rgba.size(), w, h);
        }
    }
    if (!ok) return false;
    device_ = device;
    width_ = frame.width;
    height_ = frame.height;
    aspectX_ = frame.displayAspectX;
    aspectY_ = frame.displayAspectY;
    return true;
}

void VideoTextureContext::release() {
    if (picture_) picture_->release();
    picture_.reset();
    scratch_.clear();
    device_ = 0;
    width_ = height_ = 0;
    aspectX_ = aspectY_ = 0;
}

// The self check comes first because release would destroy the very picture that is to be moved.
void VideoTextureContext::moveFrom(VideoTextureContext& other) {
    if (this == &other) return;
    release();
    picture_ = std::move(other.picture_);
    scratch_ = std::move(other.scratch_);
    device_ = other.device_;
    width_ = other.width_;
    height_ = other.height_;
    aspectX_ = other.aspectX_;
    aspectY_ = other.aspectY_;
    other.picture_.reset();
    other.device_ = 0;
    other.width_ = other.height_ = 0;
    other.aspectX_ = other.aspectY_ = 0;
}

// Three moves through an empty temporary; each leaves its source empty, so the picture never has
// two owners.
void VideoTextureContext::Swap(VideoTextureContext& a, VideoTextureContext& b) {
    VideoTextureContext temp;
    temp.moveFrom(a);
    a.moveFrom(b);
    b.moveFrom(temp);
}

bool VideoTextureContext::hasView() const {
    return picture_ && picture_->texture() != 0;
}

ImTextureID VideoTextureContext::view() const {
    return hasView() ? reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(picture_->texture())) : ImTextureID{};
}

// A stated 16 and 9 give 1.78 whatever the pixel size; 720 x 576 with no stated aspect gives 1.25.
float VideoTextureContext::aspect() const {
    if (aspectX_ != 0 && aspectY_ != 0) return float(aspectX_) / float(aspectY_);
    if (width_ != 0 && height_ != 0) return float(width_) / float(height_);
    return 1.0f;
}

void VideoTextureContext::draw(ImDrawList* list, ImVec2 p0, ImVec2 p1, float opacity) const {
    // The negated comparison also turns away a NaN opacity, which opacity <= 0 would let through.
    if (!list || !hasView() || !(opacity > 0.0f)) return;
    opacity = std::min(opacity, 1.0f);
    const ImU32 colour = IM_COL32(255, 255, 255, static_cast<int>(std::lround(opacity * 255.0f)));
    list->AddImage(view(), p0, p1, ImVec2(0, 0), ImVec2(1, 1), colour);
}

// Cuts the quadrilateral into slices from left to right. A quad is drawn as two triangles, each
// with its own interpolated texture coordinates, so a slanted picture bends along the diagonal;
// more strips make the bend smaller.
void VideoTextureContext::drawQuad(ImDrawList* list, const ImVec2 corners[4], float opacity, int strips) const {
    if (!list || !hasView() || !(opacity > 0.0f)) return;
    opacity = std::min(opacity, 1.0f);
    strips = std::clamp(strips, 1, 64);
    const ImU32 colour = IM_COL32(255, 255, 255, static_cast<int>(std::lround(opacity * 255.0f)));
    auto lerp = [](ImVec2 a, ImVec2 b, float f) { return ImVec2(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f); };
    for (int i = 0; i < strips; ++i) {
        // With strips = 4 and i = 1 the slice covers 0.25 to 0.5 of the edges and of the texture.
        // Each f1 equals the next f0, so the strips meet without a gap.
        const float f0 = float(i) / float(strips), f1 = float(i + 1) / float(strips);
        list->AddImageQuad(view(), lerp(corners[0], corners[1], f0), lerp(corners[0], corners[1], f1),
                           lerp(corners[3], corners[2], f1), lerp(corners[3], corners[2], f0), ImVec2(f0, 0),
                           ImVec2(f1, 0), ImVec2(f1, 1), ImVec2(f0, 1), colour);
    }
}

bool VideoTextureContext::readBack(std::vector<uint8_t>& out) const {
    return picture_ && picture_->readRgba(out);
}

} // namespace ui
