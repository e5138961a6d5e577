#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The HLS playlist format as this program reads it: strict, MPEG-TS segments
// only, unencrypted, whole files. All functions are pure and thread-safe;
// bad input never throws, it gives a record with ok false and a Czech log
// text in error.
namespace net {

// One variant stream of a master playlist.
struct HlsVariant {
    std::string url;       // absolute http(s) address of its media playlist
    int64_t bandwidth = 0; // bits per second (BANDWIDTH, else AVERAGE-BANDWIDTH, else 0)
    int32_t width = 0;     // from RESOLUTION, 0 when absent or invalid
    int32_t height = 0;
    std::string codecs; // at most 200 bytes
};

// One segment of a media playlist.
struct HlsSegment {
    std::string url;      // absolute http(s) address
    double duration = 0;  // seconds, 0..3600
    int64_t sequence = 0; // mediaSequence + index in the list
    bool discontinuity = false;
};

// A parsed playlist: either the variants of a master playlist or the segments
// of a media playlist. A failed parse has ok false, error set and both lists
// empty; the other fields keep what was read before the failing line.
struct HlsPlaylist {
    bool isMaster = false;
    std::vector<HlsVariant> variants; // at most 32
    std::vector<HlsSegment> segments; // at most 4096
    double targetDuration = 0;        // seconds; the longest segment when the tag is absent
    int64_t mediaSequence = 0;
    bool endList = false;
    bool ok = false;
    std::string error;
};

constexpr size_t kM3u8MaxBytes = 1048576;
constexpr size_t kM3u8MaxVariants = 32;
constexpr size_t kM3u8MaxSegments = 4096;

// Parses the text of a playlist fetched from base (the final address after
// redirects, against which relative lines are resolved).
HlsPlaylist ParseM3u8(const std::string& text, const std::string& base);

// The variant with the largest bandwidth not above limitBitsPerSecond (every
// one when the limit is 0 or less; the earliest on equal bandwidth), else the
// smallest; -1 without variants.
int ChooseHlsVariant(const HlsPlaylist& playlist, int64_t limitBitsPerSecond);

// The segment of a complete (#EXT-X-ENDLIST) media playlist that holds time
// seconds; -1 when there is none (live list, time outside, a segment without
// duration on the way). segmentStart (may be null) gets 0, then the found
// segment's start in seconds.
int FindHlsSegmentForTime(const HlsPlaylist& playlist, double seconds, double* segmentStart);

// The length of a complete (#EXT-X-ENDLIST) media playlist, its segments'
// durations summed; -1 for a live list, a master list, no segment or a
// segment without duration.
double HlsPlaylistLength(const HlsPlaylist& playlist);

// Helpers of the parser, exposed for the IPTV list reader and tests.
// A line is tag T when it starts with T (ASCII case-insensitive) and ends there
// or continues with ':'; value gets the trimmed text after the ':'.
bool MatchM3u8Tag(const std::string& line, const char* tag, std::string* value);
bool IsM3u8Tag(const std::string& line, const char* tag);
// NAME=value pairs (names upper-cased, quoted values verbatim), at most 64.
std::vector<std::pair<std::string, std::string>> ParseM3u8Attributes(const std::string& text);
std::string FindM3u8Attribute(const std::vector<std::pair<std::string, std::string>>& attributes,
                              const std::string& name);
// Digits only, at most 2^63 - 1.
bool ParseM3u8Integer(const std::string& text, int64_t* value);
// 1 to 32 characters of digits, '+', '-', '.', converted whole to a finite double.
bool ParseM3u8Decimal(const std::string& text, double* value);

} // namespace net
