/*
 * Keeps the process-wide decoder choices in one mutex-guarded record and picks an audio track by
 * language. Each getter and setter locks the record for its own short access, and the getters
 * return copies, so callers hold no reference into shared state. Track picking copies the language
 * list first and then works without the lock. An FFmpeg path is checked before it is stored.
 */
#include "audio/decode/decoder_settings.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/network_path.h"
#include "platform/text_convert.h"

#include <map>
#include <mutex>

namespace audio {
namespace {

struct Settings {
    std::mutex mutex;
    std::map<std::string, int> trackChoices;
    std::map<std::string, bool> forcedExternal;
    std::string preferredLanguages;
    std::string ffmpegPath;
    bool ffmpegFallback = false;
};

// A function-local static is built on the first call, and the language makes that safe when
// several threads arrive together.
Settings& GetSettings() {
    static Settings settings;
    return settings;
}

// Upper-case letters would count as separators, so the text must be lower-cased before it gets
// here. Bytes outside ASCII count as separators too.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// code is lower-case and non-empty; text is lower-cased here.
bool MatchesCode(const std::string& text, const std::string& code) {
    if (text.empty()) return false;
    // Longer codes match anywhere, so "eng" finds "english".
    if (code.size() >= 3) return text.find(code) != std::string::npos;
    // Tries each occurrence until one stands alone. For "en" in "french en", the hit at 2 follows
    // 'r' and fails; the search resumes at 3, and the hit at 7 follows a space and ends the text,
    // so it matches.
    for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
        bool before = at == 0 || !IsWordChar(text[at - 1]);
        size_t end = at + code.size();
        bool after = end >= text.size() || !IsWordChar(text[end]);
        if (before && after) return true;
    }
    return false;
}

} // namespace

int AudioTrackChoice(const std::string& path) {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.trackChoices.find(path);
    return it == s.trackChoices.end() ? -1 : it->second;
}

void SetAudioTrackChoice(const std::string& path, int id) {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (id < 0)
        s.trackChoices.erase(path);
    else
        s.trackChoices[path] = id;
}

bool IsExternalDecoderForced(const std::string& path) {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.forcedExternal.find(path);
    return it != s.forcedExternal.end() && it->second;
}

// The getters used here lock the mutex themselves and it is not recursive, so this must not be
// called with it held. With nothing set the text is "track=-1;external=0;langs=".
std::string DecoderSettingsKey(const char* path) {
    const std::string p = path != nullptr ? path : "";
    // The preferred languages pick the track when none was chosen.
    return "track=" + std::to_string(AudioTrackChoice(p)) + ";external=" + (IsExternalDecoderForced(p) ? "1" : "0") +
           ";langs=" + PreferredAudioLangs();
}

void SetExternalDecoderForced(const std::string& path, bool forced) {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only forced paths are stored; a missing entry reads as not forced.
    if (forced)
        s.forcedExternal[path] = true;
    else
        s.forcedExternal.erase(path);
}

void SetPreferredAudioLangs(const std::string& languages) {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.preferredLanguages = languages;
}

std::string PreferredAudioLangs() {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.preferredLanguages;
}

// Codes form the outer loop, so an earlier code wins over an earlier track: with "cs,en", a Czech
// track listed second beats an English one listed first.
int PickPreferredAudioTrack(const std::vector<AudioTrackInfo>& tracks) {
    const std::string languages = PreferredAudioLangs();
    if (languages.empty() || tracks.empty()) return -1;
    size_t start = 0;
    // The last code has no comma, so comma becomes the size and start ends one past it, which
    // stops the loop. A trailing comma only adds one empty code.
    while (start <= languages.size()) {
        size_t comma = languages.find(',', start);
        if (comma == std::string::npos) comma = languages.size();
        const std::string code = platform::ToLowerAscii(platform::Trim(languages.substr(start, comma - start), " \t"));
        start = comma + 1;
        // MatchesCode needs a non-empty code, and a list such as "cs,,en" yields an empty one.
        if (code.empty()) continue;
        for (const AudioTrackInfo& track : tracks) {
            if (!track.decodable) continue;
            if (MatchesCode(platform::ToLowerAscii(track.language), code) ||
                MatchesCode(platform::ToLowerAscii(track.title), code))
                return track.id;
        }
    }
    return -1;
}

// Returns the first reason that applies. The empty path leaves at once, which also makes the later
// look at path[0] valid.
std::string CheckFfmpegPath(const std::string& path) {
    if (path.empty()) return std::string();
    // Quotes, redirections, pipes, line breaks and tabs: a name holding them is more likely a command line pasted in
    // than a program. (The program is started with an argument array, never through a shell.)
    if (path.find_first_of("\"<>|\r\n\t") != std::string::npos) return "podezrele znaky v ceste";
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and be refused as control characters.
    for (unsigned char c : path)
        if (c < 0x20) return "ridici znak v ceste";
    if (platform::IsNetworkPath(path)) return "sitova cesta (program z ciziho stroje)";
    if (path[0] != '/') return "relativni cesta (zavisi na aktualnim adresari)";
    // Two dots are refused anywhere, even inside a name such as "/opt/a..b".
    if (path.find("..") != std::string::npos) return "cesta obsahuje ..";
    return std::string();
}

// A refused path also clears the one set before, so FfmpegPath then returns an empty string.
// Checking and logging finish before the lock is taken.
void SetFfmpegPath(const std::string& path) {
    const std::string reason = CheckFfmpegPath(path);
    if (!reason.empty()) platform::Log("ffmpeg: cesta ODMITNUTA (%s): %s", reason.c_str(), path.c_str());
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ffmpegPath = reason.empty() ? path : std::string();
}

std::string FfmpegPath() {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.ffmpegPath;
}

void SetFfmpegFallbackEnabled(bool enabled) {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ffmpegFallback = enabled;
}

bool FfmpegFallbackEnabled() {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.ffmpegFallback;
}

} // namespace audio
