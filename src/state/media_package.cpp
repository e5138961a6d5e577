/*
 * Moves the media of a playlist or bank record into a package folder on export, and turns the
 * relative paths back into full ones on import. Both directions work on the JSON record in place
 * and pick the elements to touch through the same filter, so what packing skips as radio or stream
 * is skipped on relinking too. Packing runs in two passes that share a set of lower-cased names:
 * the first reserves the names already lying in the media folder, the second copies the rest under
 * names still free. The path helpers prepare the folder arguments; PackMedia creates no folder, so
 * the caller needs the media folder in place before packing.
 */
#include "state/media_package.h"

#include "audio/engine/playlist_track.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text_convert.h"
#include "state/json_readers.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The text must be longer than the tail, so a target named just ".json" is not taken for an
// extension and keeps its name.
bool EndsWithNoCase(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() > n && platform::CompareAsciiNoCase(std::string_view(text).substr(text.size() - n), tail) == 0;
}

// Addresses are matched on their exact bytes: a path written "HTTP://..." is a local path like any other.
bool IsWebAddress(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

// The element whose stored path packing or relinking may touch (its path in `path`, exact also when it is not
// UTF-8); null for anything else. The new path goes back with WritePathJson.
json* MediaPath(json& element, bool playlistTrack, std::string& path) {
    // Checks the readable "path" first and then reads the exact bytes. Returns the element itself,
    // not its "path" member, because WritePathJson may have to write the "Bytes" member beside it.
    if (!element.is_object()) return nullptr;
    if (playlistTrack && (JsonGetBool(element, "radio", false) || JsonGetBool(element, "stream", false)))
        return nullptr;
    auto it = element.find("path");
    if (it == element.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
    path = ReadPathJson(element, "path", std::string());
    return &element;
}

// Whether the file already lies in the media folder (a package exported again over itself).
bool AlreadyInMediaFolder(const std::string& source, const std::string& mediaFolder) {
    // The error_code overloads keep a missing file or folder from throwing; either simply gives
    // false. The folders are compared as places on disk, not as texts, so another spelling of the
    // same folder still matches.
    std::error_code error;
    const fs::path file(source);
    return fs::is_regular_file(file, error) && fs::equivalent(file.parent_path(), mediaFolder, error);
}

// Returns the sources whose copy failed; a record of the wrong shape gives an empty list.
// logFormat must hold exactly one %s, which receives the source path. A file outside the folder
// that is listed twice is copied twice, as "a.mp3" and "a (2).mp3".
std::vector<std::string> PackMedia(json& record, const char* listKey, bool playlistTrack,
                                   const std::string& mediaFolder, const char* logFormat) {
    std::vector<std::string> failed;
    if (!record.is_object()) return failed;
    auto list = record.find(listKey);
    if (list == record.end() || !list->is_array()) return failed;
    struct Item {
        // Points into the list's element. It stays valid through the second pass because nothing
        // is added to or removed from the array in between.
        json* path;
        std::string source;
        bool inPlace;
    };
    std::vector<Item> items;
    // Lower-cased names, so that "Song.mp3" and "song.mp3" do not overwrite each other on a file
    // system that ignores case.
    std::set<std::string> taken;
    for (json& element : *list) {
        std::string source;
        json* path = MediaPath(element, playlistTrack, source);
        if (!path) continue;
        if (playlistTrack && IsWebAddress(source)) continue;
        const bool inPlace = AlreadyInMediaFolder(source, mediaFolder);
        // Files already in the media folder keep their names, and no copy may take one of them over.
        if (inPlace) taken.insert(platform::ToLowerAscii(FileNameFromPath(source)));
        items.push_back({path, std::move(source), inPlace});
    }
    // Copying starts only after the whole list has been looked over: an element near the end may
    // reserve a name that an earlier one would otherwise take.
    for (const Item& item : items) {
        if (item.inPlace) {
            // The file's direct parent is the media folder, so its bare name is enough for the
            // relative path.
            WritePathJson(*item.path, "path", "media/" + FileNameFromPath(item.source));
            continue;
        }
        const std::string name = UniqueMediaName(FileNameFromPath(item.source), taken);
        if (platform::CopyFileReplacing(item.source, mediaFolder + "/" + name)) {
            WritePathJson(*item.path, "path", "media/" + name);
        } else {
            // The name reserved for the failed copy stays in the set, so a later file of that name
            // gets the next number.
            platform::Log(logFormat, item.source.c_str());
            failed.push_back(item.source);
        }
    }
    return failed;
}

// With folder "/shows/a", the stored "media\x.mp3" becomes "/shows/a/media/x.mp3". With folder "/"
// no second slash is put in.
void RelinkMedia(json& record, const char* listKey, bool playlistTrack, const std::string& folder) {
    if (folder.empty() || !record.is_object()) return;
    auto list = record.find(listKey);
    if (list == record.end() || !list->is_array()) return;
    for (json& element : *list) {
        std::string relative;
        json* path = MediaPath(element, playlistTrack, relative);
        if (!path) continue;
        // An address is no file beside the document, whatever the letter case of its scheme.
        if (IsAbsoluteMediaPath(relative) || relative.find("://") != std::string::npos) continue;
        // Packages made on Windows separate with '\'.
        for (char& c : relative)
            if (c == '\\') c = '/';
        WritePathJson(*path, "path", folder.back() == '/' ? folder + relative : folder + "/" + relative);
    }
}

} // namespace

bool SplitPackagePath(const std::string& target, const std::string& itemName, const std::string& fallbackName,
                      std::string& folder, std::string& baseName) {
    // Worked on as a copy, so folder and baseName stay untouched when the result is false.
    // "/out/Show.JSON" gives folder "/out/Show" and base name "Show".
    std::string f = target;
    for (const char* extension : {".ulvoplaylist", ".ulvobank", ".json"}) {
        if (EndsWithNoCase(f, extension)) {
            f.resize(f.size() - std::strlen(extension));
            // One extension at most is removed: "a.json.ulvobank" leaves "a.json".
            break;
        }
    }
    while (!f.empty() && (f.back() == '.' || f.back() == ' '))
        f.pop_back();
    if (f.empty()) return false;
    folder = f;
    const size_t slash = f.find_last_of('/');
    baseName = slash == std::string::npos ? f : f.substr(slash + 1);
    // Reached for a target ending in a slash, such as "/out/", which has no last part.
    if (baseName.empty()) baseName = itemName;
    if (baseName.empty()) baseName = fallbackName;
    return true;
}

// A name that already exists counts as created, even when it is a file: creating the media folder inside it
// then fails.
bool EnsureFolder(const std::string& folder) {
    // errno is read straight after the call; nothing that could change it may come between the
    // two.
    return platform::CreateFolder(folder) || errno == EEXIST;
}

std::vector<std::string> PackPlaylistMedia(json& playlist, const std::string& mediaFolder) {
    return PackMedia(playlist, "tracks", true, mediaFolder,
                     "export playlistu (zabaleny): soubor skladby '%s' se nepodarilo zkopirovat, ponechavam puvodni "
                     "absolutni cestu");
}

std::vector<std::string> PackBankMedia(json& bank, const std::string& mediaFolder) {
    return PackMedia(bank, "pads", false, mediaFolder,
                     "export banky (zabaleny): soubor padu '%s' se nepodarilo zkopirovat, ponechavam puvodni absolutni "
                     "cestu");
}

std::string UniqueMediaName(const std::string& fileName, std::set<std::string>& taken) {
    // The insert both tests and reserves the name, so two calls with the same set cannot return
    // the same name.
    if (taken.insert(platform::ToLowerAscii(fileName)).second) return fileName;
    const size_t dot = fileName.find_last_of('.');
    // A dot in first place starts a hidden name, not an extension: ".cover" becomes ".cover (2)",
    // while "a.tar.gz" becomes "a.tar (2).gz".
    const bool split = dot != std::string::npos && dot > 0;
    const std::string stem = split ? fileName.substr(0, dot) : fileName;
    const std::string extension = split ? fileName.substr(dot) : std::string();
    for (unsigned long n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (taken.insert(platform::ToLowerAscii(candidate)).second) return candidate;
    }
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    // Without the case for the root the result would be empty, which RelinkMedia takes as no
    // folder and changes nothing.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsAbsoluteMediaPath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return true;
    if (path.size() < 2) return false;
    const char c = path[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // "C:song.mp3" counts as well, with no separator after the colon; a single leading backslash
    // does not.
    return (letter && path[1] == ':') || (path[0] == '\\' && path[1] == '\\');
}

void RelinkPlaylistMedia(json& playlist, const std::string& folder) {
    RelinkMedia(playlist, "tracks", true, folder);
}

void RelinkBankMedia(json& bank, const std::string& folder) {
    RelinkMedia(bank, "pads", false, folder);
}
