// The FLV reader over a file: tag scan, codec set-up, lazy audio index,
// backward walks, playback, seeks and video packets.
#include "fuzz_reader_file.h"
#include "media/containers/flv_reader.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput(data, size, ".flv");
    static audio::FlvReader reader;
    if (reader.openAudio(path)) fuzzsupport::Exercise(&reader.base);
    reader.close();
    audio::ListFlvAudioTracks(path);
    if (reader.openVideo(path)) {
        std::vector<uint8_t> packet;
        double t = 0;
        bool key = false;
        for (int i = 0; i < 100 && reader.readVideoPacket(packet, &t, &key); ++i) {
        }
        reader.seekVideo(2.0, &t);
        reader.readVideoPacket(packet, &t, &key);
    }
    reader.close();
    return 0;
}
