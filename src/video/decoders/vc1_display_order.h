#pragma once

#include "video/decoders/vc1_picture.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <vector>

// The output side of the VC-1 software decoder: the pair of anchors (I and P pictures) that puts decoded pictures
// into display order, the times of B pictures, the discard threshold, and the conversion of a decoded picture into
// a VideoFrame (nv12 when the window converts on the graphics card and the size is even, else rgba). Anchors are
// shown one anchor late; B and BI pictures at once. Used by one decoder on the engine's reader thread.
namespace video {

class Vc1DisplayOrder {
public:
    // width, height: the factory's size, the visible limit of every frame. maxBFrames: MAXBFRAMES of a
    // Simple/Main sequence (0 for Advanced, which carries none).
    Vc1DisplayOrder(int width, int height, bool bt709, uint32_t maxBFrames);

    // An I or P picture: shows the previous anchor (the result is that showing's), then holds this one.
    bool pushReference(Vc1Picture&& picture, double pts, std::vector<VideoFrame>& out);
    // A B or BI picture, shown at once at bPictureTime.
    bool emitBPicture(const Vc1Picture& picture, double pts, Vc1Fraction fraction, std::vector<VideoFrame>& out);
    // The time of a B picture. A container that stamps pictures in decoding order gives a B picture a time at or
    // after its future anchor: the time is then placed between the anchors by the picture's own B fraction (or,
    // for pictures without one, evenly after the anchors' B pictures so far). Earlier times are kept.
    double bPictureTime(double pts, Vc1Fraction fraction);
    // Steps of showing one picture; false when its planes do not fit its sizes or the conversion fails (logged
    // the first five times).
    bool emitPicture(const Vc1Picture& picture, double pts, std::vector<VideoFrame>& out);

    // Shows the held anchor; after it P and B pictures have no references until the next I picture.
    void drain(std::vector<VideoFrame>& out);
    // Forgets both anchors without showing them.
    void flush();
    void setDiscardBefore(double t) { discardBefore_ = t; }

    bool haveOlder() const { return haveOlder_; }
    bool haveNewer() const { return haveNewer_; }
    const Vc1Picture& olderReference() const { return older_; }
    const Vc1Picture& newerReference() const { return newer_; }
    int failureCount() const { return failureCount_; }
    // The anchor that the last pushReference let go (empty when none), for its memory to be used again.
    Vc1Picture takeReleased() { return std::move(released_); }

private:
    int width_, height_;
    bool bt709_;
    uint32_t maxBFrames_;
    Vc1Picture older_, newer_, released_;
    double olderPts_ = 0.0, newerPts_ = 0.0;
    bool haveOlder_ = false, haveNewer_ = false;
    uint32_t bPicturesSinceAnchor_ = 0;
    std::vector<uint8_t> nv12Scratch_;
    double discardBefore_ = -1.0;
    int failureCount_ = 0;
};

} // namespace video
