/*
 * Writes playlists, sampler banks and settings as JSON documents and reads them back. Playlist and
 * bank exports have two steps: preparing copies the content into JSON, and write() then touches
 * the disk without needing the player or the bank. A packaged export lets a media packer work on
 * that JSON before the document is written. The imports share ReadDocument, which checks the outer
 * document before its content reaches a record reader. Failures return false or null and put a
 * Czech message into the optional error string.
 */
#include "state/export_import.h"

#include "audio/engine/player.h"
#include "audio/sampler/sampler_records.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "state/json_readers.h"
#include "state/media_package.h"
#include "state/playlist_record.h"
#include "state/sampler_json.h"
#include "state/state_document.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Keys of state.json that belong to this machine or carry other documents' content.
constexpr const char* kStrippedSettingsKeys[] = {"playlists", "selected", "sampler", "windowGeom", "playlistTabOrder"};

constexpr const char* kWriteFailed = "Soubor se nepodařilo zapsat (cesta nejde použít, nebo chybí místo/oprávnění).";

// Returns false in all cases, so a caller can report and leave in one statement. The error string
// is not touched on success, so the return value decides, not the text.
bool Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// Builds the outer object that ReadDocument takes apart again: {"kind": ..., "version": 1,
// contentKey: content}.
json Document(const char* kind, const char* contentKey, json content) {
    json root = json::object();
    root["kind"] = kind;
    root["version"] = 1;
    root[contentKey] = std::move(content);
    return root;
}

// The texts of one document kind.
struct KindTexts {
    const char* kind;
    // Must equal the key given to Document for the same kind, or the import reports missing
    // content.
    const char* contentKey;
    const char* notThisKind;
    const char* noVersion;
    const char* noContent;
};

constexpr KindTexts kPlaylistTexts = {kPlaylistDocumentKind, "playlist",
                                      "Tohle není soubor s exportem playlistu Ulvou.",
                                      "Soubor s exportem playlistu je poškozený (chybí verze).",
                                      "Soubor s exportem playlistu je poškozený (chybí obsah playlistu)."};
constexpr KindTexts kBankTexts = {kBankDocumentKind, "bank", "Tohle není soubor s exportem sample banky Ulvou.",
                                  "Soubor s exportem banky je poškozený (chybí verze).",
                                  "Soubor s exportem banky je poškozený (chybí obsah banky)."};
constexpr KindTexts kSettingsTexts = {
    kSettingsDocumentKind, "settings", "Tohle není soubor s exportem nastavení Ulvou.",
    "Soubor s nastavením je poškozený (chybí verze).", "Soubor s nastavením je poškozený (chybí obsah)."};

// Reads and checks a document in the fixed order (readable, JSON, kind, version, content); on success `content`
// is the content object, taken out of the parsed document.
bool ReadDocument(const std::string& path, const KindTexts& texts, json& content, std::string* error) {
    std::string text;
    std::string problem;
    const bool read = ReadLimitedDocument(path, text, &problem);
    // A failed read that names no problem and an empty file both count as unreadable. A failed
    // read that names one goes on to the log and the message about limits below.
    if ((!read && problem.empty()) || (read && text.empty())) return Fail(error, "Soubor se nepodařilo přečíst.");
    // Checked on the raw text before parsing, so a document over the limits gets its own message
    // and is not reported as invalid JSON.
    if (read) problem = JsonLimitProblem(text);
    if (!problem.empty()) {
        platform::Log("import: dokument ODMITNUT (%s): %s", problem.c_str(), path.c_str());
        return Fail(error, "Soubor je příliš velký nebo příliš hluboko vnořený (je poškozený).");
    }
    json root = ParseLimitedJson(text);
    if (root.is_discarded()) return Fail(error, "Soubor není platný JSON (je poškozený).");
    if (!root.is_object() || JsonGetString(root, "kind", std::string()) != texts.kind)
        return Fail(error, texts.notThisKind);
    // A missing version reads as 0 and is refused. Versions above 1 are accepted, so a change to
    // the format that older readers cannot handle needs more than a higher number.
    if (JsonGetInt(root, "version", 0) < 1) return Fail(error, texts.noVersion);
    auto it = root.find(texts.contentKey);
    if (it == root.end() || !it->is_object()) return Fail(error, texts.noContent);
    // Takes the content out without copying it; root is left with an empty shell and is dropped on
    // return.
    content = std::move(*it);
    return true;
}

// Runs on export and again on import, so a settings document that still contains these keys cannot
// bring them in. Erasing a key that is absent does nothing, but the value must be an object,
// because the library throws when erasing by key from another type.
void StripSettingsKeys(json& settings) {
    for (const char* key : kStrippedSettingsKeys)
        settings.erase(key);
}

// What differs between the two packaged kinds, so that ExportPacked can serve both.
struct PackTexts {
    const char* fallbackName;
    const char* extension;
    const char* contentKey;
    // Gets the content by non-const reference and may change it; returns the entries it could not
    // pack.
    std::vector<std::string> (*pack)(json& record, const std::string& mediaFolder);
    const char* mediaFolderFailed;
    const char* documentFailed;
};

// Creates the package folder and its "media" subfolder, packs the media, and writes the document
// last, because packing may alter the content. Media that could not be packed does not make the
// export fail; it is reported through notCopied. With folder "/x/Party" and base "Party", a
// playlist ends up in "/x/Party/Party.ulvoplaylist".
bool ExportPacked(json& document, const std::string& path, const std::string& itemName, const PackTexts& texts,
                  std::string* error, std::vector<std::string>* notCopied) {
    std::string folder, base;
    if (!SplitPackagePath(path, itemName, texts.fallbackName, folder, base))
        return Fail(error, "Cílová cesta je prázdná.");
    if (!EnsureFolder(folder)) return Fail(error, "Složku balíčku se nepodařilo vytvořit.");
    const std::string media = folder + "/media";
    if (!EnsureFolder(media)) return Fail(error, texts.mediaFolderFailed);
    // A reference into the document, so what the packer changes is part of the dump below. The key
    // must be the one the document was built with, since operator[] would otherwise insert a null.
    json& content = document[texts.contentKey];
    const std::vector<std::string> failed = texts.pack(content, media);
    // Appends, so entries the caller already collected stay in the list.
    if (notCopied) notCopied->insert(notCopied->end(), failed.begin(), failed.end());
    // A failure here leaves the folders and the media packed so far on disk.
    if (!WriteFileUtf8(folder + "/" + base + texts.extension, JsonDump(document, 2)))
        return Fail(error, texts.documentFailed);
    return true;
}

constexpr PackTexts kPlaylistPackTexts = {"playlist",
                                          ".ulvoplaylist",
                                          "playlist",
                                          PackPlaylistMedia,
                                          "Podsložku \"media\" pro soubory skladeb se nepodařilo vytvořit.",
                                          "Soubor playlistu se nepodařilo zapsat do složky balíčku."};
constexpr PackTexts kBankPackTexts = {"bank",
                                      ".ulvobank",
                                      "bank",
                                      PackBankMedia,
                                      "Podsložku \"media\" pro soubory padů se nepodařilo vytvořit.",
                                      "Soubor banky se nepodařilo zapsat do složky balíčku."};

} // namespace

// Holds by value what write() needs, with no pointer to the player, playlist or bank, so those may
// change or go away between preparing and writing.
struct PreparedExport::Content {
    enum class Kind { Document, PlaylistPackage, BankPackage };
    json document;
    // For Document the exact file to write; for the package kinds the input from which
    // SplitPackagePath derives folder and base name.
    std::string path;
    std::string itemName;
    Kind kind = Kind::Document;
};

PreparedExport::PreparedExport(std::unique_ptr<Content> content) : content_(std::move(content)) {}
// Defined here because destroying the unique_ptr needs the complete Content type.
PreparedExport::~PreparedExport() = default;

// For packages the packer works directly on the held document, which may therefore differ after
// the call. A plain document leaves notCopied untouched.
bool PreparedExport::write(std::string* error, std::vector<std::string>* notCopied) {
    Content& c = *content_;
    if (c.kind != Content::Kind::Document)
        return ExportPacked(c.document, c.path, c.itemName,
                            c.kind == Content::Kind::PlaylistPackage ? kPlaylistPackTexts : kBankPackTexts, error,
                            notCopied);
    if (!WriteFileUtf8(c.path, JsonDump(c.document, 2))) return Fail(error, kWriteFailed);
    return true;
}

namespace {

std::unique_ptr<PreparedExport> Prepare(json document, const std::string& path, const std::string& itemName,
                                        PreparedExport::Content::Kind kind) {
    auto content = std::make_unique<PreparedExport::Content>();
    content->document = std::move(document);
    content->path = path;
    content->itemName = itemName;
    content->kind = kind;
    return std::make_unique<PreparedExport>(std::move(content));
}

} // namespace

// Reads the player and the playlist completely during this call. The packed flag selects how
// write() proceeds; the JSON is the same either way.
std::unique_ptr<PreparedExport> PrepareExportPlaylist(const Player& player, const Playlist* playlist,
                                                      const std::string& path, bool packed, std::string* error) {
    // The one case that yields null; problems with the path show up later, in write().
    if (!playlist) {
        Fail(error, "Playlist neexistuje.");
        return nullptr;
    }
    return Prepare(Document(kPlaylistDocumentKind, "playlist", WritePlaylistJson(player, *playlist, false)), path,
                   playlist->name,
                   packed ? PreparedExport::Content::Kind::PlaylistPackage : PreparedExport::Content::Kind::Document);
}

// Has no failure case and returns a valid pointer, which ExportSamplerBank relies on when it calls
// write() without a test.
std::unique_ptr<PreparedExport> PrepareExportSamplerBank(const SamplerBank& bank, const std::string& path,
                                                         bool packed) {
    return Prepare(Document(kBankDocumentKind, "bank", WriteSamplerBankJson(bank)), path, bank.name,
                   packed ? PreparedExport::Content::Kind::BankPackage : PreparedExport::Content::Kind::Document);
}

bool ExportPlaylist(const Player& player, const Playlist* playlist, const std::string& path, std::string* error,
                    bool packed, std::vector<std::string>* notCopied) {
    const std::unique_ptr<PreparedExport> prepared = PrepareExportPlaylist(player, playlist, path, packed, error);
    // When preparing failed, error is already set and the short circuit skips write().
    return prepared && prepared->write(error, notCopied);
}

bool ExportSamplerBank(const SamplerBank& bank, const std::string& path, std::string* error, bool packed,
                       std::vector<std::string>* notCopied) {
    return PrepareExportSamplerBank(bank, path, packed)->write(error, notCopied);
}

// Takes the settings from the state file on disk, not from memory, so changes not yet saved there
// are missing from the export.
bool ExportSettings(const std::string& statePath, const std::string& path, std::string* error) {
    std::string text;
    if (!ReadLimitedDocument(statePath, text) || text.empty())
        return Fail(error, "Aktuální nastavení se nepodařilo přečíst.");
    json settings = ParseLimitedJson(text);
    if (settings.is_discarded() || !settings.is_object())
        return Fail(error, "Aktuální nastavení (state.json) je poškozené.");
    StripSettingsKeys(settings);
    if (!WriteFileUtf8(path, JsonDump(Document(kSettingsDocumentKind, "settings", std::move(settings)), 2)))
        return Fail(error, kWriteFailed);
    return true;
}

Playlist* ImportPlaylist(Player& player, const std::string& path, std::string* error) {
    json content;
    if (!ReadDocument(path, kPlaylistTexts, content, error)) return nullptr;
    // Relinking works on the JSON, with the document's own folder as a parameter, and so has to
    // come before the reader turns the content into a playlist. A refused document returns earlier
    // and leaves the player unchanged.
    RelinkPlaylistMedia(content, ParentFolder(path));
    return ReadPlaylistJson(player, content, false);
}

bool ImportSamplerBank(const std::string& path, SamplerBank& out, std::string* error) {
    json content;
    if (!ReadDocument(path, kBankTexts, content, error)) return false;
    RelinkBankMedia(content, ParentFolder(path));
    // Filled separately and moved at the end, so out keeps its old bank when the document is
    // refused, and no old field mixes with the imported ones.
    SamplerBank bank;
    ReadSamplerBankJson(content, bank);
    out = std::move(bank);
    return true;
}

// Applies nothing to the running program: the checked settings go to tempPath as a state document
// without the outer object, for the caller to use.
bool ImportSettings(const std::string& path, const std::string& tempPath, std::string* error) {
    json settings;
    if (!ReadDocument(path, kSettingsTexts, settings, error)) return false;
    StripSettingsKeys(settings);
    // Added after the stripping, which has just removed this key, so the temporary document has an
    // empty playlist array whatever the import contained.
    settings["playlists"] = json::array();
    // The view points into the temporary string from JsonDump, which lives until the end of this
    // full expression; keeping the view in a variable beforehand would leave it dangling.
    if (!platform::WriteFileBytes(tempPath, "stav/export", false, platform::ByteView(JsonDump(settings, 2))))
        return Fail(error, "Dočasný soubor pro import se nepodařilo zapsat.");
    return true;
}
