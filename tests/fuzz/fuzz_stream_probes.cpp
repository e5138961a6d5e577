// Elementary-stream probes and the content sniffer over arbitrary bytes.
#include "audio/decode/format_sniff.h"
#include "audio/decode/stream_probe.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio::CodecProbeInfo info;
    audio::ProbeElementaryStream(data, size, &info);
    audio::SniffFormatFromBytes(data, size);
    bool eac3 = false;
    int32_t frame = 0;
    audio::ProbeAc3Frame(data, size, &eac3, &info, &frame);
    audio::ProbeDtsFrame(data, size, &info, &frame);
    audio::AdtsHeader adts;
    // The config is made only from a header that parsed, so it does not start from unfilled
    // fields.
    if (audio::ParseAdtsHeader(data, size, &adts)) audio::MakeAudioSpecificConfig(adts);
    audio::ParseLatmSync(data, size, &frame);
    // The call takes no length, so the four bytes of an MPEG audio frame header must be ensured
    // here.
    if (size >= 4) audio::core::MpegAudioFrameLength(data);
    return 0;
}
