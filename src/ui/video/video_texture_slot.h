#pragma once

#include "platform/gl_picture.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <imgui.h>
#include <memory>

// A texture slot: the picture of one video frame on the graphics card, as one window draws it. It accepts the
// three kinds of frame the video engine hands out: NV12 textures of a decoder's pool place, NV12 bytes and RGBA
// bytes in system memory. NV12 is turned into RGBA on the card by the NV12 pass; a frame whose NV12 cannot go
// that way (odd size, no pass) is converted on the processor. The first upload into a window's context tells the
// decoders to hand over NV12 when the pass builds there; a pass that fails on an even-sized picture turns that off
// again, so the decoders go back to RGBA. All windows share one share group, so the "device"
// of a slot is the share group it was made in: a slot of an older group is rebuilt at its next upload.
//
// Threads: UI thread, with a window context current for upload, release and the draws. Failures are false results
// that leave the previous picture in the slot, so the caller retries the upload on the next frame.
namespace ui {

class VideoTextureContext {
public:
    VideoTextureContext();
    ~VideoTextureContext();
    VideoTextureContext(const VideoTextureContext&) = delete;
    VideoTextureContext& operator=(const VideoTextureContext&) = delete;

    // Brings the frame into the slot for the share group `device` (0: the current one).
    bool upload(uint64_t device, const video::VideoFrame& frame);
    // Releases the picture; the slot is empty afterwards.
    void release();
    // Takes every field of other; other is left empty.
    void moveFrom(VideoTextureContext& other);
    static void Swap(VideoTextureContext& a, VideoTextureContext& b);

    bool hasView() const;
    ImTextureID view() const;
    uint64_t device() const { return device_; }
    // The picture's visible size (the frame's width and height; a decoder pool's texture may be larger, and the
    // picture is converted out of it at this size).
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Display aspect when the frame gave one, else width / height, else 1.
    float aspect() const;
    // Draws the picture into the rectangle with the opacity (clamped to at most 1; nothing at 0 or below).
    void draw(ImDrawList* list, ImVec2 p0, ImVec2 p1, float opacity) const;
    // Draws the picture into the quadrilateral (top-left, top-right, bottom-right, bottom-left) in 1..64 strips.
    void drawQuad(ImDrawList* list, const ImVec2 corners[4], float opacity, int strips) const;
    // The picture as RGBA bytes (for checks).
    bool readBack(std::vector<uint8_t>& out) const;

private:
    std::unique_ptr<platform::GlPicture> picture_;
    std::vector<uint8_t> scratch_; // RGBA of NV12 converted on the processor
    uint64_t device_ = 0;
    uint32_t width_ = 0, height_ = 0;
    int32_t aspectX_ = 0, aspectY_ = 0;
};

} // namespace ui
