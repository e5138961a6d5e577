#include "audio/engine/opened_track.h"

#include <sys/stat.h>

#include "audio/decode/byte_source.h"
#include "audio/decode/decoder_settings.h"
#include "audio/engine/track_probe.h"
#include "platform/log.h"

OpenedTrack OpenTrackFile(const std::string& path, uint32_t channels) {
    const int64_t begin = platform::NowMicros();
    OpenedTrack track;
    const int verdict = audio::ProbeAudioVerdict(path);
    if (verdict != audio::ProbePlayable) {
        platform::Log("neprehravam: %s - %s", path.c_str(), audio::ProbeVerdictText(verdict));
    } else {
        struct stat st {};
        const bool large = ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kStreamedFileBytes;
        if (large || audio::HasOwnReaderFormat(path) || audio::IsExternalDecoderForced(path) ||
            io::IsHttpUrl(path)) {
            auto decoder = std::make_unique<audio::core::Decoder>();
            audio::core::DecoderConfig config = audio::core::DecoderConfigWithRegisteredBackends(
                audio::core::SampleFormat::F32, channels == 0 ? 2 : channels, 0);
            if (decoder->initFile(path.c_str(), &config) == audio::core::Result::Success) {
                track.decoder = std::move(decoder);
                track.ok = true;
            }
        } else {
            track.viaResourceManager = true;
            track.path = path;
            track.ok = true;
        }
    }
    platform::LogIfSlow("otevreni skladby", path, (platform::NowMicros() - begin) / 1000.0, 500.0);
    return track;
}
