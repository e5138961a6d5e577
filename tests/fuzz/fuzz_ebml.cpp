// EBML elements, Matroska track lists, the block walk with lacing, Cues and
// the time search, codec set-up and packet decoding.
#include "fuzz_source.h"
#include "media/containers/ebml.h"
#include "media/containers/matroska_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        auto stream = fuzzsupport::InputStream(data, size);
        audio::ParseMatroskaTracks(stream.get(), static_cast<int64_t>(size));
    }
    auto reader = std::make_unique<audio::MatroskaReader>();
    reader->stream = fuzzsupport::InputStream(data, size);
    if (!reader->readHeader(-1, true)) return 0;
    if (reader->audio.channels > 64) std::abort();
    std::vector<uint8_t> frame;
    for (int i = 0; i < 200 && reader->readBlock(frame); ++i) {
        if (reader->audio.channels > 0 && reader->audio.channels <= 8 && reader->audio.sampleRate > 0)
            reader->decodePacket(frame.data(), frame.size());
    }
    // The audio role as the sound library drives it: reads, a seek (it re-opens the path, which
    // fails here and must leave the reader usable), reads again.
    if (audio::core::DataSourceInit(&reader->base, &audio::kMatroskaReaderVtable) == audio::core::Result::Success) {
        reader->nextReadPos = reader->firstClusterPos;
        reader->atEnd = false;
        std::vector<float> out(1024 * 8);
        uint64_t got = 0;
        for (int k = 0; k < 20; ++k)
            if (audio::core::DataSourceRead(&reader->base, out.data(), 1024, &got) != audio::core::Result::Success)
                break;
        audio::core::DataSourceSeek(&reader->base, 4800);
        audio::core::DataSourceRead(&reader->base, out.data(), 1024, &got);
    }
    double landed = 0;
    reader->atEnd = false;
    reader->seekToTime(1.5, &landed);
    reader->keyframeTimes();
    reader->audioStartTime();
    return 0;
}
