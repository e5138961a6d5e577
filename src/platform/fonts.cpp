/*
 * Answers three questions about installed fonts by querying fontconfig: which families there are,
 * where a stored file name now lives, and which file serves a wanted family. The listing and the
 * path lookup walk everything fontconfig knows, while the family search asks for a best match per
 * name and checks the answer. Each query first goes through one shared initialisation and returns
 * an empty result if that failed. Strings read from fontconfig belong to its patterns, so they are
 * copied before the set or match is destroyed.
 */
#include "platform/fonts.h"

#include "platform/text_convert.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <map>
#include <unistd.h>

namespace platform {

namespace {

bool EnsureFontconfig() {
    // The function-local static runs FcInit once, even with several threads calling; a failure is
    // remembered too and not retried.
    static const bool ok = FcInit() == FcTrue;
    return ok;
}

bool IsFontFileName(const std::string& path) {
    // Without this check size() - 4 would wrap around for short paths and substr would throw.
    if (path.size() < 4) return false;
    std::string ext = platform::ToLowerAscii(path.substr(path.size() - 4));
    return ext == ".ttf" || ext == ".otf";
}

} // namespace

std::vector<InstalledFont> ListInstalledFonts() {
    std::vector<InstalledFont> list;
    if (!EnsureFontconfig()) return list;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    // Maps a family name to its index in list; an index stays valid when push_back reallocates, a
    // pointer would not.
    std::map<std::string, size_t> byName;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* font = set->fonts[i];
            FcChar8* family = nullptr;
            FcChar8* file = nullptr;
            // These defaults stand when a lookup below finds no integer value, so a font that
            // states no weight counts as regular.
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(font, FC_SLANT, 0, &slant);
            FcPatternGetInteger(font, FC_WIDTH, 0, &width);
            std::string path = reinterpret_cast<const char*>(file);
            std::string name = reinterpret_cast<const char*>(family);
            // Italic, oblique and condensed or expanded faces are not offered;
            // only plain and bold weights of the normal width count.
            if (!IsFontFileName(path) || slant != FC_SLANT_ROMAN || width != FC_WIDTH_NORMAL || name.empty()) continue;
            bool bold = weight == FC_WEIGHT_BOLD;
            // Book shares the regular slot, so whichever of the two fontconfig lists first fills
            // it.
            if (!bold && weight != FC_WEIGHT_REGULAR && weight != FC_WEIGHT_BOOK) continue;
            auto it = byName.find(name);
            if (it == byName.end()) {
                it = byName.emplace(name, list.size()).first;
                list.push_back(InstalledFont{name, {}, {}});
            }
            std::string& slot = bold ? list[it->second].boldFile : list[it->second].regularFile;
            if (slot.empty()) slot = path; // a second file for a filled slot is ignored
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // The map tells names apart by case, so two families may compare equal here; the stable sort
    // keeps them in fontconfig's order. The indices in byName no longer fit after this.
    std::stable_sort(list.begin(), list.end(), [](const InstalledFont& a, const InstalledFont& b) {
        return platform::ToLowerAscii(a.name) < platform::ToLowerAscii(b.name);
    });
    return list;
}

bool HasFontFileNameForm(const std::string& file) {
    const bool full = !file.empty() && file[0] == '/';
    // "/usr/share/fonts/a.ttf" leaves "a.ttf", and "/" leaves nothing and is refused below.
    // "fonts/a.ttf" does not start with a slash, so it stays as it is and fails on its separator.
    const std::string name = full ? file.substr(file.find_last_of('/') + 1) : file;
    if (name.empty() || name.size() > 128) return false;
    return name.find_first_of("\\/:") == std::string::npos && file.find("..") == std::string::npos;
}

std::string SystemFontPath(const std::string& file) {
    // A full path is what the font list hands out; only a file fontconfig lists counts, and one that is not listed
    // (the font package moved it, a state from another machine) is looked for by its file name.
    if (!HasFontFileNameForm(file)) return {};
    // Reading file[0] relies on the form check above having refused an empty string.
    const bool full = file[0] == '/';
    const std::string name = full ? file.substr(file.find_last_of('/') + 1) : file;
    if (!EnsureFontconfig()) return {};
    std::string exact, byName;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        for (int i = 0; i < set->nfont && exact.empty(); ++i) {
            FcChar8* path = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &path) != FcResultMatch || !path) continue;
            std::string p = reinterpret_cast<const char*>(path);
            if (full && p == file) exact = p;
            size_t slash = p.find_last_of('/');
            // Compares only the part after the last slash, and keeps the first file of that name.
            if (byName.empty() && p.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0)
                byName = p;
            // A bare name is settled by its first hit. A full path searches on, since the exact
            // file may come after a namesake in another directory.
            if (!full && !byName.empty()) break;
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return exact.empty() ? byName : exact;
}

std::string FindFontFile(const std::vector<std::string>& families, bool bold) {
    if (!EnsureFontconfig()) return {};
    for (const std::string& family : families) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        // fontconfig expects both substitutions, in this order, before FcFontMatch.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        std::string path;
        if (match) {
            FcChar8* matchedFamily = nullptr;
            FcChar8* file = nullptr;
            // fontconfig always answers with its best guess; only the family asked for counts here.
            if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch && matchedFamily &&
                platform::ToLowerAscii(reinterpret_cast<const char*>(matchedFamily)) ==
                    platform::ToLowerAscii(family) &&
                FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                path = reinterpret_cast<const char*>(file);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        // A file that can't be read counts as no match, and the next family in the list gets its
        // turn.
        if (!path.empty() && access(path.c_str(), R_OK) == 0) return path;
    }
    return {};
}

} // namespace platform
