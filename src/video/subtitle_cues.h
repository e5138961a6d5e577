#pragma once

#include "video/picture/video_types.h"

#include <cstddef>
#include <string>
#include <vector>

// Tidying of cue lists before display, and the per-window holder that tells
// which text is on screen at a time. The functions work on the vector they
// are given; a SubtitleTrack belongs to one window and its UI thread.
namespace video {

// Ends that are not after their start become the next cue's start (at most
// `fill` seconds on), else start + `fallback`.
void FixCueEndTimes(std::vector<SubtitleCue>& cues, double fill, double fallback);
// Removes later cues with the same start (to the millisecond) and text; returns how many.
size_t DedupeSubtitleCues(std::vector<SubtitleCue>& cues);

class SubtitleTrack {
public:
    // Takes the cues over, drops empty and zero-length ones, sorts stably by start.
    void setCues(std::vector<SubtitleCue> cues);
    void clear();
    size_t size() const { return cues_.size(); }
    // The joined text of every cue active at t (start <= t < end), one per
    // line; valid until the next call. Constant work for times that move
    // forward; a jump back walks back only over cues that may still be active.
    const std::string& textAt(double t);

private:
    std::vector<SubtitleCue> cues_;
    std::vector<double> endsSoFar_; // largest end among cues 0..i
    size_t cursor_ = 0;
    std::string text_;
};

} // namespace video
