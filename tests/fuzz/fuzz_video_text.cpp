// Subtitle texts and video sequence headers from untrusted bytes.
#include "video/codec_tables.h"
#include "video/decoders/flv1_header.h"
#include "video/header_probe.h"
#include "video/subtitle_cues.h"
#include "video/subtitle_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = video::SubtitleBytesToUtf8(bytes);
    // Both parsers get the same text whatever its format, and each list then goes through the
    // steps that follow parsing: end times, duplicates, lookup by time.
    for (auto cues : {video::ParseSrtSubtitles(text), video::ParseAssSubtitles(text)}) {
        // Checked before the later steps, so a broken cue is the parser's own doing.
        for (const video::SubtitleCue& c : cues)
            if (c.text.size() > video::kMaxCueTextBytes || !video::IsValidUtf8(c.text)) std::abort();
        video::FixCueEndTimes(cues, 6, 3);
        video::DedupeSubtitleCues(cues);
        video::SubtitleTrack track;
        track.setCues(cues);
        // The last time lies before the one ahead of it, so a lookup going backwards is covered as
        // well.
        for (double t : {0.0, 5.0, 1e6, 2.0})
            track.textAt(t);
    }
    video::AssEventText(text);
    uint32_t w, h;
    double d;
    // Each kind number gets the same bytes, so a probe also meets data laid out for another codec.
    for (int kind = 0; kind < 8; ++kind)
        video::ProbeVideoHeaderSize(kind, data, size, w, h, d);
    bool mpeg2;
    int32_t ax, ay;
    video::ParseMpegSequenceHeader(data, size, w, h, d, mpeg2, ax, ay);
    video::ReadAvcConfigSize(data, size, w, h);
    video::Flv1PictureHeader header;
    video::ParseFlv1PictureHeader(data, size, header);
    for (int kind = 0; kind < 9; ++kind)
        video::IsKeyframePacket(static_cast<video::CodecKind>(kind), data, size);
    return 0;
}
