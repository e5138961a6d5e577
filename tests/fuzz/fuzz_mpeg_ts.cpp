// MPEG-TS/PS packetisation, PES headers, the stream scans, and the reader's
// payload layer and decoding of every stream it finds.
#include "fuzz_source.h"
#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio::PesHeader pes;
    // A header length beyond the input would send a caller that skips the header past the end of
    // the data.
    if (audio::ParsePesHeader(data, size, &pes) && pes.headerLength > size) std::abort();

    auto reader = std::make_unique<audio::MpegTsReader>();
    reader->stream = fuzzsupport::InputStream(data, size);
    audio::MpegPacketisation p;
    if (!audio::DetectMpegPacketisation(reader->stream.get(), &p)) return 0;
    // Copies the detected layout into the reader by hand, since it is given a memory stream here;
    // the stream scan below uses the same layout.
    reader->dataSize = p.dataSize;
    reader->isTransportStream = p.isTransportStream;
    reader->firstSync = p.firstSync;
    reader->packetSize = p.packetSize;
    reader->startOffset = p.startOffset;
    reader->sectors = p.sectors;
    reader->streams = audio::ClassifyMpegAudioStreams(reader->stream.get(), p);
    for (size_t i = 0; i < reader->streams.size() && i < 4; ++i) {
        if (!reader->streams[i].decodable) continue;
        reader->selectedIndex = static_cast<int32_t>(i);
        reader->selectedId = reader->streams[i].id;
        // Cleared so that a count left by the previous stream cannot pass the range check after
        // set-up.
        reader->channels = 0;
        reader->sampleRate = static_cast<uint32_t>(reader->streams[i].sampleRate);
        if (!reader->setUpDecoder()) continue;
        std::vector<float> out(4096 * 8);
        uint64_t got = 0;
        // Must come before the reads, which divide by channels: with 6 channels, 4096 / 6 = 682
        // frames, or 4092 samples.
        if (reader->channels > 8 || reader->channels < 1) std::abort();
        for (int k = 0; k < 8; ++k)
            if (reader->read(out.data(), 4096 / reader->channels, &got) != audio::core::Result::Success) break;
        reader->seek(1000);
        reader->read(out.data(), 1024 / reader->channels, &got);
    }
    std::vector<uint8_t> payload;
    int64_t pts = -1;
    // Runs the payload layer with a fixed id, even when no stream was decodable; the reset drops
    // state from the earlier selection.
    reader->selectedId = 0xE0;
    reader->resetPayloadState();
    for (int k = 0; k < 50 && reader->readPayload(payload, &pts); ++k) {
    }
    return 0;
}
