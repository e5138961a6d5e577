// The AVI reader over a file: layout walk, probes, the three index builders,
// audio playback and seeks, and the packet interface of the video side.
#include "fuzz_reader_file.h"
#include "media/containers/avi_reader.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput(data, size, ".avi");
    static audio::AviReader reader;
    if (reader.openAudio(path, -1)) fuzzsupport::Exercise(&reader.base);
    reader.close();
    audio::ListAviAudioTracks(path);
    std::vector<uint8_t> packet;
    for (const auto& v : audio::ListAviVideoStreams(path)) {
        if (!reader.openVideoStream(path, v.streamNumber)) continue;
        for (int i = 0; i < 50 && reader.readPacket(packet); ++i) {
        }
        double landed = 0;
        reader.seekVideo(1.0, &landed);
        reader.readPacket(packet);
        break;
    }
    if (reader.openAudioTrack(path, 0)) {
        double landed = 0;
        reader.seekAudio(0.5, &landed);
        for (int i = 0; i < 50 && reader.readPacket(packet); ++i) {
        }
    }
    reader.close();
    return 0;
}
