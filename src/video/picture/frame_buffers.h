#pragma once

#include "video/picture/video_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Reuse of the pixel buffers of decoded pictures. A decoder takes its buffers here; whoever is done with a picture
// hands its buffers back, so a playing film stops allocating (and zeroing) a picture's worth of memory per picture.
// Any thread (a short lock); not for the audio thread.
namespace video {

// A buffer of exactly size bytes: a handed-back one of that size when one waits (its old contents left in place),
// else a new zeroed one.
std::vector<uint8_t> TakeFrameBuffer(size_t size);

// Keeps the buffer for a later TakeFrameBuffer (a small number of them are kept, the oldest is freed beyond that).
// Empty buffers are ignored.
void RecycleFrameBuffer(std::vector<uint8_t>&& buffer);

// The rgba and nv12 buffers of a picture handed back; the picture is left without pixels.
void RecycleFrameBuffers(VideoFrame& frame);

// How many buffers TakeFrameBuffer has made new since the program began.
uint64_t FrameBufferAllocations();

} // namespace video
