// A video source over a damaged film: the container is chosen as for a real
// film (the extension comes from the build), its packets are read to the end
// (bounded), and seeks and the audio-track list are asked for.
#include "fuzz_reader_file.h"
#include "video/container_sources.h"

#include <cstdint>
#include <vector>

#ifndef FUZZ_VIDEO_EXTENSION
#define FUZZ_VIDEO_EXTENSION ".mkv"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput(data, size, FUZZ_VIDEO_EXTENSION);
    video::VideoTrackInfo info;
    video::VideoOpenStatus status;
    auto source = video::OpenVideoPacketSource(path, info, status);
    if (!source) {
        if (status == video::VideoOpenStatus::Opening) std::abort();
        return 0;
    }
    std::vector<uint8_t> packet;
    for (int i = 0; i < 2000 && source->readPacket(packet); ++i) {
        if (packet.size() > size + 8388608) std::abort();
        source->lastPacketTime();
        source->lastPacketIsKeyframe();
    }
    double landed = 0;
    for (double target : {1.0, 0.0, 1e9, -5.0}) {
        if (source->seek(target, &landed)) source->readPacket(packet);
    }
    source->keyframeTimes();
    source->audioTracks();
    source->duration();
    return 0;
}
