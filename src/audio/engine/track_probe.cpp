#include "audio/engine/track_probe.h"

#include "audio/decode/decoder_settings.h"

#include "audio/core/decoder.h"
#include "audio/decode/format_sniff.h"

namespace audio {

int ProbeAudioVerdict(const std::string& path) {
    core::Decoder decoder;
    return ProbeAndOpen(path, 0, decoder);
}

int ProbeAndOpen(const std::string& path, uint32_t channels, core::Decoder& decoder) {
    if (path.empty()) return ProbeUnreadable;
    if (LooksLikeWebPage(path)) return ProbeWebPage;
    const core::DecoderConfig config = ProgramDecoderConfig(channels, 0);
    return decoder.initFile(path.c_str(), &config) == core::Result::Success ? ProbePlayable : ProbeUnreadable;
}

core::DecoderConfig ProgramDecoderConfig(uint32_t channels, uint32_t sampleRate) {
    return core::DecoderConfigWithRegisteredBackends(core::SampleFormat::F32, channels, sampleRate);
}

core::Result InitDecoderResourceManager(core::ResourceManager& manager, uint32_t channels, uint32_t sampleRate) {
    const core::DecoderConfig decoding = ProgramDecoderConfig(channels, sampleRate);
    core::ResourceManagerConfig config = core::ResourceManagerConfigInit();
    config.decodedFormat = core::SampleFormat::F32;
    config.decodedChannels = channels;
    config.decodedSampleRate = sampleRate;
    config.jobThreadCount = 2;
    config.customBackends = decoding.customBackends;
    config.customBackendCount = decoding.customBackendCount;
    config.customBackendUserData = decoding.customBackendUserData;
    // Copies of one file decoded with different track or decoder choices are kept apart.
    config.decoderSettingsKey = DecoderSettingsKey;
    return manager.init(config);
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
