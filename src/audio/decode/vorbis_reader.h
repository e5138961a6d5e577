#pragma once

#include "audio/core/data_source.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Ogg Vorbis files (.ogg, .oga) as a data source of 32-bit float at the file's own rate, channels in WAVE order.
// A chained file plays its links as one stream in the first link's channel count and rate: a later link in another
// is mixed to it by the standard channel maps and converted to its rate by the decoding resampler (link_converter.h),
// and the length counts every link at that rate. The file is read
// through the byte sources (a local file or an address); a source that cannot seek (a server without ranges) is read
// from the start only: its length stays unknown and a seek decodes from the start up to the place. vorbisfile scans
// the links at the open; a source that seeks is then decoded packet by packet with libavcodec's Vorbis decoder (the
// pages' granule positions trim each link's start and end and place seeks exactly), one that cannot by vorbisfile.
//
// Threads: read and seek take the reader's mutex (the sound library's decoding thread); open and close by the owner
// while nobody reads. open() returns false on any failure, with the reader closed.
namespace audio {

// True when the path ends in .ogg or .oga (any case), or its extension is no known media one and its content is Ogg.
bool IsOggVorbisFile(const std::string& path);

struct VorbisReaderState;

struct VorbisReader {
    core::DataSource base; // must stay first

    VorbisReader() = default;
    ~VorbisReader();
    VorbisReader(const VorbisReader&) = delete;
    VorbisReader& operator=(const VorbisReader&) = delete;

    bool open(const std::string& path);
    void close();

    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t totalFrames = 0; // 0 = unknown
    uint64_t cursor = 0;
    bool ended = false; // a later link cannot be decoded or converted: nothing more to deliver
    // The file ends inside a page (cut short), and whether that was said.
    bool cutAtEnd = false;
    bool cutNoted = false;
    std::vector<int32_t> channelOrder;
    std::mutex mutex;
    VorbisReaderState* state = nullptr;
};

} // namespace audio
