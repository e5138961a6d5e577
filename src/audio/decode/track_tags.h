#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Title, artist, album and track number of a local audio file, from an ID3v2 tag (versions 2.2 to 2.4) at its start,
// the Vorbis comments of a FLAC file, or an ID3v1 tag at its end. Looks at nothing past the first 1 MiB, and of it
// reads only the leading tag (an ID3v2 tag up to its size; of FLAC metadata the block headers and the comment block),
// then the last 128 bytes when that gave no title, artist or album. Never fails: what cannot be found stays
// empty. Re-entrant; the metadata loader's worker calls it.
namespace audio {

struct TrackTags {
    std::string title; // UTF-8
    std::string artist;
    std::string album;
    int32_t track = 0; // 0 = none
};

TrackTags ReadTrackTags(const std::string& path);

// The parsers behind it, over bytes in memory (the start of a file; the last 128 bytes for ID3v1). Each fills only
// the fields that are still empty (track: still 0).
void ReadId3v2Tag(const uint8_t* data, size_t size, TrackTags& tags);
void ReadFlacComments(const uint8_t* data, size_t size, TrackTags& tags);
void ReadId3v1Tag(const uint8_t* tail128, size_t size, TrackTags& tags);

} // namespace audio
