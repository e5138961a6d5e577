// A video source over a damaged film: the container is chosen as for a real
// film (each target passes its extension, fuzz_entry.cpp), its packets are read to the end
// (bounded), and seeks and the audio-track list are asked for. The header summary a playlist reads for a film
// without sound is asked for too.
#include "fuzz_bodies.h"
#include "fuzz_reader_file.h"
#include "media/containers/asf_header.h"
#include "video/container_sources.h"

#include <cstdint>
#include <vector>

int fuzzsupport::FuzzVideoSource(const char* extension, const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput(data, size, extension);
    audio::AsfStreamSummary summary;
    if (audio::ReadAsfStreamSummary(path, summary) && !(summary.seconds >= 0)) std::abort();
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
