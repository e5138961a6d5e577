/*
 * Stores playlist templates as a JSON document, loads them back and edits the list in memory by
 * name. The setting lists from the header are expanded with a different ULVO_X in each function,
 * so a setting added there is written, read, captured and applied with no change here. Loading and
 * saving both classify the file through Examine first: loading takes the parsed root, saving needs
 * just the verdict. Updating and deleting touch the vector alone, and the file follows once the
 * caller saves that list.
 */
#include "state/playlist_templates.h"

#include "audio/engine/playlist.h"
#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "state/json_readers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using nlohmann::json;

namespace {

// Empty is kept apart from Damaged because a save may simply write over an empty file, while a
// damaged one must be set aside first.
enum class TemplatesFile { Missing, Empty, Usable, Damaged };

// What is at path: nothing, an empty file, a templates document, or anything else (unreadable, not JSON, a root
// without a "templates" array). `root` receives the parsed document when it is usable.
TemplatesFile Examine(const std::string& path, json* root) {
    struct stat info {};
    if (::stat(platform::ToLongPath(path).c_str(), &info) != 0) return TemplatesFile::Missing;
    std::string text;
    std::string problem;
    // A file that exists but cannot be read counts as Damaged, not Missing, so that a save does
    // not replace contents nobody has seen.
    if (!ReadLimitedDocument(path, text, &problem)) return TemplatesFile::Damaged;
    if (text.empty()) return TemplatesFile::Empty;
    json parsed = ParseLimitedJson(text, &problem);
    if (parsed.is_discarded()) return TemplatesFile::Damaged;
    if (!parsed.is_object()) return TemplatesFile::Damaged;
    auto it = parsed.find("templates");
    if (it == parsed.end() || !it->is_array()) return TemplatesFile::Damaged;
    if (root) *root = std::move(parsed);
    return TemplatesFile::Usable;
}

json TemplateJson(const PlaylistTemplate& t) {
    json o = json::object();
    o["name"] = t.name;
// The member name itself becomes the JSON key: loop expands to o["loop"] = t.loop. Renaming a
// member therefore changes the file format, and files written before would give the default for
// it.
#define ULVO_X(key, value) o[#key] = t.key;
    ULVO_TEMPLATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(key, value, max) o[#key] = t.key;
    ULVO_TEMPLATE_INT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(key, value) o[#key] = static_cast<double>(t.key);
    ULVO_TEMPLATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
    return o;
}

// Missing settings take the default from the lists. Integers are also held to their range:
// crossfadeCurve has maximum 3 and default 1, so a stored 7 becomes 1. Floats get no range check
// here.
void ReadTemplate(const json& o, PlaylistTemplate& t) {
#define ULVO_X(key, value) t.key = JsonGetBool(o, #key, value);
    ULVO_TEMPLATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(key, value, max) t.key = ChoiceOr(JsonGetInt(o, #key, value), max, value);
    ULVO_TEMPLATE_INT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(key, value) t.key = JsonGetFloat(o, #key, value);
    ULVO_TEMPLATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
}

auto FindByName(std::vector<PlaylistTemplate>& templates, const std::string& name) {
    return std::find_if(templates.begin(), templates.end(), [&](const PlaylistTemplate& t) { return t.name == name; });
}

} // namespace

PlaylistTemplate PlaylistTemplate::fromPlaylist(const Playlist& playlist, const std::string& name) {
    PlaylistTemplate t;
    t.name = name;
// The variadic part swallows the default and, for integers, the maximum, so one macro fits the
// two-argument and three-argument lists alike.
#define ULVO_X(key, ...) t.key = playlist.key;
    ULVO_TEMPLATE_BOOL_SETTINGS(ULVO_X)
    ULVO_TEMPLATE_INT_SETTINGS(ULVO_X)
    ULVO_TEMPLATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
    return t;
}

void PlaylistTemplate::applyTo(Playlist& playlist) const {
#define ULVO_X(key, ...) playlist.key = key;
    ULVO_TEMPLATE_BOOL_SETTINGS(ULVO_X)
    ULVO_TEMPLATE_INT_SETTINGS(ULVO_X)
    ULVO_TEMPLATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
}

std::string PlaylistTemplatesPath() {
    return platform::DataFolder() + "/playlist_templates.json";
}

std::vector<PlaylistTemplate> LoadPlaylistTemplates(const std::string& path) {
    std::vector<PlaylistTemplate> templates;
    json root;
    if (Examine(path, &root) != TemplatesFile::Usable) return templates;
    // Usable guarantees that "templates" exists and is an array.
    for (const json& e : root["templates"]) {
        if (!e.is_object()) continue;
        PlaylistTemplate t;
        t.name = JsonGetString(e, "name", std::string());
        // Elements dropped here are missing from the returned list, so saving that list later
        // removes them from the file too.
        if (t.name.empty()) continue;
        ReadTemplate(e, t);
        templates.push_back(std::move(t));
    }
    return templates;
}

bool SavePlaylistTemplates(const std::vector<PlaylistTemplate>& templates, const std::string& path) {
    if (Examine(path, nullptr) == TemplatesFile::Damaged) {
        // The user's earlier templates may still be in there; never write over them.
        const std::string aside = platform::SetDamagedFileAside(path);
        // Returning here keeps the damaged file: the write below would replace it.
        if (aside.empty()) {
            platform::Log("predvolby playlistu: %s je poskozeny a nejde odlozit (%s) - neukladam", path.c_str(),
                          std::strerror(errno));
            return false;
        }
        platform::Log("predvolby playlistu: poskozeny soubor odlozen jako %s", aside.c_str());
    }
    json list = json::array();
    for (const PlaylistTemplate& t : templates)
        list.push_back(TemplateJson(t));
    json root = json::object();
    root["version"] = 1;
    root["templates"] = std::move(list);
    const std::string text = JsonDump(root, 2);
    return platform::WriteFileAtomic(path, "predvolby playlistu", false, platform::ByteView(text));
}

// A replaced template keeps its position in the list, and later ones with the same name stay
// untouched.
bool UpdatePlaylistTemplate(std::vector<PlaylistTemplate>& templates, const PlaylistTemplate& item) {
    auto it = FindByName(templates, item.name);
    if (it != templates.end()) {
        *it = item;
        return true;
    }
    templates.push_back(item);
    return false;
}

// Matches by name alone; the settings in item may differ from those of the template removed.
bool DeletePlaylistTemplate(std::vector<PlaylistTemplate>& templates, const PlaylistTemplate& item) {
    auto it = FindByName(templates, item.name);
    if (it == templates.end()) return false;
    templates.erase(it);
    return true;
}
