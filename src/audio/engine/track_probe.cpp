#include "audio/engine/track_probe.h"

#include "audio/core/decoder.h"
#include "audio/decode/format_sniff.h"

namespace audio {

int ProbeAudioVerdict(const std::string& path) {
    if (path.empty()) return ProbeUnreadable;
    if (LooksLikeWebPage(path)) return ProbeWebPage;
    core::Decoder decoder;
    core::DecoderConfig config = core::DecoderConfigWithRegisteredBackends(core::SampleFormat::F32, 0, 0);
    if (decoder.initFile(path.c_str(), &config) != core::Result::Success) return ProbeUnreadable;
    decoder.uninit();
    return ProbePlayable;
}

const char* ProbeVerdictText(int verdict) {
    switch (verdict) {
    case ProbePlayable:
        return "prehratelny zvuk";
    case ProbeNoAudioTrack:
        return "soubor nema zvukovou stopu";
    case ProbeNoDecoder:
        return "zvukova stopa bez dekoderu";
    case ProbeWebPage:
        return "soubor je webova stranka";
    default:
        return "soubor nejde precist";
    }
}

bool HasPlayableAudio(const std::string& path) {
    return ProbeAudioVerdict(path) == ProbePlayable;
}

bool HasOwnReaderFormat(const std::string&) {
    return false;
}

} // namespace audio
