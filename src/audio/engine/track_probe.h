#pragma once

#include <cstdint>
#include <string>

// What the engine needs to know about a file before it opens it. Until the full decoding services land these
// look at the local file only: the decoder's own back-ends decide what is playable.
namespace audio {

// Verdicts of ProbeAudioVerdict.
enum ProbeVerdict : int {
    ProbePlayable = 0,
    ProbeNoAudioTrack = 1,
    ProbeNoDecoder = 2,
    ProbeWebPage = 3,
    ProbeUnreadable = 4,
};

// 0 playable, 3 an HTML page, 4 cannot be parsed (also an empty path or a missing file). Opens the file; any thread.
int ProbeAudioVerdict(const std::string& path);
// The log text of a verdict code (Czech, without diacritics).
const char* ProbeVerdictText(int verdict);
bool HasPlayableAudio(const std::string& path);
// Files the program reads with its own container readers: none yet. (Files forced to the external
// decoder are asked of the decoder settings.)
bool HasOwnReaderFormat(const std::string& path);

} // namespace audio
