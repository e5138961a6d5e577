#pragma once

#include "video/video_stream.h"

#include <functional>

// Drives an open engine with a synthetic audio clock that starts at a given time and moves on by one frame
// duration per handed-out picture, waiting for the decoder instead of running away from it, so every picture from
// the start on is handed out in order. For developer tools, tests and benchmarks (a player follows the real sound).
// Pictures the engine hands out while it still runs up to the start time are not reported. Runs on the calling
// thread, which acts as the engine's window thread.
namespace video {

struct FilmWalk {
    long pictures = 0; // pictures handed out
    bool reachedEnd = false;
    bool stalled = false; // no picture came for stallSeconds
};

// Waits for the open to finish (up to openSeconds); false when the film did not open.
bool WaitForOpen(VideoStream& engine, double openSeconds = 30.0);

// Calls onPicture for each handed-out picture until it returns false, count pictures were handed out (count < 0:
// no limit) or the film ends.
FilmWalk WalkFilm(VideoStream& engine, double start, long count,
                  const std::function<bool(const VideoFrame&)>& onPicture, double stallSeconds = 30.0);

} // namespace video
