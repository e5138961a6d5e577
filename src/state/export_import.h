#pragma once

#include <memory>
#include <string>
#include <vector>

class Player;
class Playlist;
struct SamplerBank;

// The export documents that carry a playlist, a sampler bank or the settings to another installation: JSON objects
// with "kind" ("ulvo-playlist", "ulvo-sampler-bank", "ulvo-settings"), "version" 1 and one content object
// ("playlist", "bank", "settings"), written like state.json (two-space indentation, keys in byte order, raw UTF-8).
// Playlists and banks can also be exported packed: a folder with the document and copies of the media files
// (state/media_package.h).
//
// UI thread only for the calls that take the player; every call is synchronous (a packed export copies its files
// before it returns), except PreparedExport::write, which runs on any thread. Failure
// convention: false (null for ImportPlaylist) and, when `error` is not null, one fixed Czech text assigned to it;
// the caller logs it and shows it (translated). On success `error` is left alone. A failed import changes nothing.

// The document kinds and their content keys.
inline constexpr const char* kPlaylistDocumentKind = "ulvo-playlist";
inline constexpr const char* kBankDocumentKind = "ulvo-sampler-bank";
inline constexpr const char* kSettingsDocumentKind = "ulvo-settings";

// Writes the playlist's record (without this machine's per-track decoder switch) to path. Packed: the document
// goes into a package folder named after path, with the local media copied into its "media" subfolder; media that
// could not be copied keep their stored paths, the export still succeeds, and their paths are added to notCopied
// (when given) so the caller can tell the user.
bool ExportPlaylist(const Player& player, const Playlist* playlist, const std::string& path, std::string* error,
                    bool packed, std::vector<std::string>* notCopied = nullptr);
bool ExportSamplerBank(const SamplerBank& bank, const std::string& path, std::string* error, bool packed,
                       std::vector<std::string>* notCopied = nullptr);

// The same exports in two steps, for a caller that must not wait on files: the document is made from the player or
// the bank on the calling thread, and write() copies the media and writes the files on any thread, once, with the
// results ExportPlaylist and ExportSamplerBank give.
class PreparedExport {
public:
    struct Content;
    explicit PreparedExport(std::unique_ptr<Content> content);
    ~PreparedExport();
    PreparedExport(const PreparedExport&) = delete;
    PreparedExport& operator=(const PreparedExport&) = delete;
    bool write(std::string* error, std::vector<std::string>* notCopied);

private:
    std::unique_ptr<Content> content_;
};
// Null (with the error) when there is no playlist.
std::unique_ptr<PreparedExport> PrepareExportPlaylist(const Player& player, const Playlist* playlist,
                                                      const std::string& path, bool packed, std::string* error);
std::unique_ptr<PreparedExport> PrepareExportSamplerBank(const SamplerBank& bank, const std::string& path, bool packed);
// Copies state.json (as it is on disk) without "playlists", "selected", "sampler", "windowGeom" and
// "playlistTabOrder". The caller saves the state first and exports only when that save succeeded.
bool ExportSettings(const std::string& statePath, const std::string& path, std::string* error);

// Reads a playlist document and appends the playlist it holds to the player (relative media paths resolved against
// the document's folder). The playlist's plug-ins are only queued: they load later and only from the user's plug-in
// folders (vst::PluginChain), never from a path the document names elsewhere.
Playlist* ImportPlaylist(Player& player, const std::string& path, std::string* error);
// Reads a bank document into a fresh default bank and, on success, assigns it to out.
bool ImportSamplerBank(const std::string& path, SamplerBank& out, std::string* error);
// Checks a settings document and writes its settings (less the five keys above, with an empty "playlists") to
// tempPath, for the caller to apply with LoadState and then delete. Changes no live setting.
bool ImportSettings(const std::string& path, const std::string& tempPath, std::string* error);
