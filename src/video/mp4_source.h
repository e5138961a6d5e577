#pragma once

#include "media/containers/mp4_boxes.h"

#include <cstdint>
#include <string>
#include <vector>

// The MP4/QuickTime pieces of the video side: the flat sample table of a
// track (file positions, sizes, presentation times corrected by the edit
// list, keyframe flags) and the edit list. Pure functions over spans already
// in memory; false for tables that are missing, inconsistent or too large.
namespace video {

struct Mp4Sample {
    int64_t offset = 0;
    uint32_t size = 0; // 0 for a sample that does not lie inside the file
    double time = 0.0; // presentation time in seconds, never negative
    bool keyframe = false;
};

// Edit start (media time of the first non-empty edit) and the time of the
// leading empty edits, both in seconds; 0 when absent or unreadable.
void ReadMp4EditList(audio::Mp4Span elst, uint32_t movieTimescale, uint32_t mediaTimescale, double& editStart,
                     double& emptyTime);

// A track's samples from its stbl payload. A file that ends inside the table
// keeps the complete samples (logged); the first sample outside the file fails.
bool BuildMp4SampleTable(audio::Mp4Span stbl, uint32_t mediaTimescale, double editStart, double emptyTime,
                         uint64_t fileSize, std::vector<Mp4Sample>& out, double& frameDuration);

// Codec kind (int value of video::CodecKind) of a video sample-entry type; -1 when unknown.
int Mp4VideoCodecKind(const std::string& type);
// Clip-audio codec id of an audio sample-entry type; empty when not supported.
std::string Mp4AudioCodecId(const std::string& type, int objectType);

} // namespace video
