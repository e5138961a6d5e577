#pragma once

#include "audio/core/data_source.h"
#include "audio/decode/decoder_settings.h"
#include "platform/media/system_decoder.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The system source reader: formats the program does not parse itself (WMA/ASF, AAC in ADTS, MP4/MOV, AVI and
// the like whose codec its own readers cannot decode) are demuxed and decoded whole by the system decoder and
// offered to the sound library as a data source of 32-bit float in WAVE channel order, at the file's own rate.
// Files and addresses, both read through the byte sources.
//
// Opening can hang on damaged or exotic files, so it runs on a worker thread of its own and gives up after a
// deadline, leaving the hung worker behind (it frees the reader when it finally returns). Reads and seeks come from
// the decoder's thread and take the reader's mutex.
namespace audio {

// The 13 extensions (.m4a .m4b .aac .adts .wma .asf .mp4 .m4v .mov .avi .wmv .3gp .3g2, any case), or content that
// sniffs as MP4 or AVI behind an extension that names no known media.
bool IsSystemSourceFormat(const std::string& path);

// The audio tracks the system decoder sees in a file (ids counted from 0), each decodable when the system has a
// decoder for its codec (AC-3, E-AC-3 and DTS included); no titles. Reads the file; any thread.
std::vector<AudioTrackInfo> ListSystemAudioTracks(const std::string& path);

struct SystemSourceReader {
    core::DataSource base; // must stay first

    SystemSourceReader() = default;
    ~SystemSourceReader() { close(); }
    SystemSourceReader(const SystemSourceReader&) = delete;
    SystemSourceReader& operator=(const SystemSourceReader&) = delete;

    // Opens on the calling thread (the worker's body); track = audio track index or -1. Logs and fails when the
    // file opened but gave no sample.
    bool open(const std::string& path, int track);
    void close();
    // Drops the file's first `frames` frames for good (encoder priming the container does not describe): output
    // frame 0 is the file's frame `frames`, seeks and the length count from there. Right after open.
    bool dropLeadingFrames(uint64_t frames);

    SystemAudioFile file;
    uint64_t lead = 0; // file frames before output frame 0
    uint64_t cursor = 0;
    std::mutex mutex;
};

// Opens a reader on a worker thread, waiting at most deadlineMs (the program uses 15000). Success hands the reader
// over in *reader (free it with delete); NoBackend when the open failed or took too long (logged).
core::Result OpenSystemSourceReader(const std::string& path, int track, int deadlineMs, SystemSourceReader** reader);

} // namespace audio
