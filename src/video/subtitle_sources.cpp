/*
 * Builds the list of subtitle sources for a film and picks one from it. A local path is searched
 * in a fixed order, Matroska tracks, then MP4 text tracks, then files in the same directory, while
 * an http address is only looked up in a list held in memory. SetServerSubtitleSources has to fill
 * that list before the lookup, and both sides reduce the address with ServerSubtitleKey so that
 * they meet on the same entry. ChooseSubtitleSource returns an index into the list it was given;
 * SubtitleSourceKey turns a source into a string that FindSubtitleSourceByKey can find again in a
 * newly built list.
 */
#include "video/subtitle_sources.h"

#include "media/containers/ebml.h"
#include "media/containers/mp4_reader.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>

namespace video {

namespace {

struct ServerEntry {
    std::string key;
    std::vector<SubtitleSource> sources;
};
// Guards gServerSources; hold it for each read and write of the deque.
std::mutex gServerMutex;
std::deque<ServerEntry> gServerSources;
constexpr size_t kServerEntries = 16;

size_t LastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

// The first parameter with this name, ignoring ASCII case. The value comes back as written,
// without percent decoding, and a missing parameter looks the same as an empty one.
// "a?x=1&MediaSourceId=7#t" gives "7", since the fragment is cut off first.
std::string QueryValue(const std::string& address, const std::string& name) {
    const size_t q = address.find('?');
    if (q == std::string::npos) return {};
    size_t pos = q + 1;
    const size_t end = address.find('#', pos);
    const std::string query = address.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t start = 0;
    // The loop ends because a part without a following '&' sets amp to query.size(), which puts
    // start one past it.
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        const std::string part = query.substr(start, amp - start);
        const size_t eq = part.find('=');
        if (eq != std::string::npos && platform::EqualsAsciiNoCase(part.substr(0, eq), name))
            return part.substr(eq + 1);
        start = amp + 1;
    }
    return {};
}

// Knows lower-case letters and digits only, so its input has to be lower-cased first; other bytes
// count as word boundaries.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string TrimBlanks(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

} // namespace

bool StartsWithHttpScheme(const std::string& text) {
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

std::string DirectoryOfPath(const std::string& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string FileNameFromPath(const std::string& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string FileExtensionLower(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t sep = LastSeparator(path);
    // A dot in front of the last separator belongs to a directory: "a.b/film" has no extension.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
    return platform::ToLowerAscii(path.substr(dot));
}

std::string PathWithoutExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t sep = LastSeparator(path);
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path;
    return path.substr(0, dot);
}

bool SideFileMatches(const std::string& fileName, const std::string& filmBaseName) {
    if (!platform::StartsWithAsciiNoCase(fileName, filmBaseName)) return false;
    // A number in the film's name does not go on in the file's: "Episode 10.cs.srt" is another episode's, and its
    // language part "0.cs" would match "cs".
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The emptiness and size tests come first because back() needs a non-empty name and the index
    // needs a character behind the base name. For "Episode 1" and "Episode 1.srt" that character
    // is '.', so the file is accepted.
    return filmBaseName.empty() || fileName.size() == filmBaseName.size() || !digit(filmBaseName.back()) ||
           !digit(fileName[filmBaseName.size()]);
}

// Gives all that follows the base name, not just a language code: "Film_en-forced.srt" beside
// "Film" gives "en-forced". LanguageMatches therefore searches inside the label. Letter case is
// kept, so callers lower-case it before matching.
std::string SideFileLanguage(const std::string& fileName, const std::string& filmBaseName) {
    const std::string stem = PathWithoutExtension(fileName);
    // At least two characters must follow the base name, a separator and one more. Adding 1 on the
    // left avoids a subtraction that would wrap for a stem shorter than the base name.
    if (!(filmBaseName.size() + 1 < stem.size()) || !platform::StartsWithAsciiNoCase(stem, filmBaseName)) return {};
    std::string rest = stem.substr(filmBaseName.size());
    const size_t first = rest.find_first_not_of("._-");
    return first == std::string::npos ? std::string() : rest.substr(first);
}

bool LooksForced(const std::string& text) {
    const std::string lower = platform::ToLowerAscii(text);
    return lower.find("forced") != std::string::npos || lower.find("nuceno") != std::string::npos;
}

bool LanguageMatches(const std::string& language, const std::string& token) {
    if (language.empty() || token.empty()) return false;
    if (token.size() > 2) return language.find(token) != std::string::npos;
    // Tries each occurrence until one stands alone: "en" is refused inside "french" because 'r'
    // precedes it, but accepted in "en-forced".
    for (size_t at = language.find(token); at != std::string::npos; at = language.find(token, at + 1)) {
        const bool before = at > 0 && IsWordChar(language[at - 1]);
        const size_t after = at + token.size();
        const bool behind = after < language.size() && IsWordChar(language[after]);
        if (!before && !behind) return true;
    }
    return false;
}

std::string ServerSubtitleKey(const std::string& address) {
    if (address.empty()) return {};
    // Without a query or fragment cut is npos and substr takes the whole address.
    // "a/v?t=5&MediaSourceId=7" becomes "a/v|7", so addresses that differ only in other parameters
    // share one entry.
    const size_t cut = address.find_first_of("?#");
    return address.substr(0, cut) + "|" + QueryValue(address, "MediaSourceId");
}

void SetServerSubtitleSources(const std::string& address, const std::vector<SubtitleSource>& sources) {
    const std::string key = ServerSubtitleKey(address);
    if (key.empty()) return;
    std::lock_guard<std::mutex> lock(gServerMutex);
    for (ServerEntry& entry : gServerSources) {
        if (entry.key == key) {
            // A replaced entry keeps its place in the deque, so an update does not make it younger
            // for the removal below.
            entry.sources = sources;
            return;
        }
    }
    gServerSources.push_back({key, sources});
    // The front is the entry added first; a 17th address pushes it out.
    while (gServerSources.size() > kServerEntries)
        gServerSources.pop_front();
}

void ClearServerSubtitleSources() {
    std::lock_guard<std::mutex> lock(gServerMutex);
    gServerSources.clear();
}

// Unsupported tracks are listed too, marked in their label, and it is ChooseSubtitleSource that
// passes over them. The order of the result matters, because that choice takes the first match
// within each group.
std::vector<SubtitleSource> FindSubtitleSources(const std::string& mediaPath) {
    std::vector<SubtitleSource> out;
    if (mediaPath.empty()) return out;
    if (StartsWithHttpScheme(mediaPath)) {
        const std::string key = ServerSubtitleKey(mediaPath);
        if (key.empty()) return out;
        std::lock_guard<std::mutex> lock(gServerMutex);
        // The list is copied into the return value while the lock is still held.
        for (const ServerEntry& entry : gServerSources)
            if (entry.key == key) return entry.sources;
        return out;
    }
    for (const audio::MatroskaSubtitleTrackInfo& track : audio::ListMatroskaSubtitleTracks(mediaPath)) {
        SubtitleSource s;
        s.inContainer = true;
        s.path = mediaPath;
        s.trackId = track.number;
        s.codec = track.codecId;
        s.language = track.language;
        // Either sign is enough, the container's flag or a track name that says so.
        s.forced = track.forced || LooksForced(track.name);
        s.supported = track.supported;
        s.name = s.language.empty() ? "?" : s.language;
        if (!track.name.empty()) s.name += " - " + track.name;
        if (s.forced) s.name += " [jen napisy]";
        if (!s.supported) s.name += " [" + s.codec + ", zatim neumime]";
        out.push_back(std::move(s));
    }
    for (const audio::Mp4TextTrackInfo& track : audio::ListMp4TextTracks(mediaPath)) {
        SubtitleSource s;
        s.inContainer = true;
        s.path = mediaPath;
        s.trackId = track.trackId;
        s.codec = track.codec;
        s.language = track.language;
        s.supported = track.supported;
        s.name = s.language.empty() ? "?" : s.language;
        if (!s.supported) s.name += " [" + s.codec + ", zatim neumime]";
        out.push_back(std::move(s));
    }
    const std::string directory = DirectoryOfPath(mediaPath);
    // A bare file name gives no directory, so no side files are looked for.
    if (directory.empty()) return out;
    const std::string base = FileNameFromPath(PathWithoutExtension(mediaPath));
    std::error_code ec;
    // With the error code given, a directory that cannot be opened yields the end iterator and the
    // loop does not run.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(directory), ec)) {
        // When the type cannot be read, is_directory answers false and the entry goes on to the
        // name tests.
        std::error_code typeError;
        if (entry.is_directory(typeError)) continue;
        const std::string name = entry.path().filename().string();
        const std::string ext = FileExtensionLower(name);
        if (ext != ".srt" && ext != ".ass" && ext != ".ssa" && ext != ".vtt") continue;
        if (!SideFileMatches(name, base)) continue;
        SubtitleSource s;
        s.path = directory + name;
        s.codec = ext;
        s.language = SideFileLanguage(name, base);
        s.forced = LooksForced(name);
        s.name = (s.language.empty() ? std::string("soubor") : s.language) + " (" + ext.substr(1) + ")";
        if (s.forced) s.name += " [jen napisy]";
        out.push_back(std::move(s));
    }
    return out;
}

// The string by which a choice is remembered: the id if there is one, else the track number ("t3"
// for track 3), else the path of the side file.
std::string SubtitleSourceKey(const SubtitleSource& source) {
    if (!source.id.empty()) return source.id;
    if (source.inContainer) return "t" + std::to_string(source.trackId);
    return source.path;
}

int FindSubtitleSourceByKey(const std::vector<SubtitleSource>& sources, const std::string& selection) {
    if (selection.empty() || selection == "off") return -1;
    for (size_t i = 0; i < sources.size(); ++i)
        if (SubtitleSourceKey(sources[i]) == selection) return static_cast<int>(i);
    return -1;
}

// Language order outweighs the place of the source: for "cs,en" a "cs" track in the container wins
// over an "en" side file, because both places are tried for one token before the next token is
// taken.
int ChooseSubtitleSource(const std::vector<SubtitleSource>& sources, const std::string& languages) {
    std::vector<std::string> tokens;
    const std::string lower = platform::ToLowerAscii(languages);
    size_t start = 0;
    while (start <= lower.size()) {
        size_t comma = lower.find(',', start);
        if (comma == std::string::npos) comma = lower.size();
        std::string token = TrimBlanks(lower.substr(start, comma - start));
        if (!token.empty()) tokens.push_back(std::move(token));
        start = comma + 1;
    }
    // The forced pass starts only when no supported non-forced source exists at all. With the list
    // "cs", a full "en" source is therefore chosen before a forced "cs" one.
    for (const bool forcedPass : {false, true}) {
        auto counts = [&](const SubtitleSource& s) { return s.supported && s.forced == forcedPass; };
        for (const std::string& token : tokens) {
            for (const bool container : {false, true})
                for (size_t i = 0; i < sources.size(); ++i)
                    if (counts(sources[i]) && sources[i].inContainer == container &&
                        LanguageMatches(platform::ToLowerAscii(sources[i].language), token))
                        return static_cast<int>(i);
        }
        // No token matched, or the language list was empty: the first supported source of this
        // pass is taken whatever its language.
        for (const bool container : {false, true})
            for (size_t i = 0; i < sources.size(); ++i)
                if (counts(sources[i]) && sources[i].inContainer == container) return static_cast<int>(i);
    }
    return -1;
}

bool SubtitleLoadsWhole(const SubtitleSource& source) {
    return !source.url.empty() || !source.inContainer || source.codec == "tx3g";
}

} // namespace video
