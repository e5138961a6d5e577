#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Titles carried inside an Ogg stream that passes by as bytes: each new chain link (a station changing songs, or a
// source that restarted) begins with headers whose comments name the song. Reads the comment headers of Opus
// ("OpusTags"), Vorbis and FLAC links and hands over "ARTIST - TITLE" (or TITLE alone) whenever a link names one.
// Bytes that are no Ogg are passed over at the cost of a resync. One thread.
namespace audio {

struct OggTitleWatchState;

class OggTitleWatch {
public:
    OggTitleWatch();
    ~OggTitleWatch();
    OggTitleWatch(const OggTitleWatch&) = delete;
    OggTitleWatch& operator=(const OggTitleWatch&) = delete;

    // Reads on through the bytes; a title found in them is returned (the last one when they hold several), else "".
    std::string feed(const uint8_t* data, size_t size);

private:
    std::unique_ptr<OggTitleWatchState> state_;
};

} // namespace audio
