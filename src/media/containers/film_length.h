#pragma once

#include <string>

// The length of a film's picture, for films whose length no audio track gives (films without sound). Local files
// and addresses alike (read through the byte streams); any thread.
namespace audio {

// Seconds of the first video stream of an AVI: its frame count times its frame duration; 0 when the file has no
// video stream or either value is missing.
double AviVideoDurationSeconds(const std::string& path);
// Seconds of an MP4/MOV film that has a video track: the movie header's duration; 0 without a video track, for a
// fragmented film whose header gives no duration, or when the header cannot be read.
double Mp4VideoDurationSeconds(const std::string& path);
// Seconds of a Matroska/WebM film that has a video track: the segment's duration; 0 without one.
double MatroskaVideoDurationSeconds(const std::string& path);
// Seconds of a Flash Video film's pictures: the latest shown time of a video tag plus one picture's duration (the
// smallest step between shown times), or the script data's duration when the tags give none; 0 without video tags.
double FlvVideoDurationSeconds(const std::string& path);
// Seconds of the first video stream of an MPEG transport or program stream: the span of its time stamps plus one
// picture's duration; 0 without a video stream or time stamps.
double MpegVideoDurationSeconds(const std::string& path);
// The length of the film's picture for the containers above (chosen by the path and the content); 0 when unknown.
double FilmVideoSeconds(const std::string& path);

} // namespace audio
