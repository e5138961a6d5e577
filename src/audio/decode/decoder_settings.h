#pragma once

#include <string>
#include <vector>

namespace audio {

// One audio track of a file, as every container reader reports it.
struct AudioTrackInfo {
    int id = 0;             // 0-based among the file's audio tracks; shown as id + 1
    std::string codec;      // "AC-3", "E-AC-3", "DTS", "AAC", "MP3", "WMA", "PCM", "PCM float"; empty = unknown
    std::string language;   // as the container gives it; may be empty
    std::string title;      // may be empty
    int channels = 0;       // 0 = unknown
    int sampleRate = 0;     // Hz, 0 = unknown
    bool decodable = false; // the program decodes this track itself
};

// Per-file decoder settings made in the track menu and the preferred
// languages, process-wide. Written by the interface thread, read by decoder
// threads; every call takes one mutex for one lookup or change. Paths are
// compared exactly (case-sensitive).
int AudioTrackChoice(const std::string& path);             // -1 when none
void SetAudioTrackChoice(const std::string& path, int id); // a negative id removes the choice
bool IsExternalDecoderForced(const std::string& path);
void SetExternalDecoderForced(const std::string& path, bool forced);
// The per-file choices above that change what the path decodes to, as one text: decoded copies of a file are
// shared only between loads with the same text.
std::string DecoderSettingsKey(const char* path);
// Comma-separated language codes in order of preference.
void SetPreferredAudioLangs(const std::string& languages);
std::string PreferredAudioLangs();

// The external FFmpeg program for formats the program cannot decode itself.
// CheckFfmpegPath gives the reason a user-given path is refused (empty when
// it is acceptable; an empty path is acceptable and means "find it on the
// search path"). SetFfmpegPath refuses, logs and ignores such a path.
std::string CheckFfmpegPath(const std::string& path);
void SetFfmpegPath(const std::string& path);
std::string FfmpegPath();
void SetFfmpegFallbackEnabled(bool enabled);
bool FfmpegFallbackEnabled();

// The first decodable track whose language (or else title) matches a
// preferred code, codes taken in order; -1 when none. Codes of one or two
// characters match only as whole words.
int PickPreferredAudioTrack(const std::vector<AudioTrackInfo>& tracks);

} // namespace audio
