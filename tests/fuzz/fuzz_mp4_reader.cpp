// The MP4 box walker and sample tables over raw bytes, and the MP4 reader
// (movie parse, track choice, playback, seeks, text tracks) over a file.
#include "fuzz_reader_file.h"
#include "media/containers/mp4_reader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const audio::Mp4Span span{data, size};
    std::vector<int64_t> offsets, times;
    std::vector<uint32_t> sizes, durations;
    audio::ReadMp4ChunkOffsets(span, audio::Mp4Span{}, 100000, offsets);
    audio::ReadMp4SampleSizes(span, audio::Mp4Span{}, 100000, sizes);
    audio::ReadMp4SampleSizes(audio::Mp4Span{}, span, 100000, sizes);
    audio::Mp4DecodeTimes(span, 1000, times, durations);
    audio::PlaceMp4Samples(span, {0, 100, 200}, {10, 20, 30, 40}, 1000, false, offsets);
    audio::ForEachMp4Trak(span, [](audio::Mp4Span trak) {
        if (trak.size > (1u << 30)) std::abort();
    });

    const std::string path = fuzzsupport::WriteInput(data, size, ".mp4");
    static audio::Mp4Reader reader;
    if (reader.openAudio(path, -1)) fuzzsupport::Exercise(&reader.base);
    reader.close();
    audio::ListMp4AudioTracks(path);
    for (const auto& t : audio::ListMp4TextTracks(path))
        audio::ReadMp4TextTrack(path, static_cast<uint32_t>(t.trackId));
    return 0;
}
