/*
 * Decodes a picture file through the platform's decoder into a local buffer, checks its size, and
 * only then fills the frame, so a failed load leaves the caller's frame as it was.
 */
#include "video/picture/image_frame.h"

#include "platform/files.h"
#include "platform/images.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace video {

namespace {

bool RefuseStill(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

} // namespace

bool LoadImageFrame(const std::string& utf8Path, VideoFrame& frame, std::string* error) {
    if (utf8Path.empty()) return RefuseStill(error, "prazdna cesta");
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    std::string failure;
    if (!platform::DecodeImageFile(platform::ToLongPath(utf8Path), rgba, width, height, &failure))
        return RefuseStill(error, std::move(failure));
    if (width < 1 || height < 1) return RefuseStill(error, "obrazek ma nulovy rozmer");
    // Widened before multiplying, since an int product could overflow; 1920 x 1080 gives 8294400
    // bytes.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (rgba.size() < bytes) return RefuseStill(error, "dekoder obrazku vratil mene dat, nez odpovida rozmeru");
    // Cuts off bytes beyond the last row, so the buffer holds exactly the pixels.
    rgba.resize(bytes);
    frame = VideoFrame();
    frame.rgba = std::move(rgba);
    frame.width = static_cast<uint32_t>(width);
    frame.height = static_cast<uint32_t>(height);
    frame.bt709 = true;
    frame.fullRange = true;
    frame.pts = 0.0;
    return true;
}

} // namespace video
