#include "video/film_walker.h"

#include "video/picture/frame_buffers.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace video {

namespace {
using Clock = std::chrono::steady_clock;
}

bool WaitForOpen(VideoStream& engine, double openSeconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(openSeconds);
    while (engine.isOpening() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !engine.isOpening() && engine.openStatus() == VideoOpenStatus::Opening;
}

FilmWalk WalkFilm(VideoStream& engine, double start, long count,
                  const std::function<bool(const VideoFrame&)>& onPicture, double stallSeconds) {
    FilmWalk walk;
    double clock = start;
    VideoFrame frame;
    bool reachedStart = start <= 0;
    auto lastProgress = Clock::now();
    while (count < 0 || walk.pictures < count) {
        const double step = engine.frameDuration() > 0 ? engine.frameDuration() : 0.04;
        // Counted before asking: a picture queued between a hungry takeFrame and a later count must not pass for
        // one that was not due yet.
        const size_t queuedBefore = engine.queuedFrames();
        if (engine.takeFrame(clock, frame)) {
            lastProgress = Clock::now();
            if (!reachedStart) {
                // The engine runs up to the start from the film's beginning (a start within 2 s seeks nowhere).
                if (frame.pts < start - step / 2) {
                    RecycleFrameBuffers(frame);
                    continue;
                }
                reachedStart = true;
            }
            ++walk.pictures;
            const bool more = onPicture(frame);
            // The picture's buffers go back to the decoder, as a window hands them back once it showed them.
            RecycleFrameBuffers(frame);
            if (!more) break;
            // The next picture is due one frame later, wherever this one landed.
            clock = std::max(clock, frame.pts) + step;
            continue;
        }
        if (engine.atEnd()) {
            walk.reachedEnd = true;
            break;
        }
        if (queuedBefore > 0) {
            // Pictures are queued but none is due at this clock: a gap in the film, or, before the first picture,
            // the pictures right after the start thrown away by the engine's catch-up (a clock that stood far ahead
            // while this thread did not get the processor). Waiting for the clock to be due would wait forever, as
            // the engine's queue stays full of later pictures: move on to them.
            clock += step / 2;
            continue;
        }
        if (Clock::now() - lastProgress > std::chrono::duration<double>(stallSeconds)) {
            walk.stalled = true;
            break;
        }
        // Asleep while the next picture is decoded: polling would take the processor from the decoder many times per
        // picture when both share one. Pictures of the end still on their way to the queue are polled for.
        if (engine.waitForPicture(0.05) && engine.queuedFrames() == 0 && !engine.atEnd())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return walk;
}

} // namespace video
