/*
 * Turns the document requests left in AppUiState into file dialogs, file work and message boxes.
 * CarryOutDocumentRequests first collects an export that has ended, then takes the requests in a
 * fixed order. Playlist and bank exports are prepared on the calling thread, written by a worker
 * whose state sits in g_export, and reported by a later call; imports and the settings export
 * finish within the call. While g_export is occupied, a waiting export request stays set in
 * AppUiState, so a later call picks it up.
 */
#include "app/document_requests.h"

#include "app/file_requests.h"
#include "app/frame_body.h"
#include "app/request_flags.h"
#include "app/sampler_services.h"
#include "app/state_io.h"
#include "audio/engine/player.h"
#include "audio/sampler/sampler.h"
#include "platform/file_dialogs.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "platform/processes.h"
#include "state/export_import.h"
#include "state/state_document.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Both texts are Czech and serve as translation keys, so callers pass them untranslated.
void Warn(platform::GuiWindow* owner, const char* title, const std::string& czechText) {
    platform::ShowMessageBox(owner, platform::MessageBoxKind::Warning, ui::Translate(title),
                             ui::Translate(czechText.c_str()));
}

// logFormat needs exactly one %s, which receives the error. The log gets the error as it came;
// only the box goes through translation.
void ReportFailure(platform::GuiWindow* owner, const char* logFormat, const char* title, const std::string& error) {
    platform::Log(logFormat, error.c_str());
    Warn(owner, title, error);
}

// A packed export that succeeded but left some media behind names them, so
// the user knows the package is not complete before carrying it away.
void ReportNotCopied(platform::GuiWindow* owner, const char* title, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // Keeps the box to a readable height: with 15 paths, 12 are listed and the closing line counts
    // the other 3.
    constexpr size_t kListed = 12;
    std::string text = ui::Translate("Balíček je uložený, ale tyto soubory se nepodařilo zkopírovat (v balíčku zůstala "
                                     "jejich původní cesta):");
    for (size_t i = 0; i < paths.size() && i < kListed; ++i)
        text += "\n" + paths[i];
    if (paths.size() > kListed) {
        char more[96];
        std::snprintf(more, sizeof more, ui::Translate("… a dalších %d"), static_cast<int>(paths.size() - kListed));
        text += "\n";
        text += more;
    }
    // Shown directly rather than through Warn, which would look the finished text, paths included,
    // up as a translation key.
    platform::ShowMessageBox(owner, platform::MessageBoxKind::Warning, ui::Translate(title), text);
}

// An export writes on a thread of its own (a packed one copies every medium of the playlist or bank, which may take
// minutes or hang on a mount), one at a time; the frame after it has ended reports how it went. Requests made
// meanwhile wait for it.
struct ExportRun {
    // Owned here so that it outlives the worker, which calls its write.
    std::unique_ptr<PreparedExport> prepared;
    bool ofPlaylist = true; // the playlist's dialogs' window owns the report, else the main window
    // Both pointers are kept until the report in a later pass, so they must point to string
    // literals or other lasting text.
    const char* title = "";
    const char* logFormat = "";
    std::thread worker;
    // Set last by the worker. Until it reads true, ok, error and notCopied belong to the worker
    // and the UI thread must not touch them.
    std::atomic<bool> done{false};
    bool ok = false;
    std::string error;
    std::vector<std::string> notCopied;
    // Destroying a joinable std::thread ends the program. The join also comes before the members
    // the worker writes to are destroyed.
    ~ExportRun() {
        if (worker.joinable()) worker.join();
    }
};

// The single export slot, used on the UI thread. Non-null means an export is still writing or has
// ended and not been reported yet.
std::unique_ptr<ExportRun> g_export;

// The slot must be empty on entry: replacing an unfinished run would destroy it, and its
// destructor would block the UI thread until that export ended.
void StartExport(std::unique_ptr<PreparedExport> prepared, bool ofPlaylist, const char* title, const char* logFormat) {
    auto run = std::make_unique<ExportRun>();
    run->prepared = std::move(prepared);
    run->ofPlaylist = ofPlaylist;
    run->title = title;
    run->logFormat = logFormat;
    ExportRun* r = run.get();
    try {
        // The worker keeps a plain pointer. Moving the unique_ptr into g_export later does not
        // move the object, so the pointer stays valid.
        r->worker = std::thread([r] {
            r->ok = r->prepared->write(&r->error, &r->notCopied);
            r->done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread could be created, so the export is written here and the interface waits for
        // it. Setting done lets the usual report follow in a later pass.
        r->ok = r->prepared->write(&r->error, &r->notCopied);
        r->done.store(true, std::memory_order_release);
    }
    g_export = std::move(run);
}

// The report of an export that has ended; false while one is still writing.
bool TakeEndedExport(FrameContext& ctx) {
    // An empty slot counts as ended, so the caller may start an export.
    if (!g_export) return true;
    // The acquire pairs with the worker's release store, which makes its result fields visible
    // here.
    if (!g_export->done.load(std::memory_order_acquire)) return false;
    // The slot is emptied before any box opens, so the result cannot be reported twice; the local
    // owner keeps the texts alive for the report.
    std::unique_ptr<ExportRun> run = std::move(g_export);
    // With done set, the join waits only for the thread to exit. An export written without a
    // thread has nothing to join.
    if (run->worker.joinable()) run->worker.join();
    // Chosen now rather than stored at the start, because the playlist window may have been closed
    // or detached since.
    platform::GuiWindow* owner = run->ofPlaylist ? PlaylistDialogOwner(ctx) : &ctx.mainWindow;
    if (!run->ok)
        ReportFailure(owner, run->logFormat, run->title, run->error);
    else
        ReportNotCopied(owner, run->title, run->notCopied);
    return true;
}

void ExportPlaylistRequest(FrameContext& ctx, int index, bool packed) {
    Playlist* playlist = ctx.player.playlist(index);
    if (!playlist) return;
    platform::GuiWindow* owner = PlaylistDialogOwner(ctx);
    const std::string path = platform::SavePlaylistFileAs(owner, playlist->name);
    if (path.empty()) return;
    // The windows kept drawing while the dialog was open: the playlist may be gone.
    if (ctx.player.playlist(index) != playlist) playlist = nullptr;
    const char* title = packed ? "Export playlistu se soubory" : "Export playlistu";
    const char* logFormat = packed ? "zabaleny export playlistu selhal: %s" : "export playlistu selhal: %s";
    std::string error;
    std::unique_ptr<PreparedExport> prepared = PrepareExportPlaylist(ctx.player, playlist, path, packed, &error);
    if (!prepared) {
        ReportFailure(owner, logFormat, title, error);
        return;
    }
    StartExport(std::move(prepared), true, title, logFormat);
}

void ImportPlaylistRequest(FrameContext& ctx) {
    platform::GuiWindow* owner = PlaylistDialogOwner(ctx);
    const std::string path = platform::PickPlaylistFile(owner);
    if (path.empty()) return;
    std::string error;
    if (!ImportPlaylist(ctx.player, path, &error)) {
        ReportFailure(owner, "import playlistu selhal: %s", "Import playlistu", error);
        return;
    }
    // The last playlist is taken as the imported one: with 4 playlists after the import, index 3
    // is selected.
    ctx.ui.selected = ctx.player.playlistCount() - 1;
    ctx.ui.focusSelectedTab = true;
}

void ExportBankRequest(FrameContext& ctx, bool packed) {
    SamplerSettings& settings = ctx.ui.samplerSettings;
    const int active = settings.activeBank;
    if (active < 0 || active >= static_cast<int>(settings.banks.size())) return;
    // The live pads are what the user hears; the stored bank may be older.
    if (audio::Sampler* sampler = RunningSampler()) sampler->storeToBank(settings.banks[static_cast<size_t>(active)]);
    const std::string path =
        platform::SaveBankFileAs(&ctx.mainWindow, settings.banks[static_cast<size_t>(active)].name);
    // The bank list may have shrunk while the dialog was open, so the index is checked again. The
    // bank is looked up anew at each use, as a kept reference could dangle once the vector
    // changes.
    if (path.empty() || active >= static_cast<int>(settings.banks.size())) return;
    const char* title = packed ? "Export banky se soubory" : "Export banky";
    StartExport(PrepareExportSamplerBank(settings.banks[static_cast<size_t>(active)], path, packed), false, title,
                packed ? "zabaleny export banky selhal: %s" : "export banky selhal: %s");
}

void ImportBankRequest(FrameContext& ctx) {
    const std::string path = platform::PickBankFile(&ctx.mainWindow);
    if (path.empty()) return;
    SamplerBank bank;
    std::string error;
    if (!ImportSamplerBank(path, bank, &error)) {
        ReportFailure(&ctx.mainWindow, "import banky selhal: %s", "Import banky", error);
        return;
    }
    std::vector<SamplerBank>& banks = ctx.ui.samplerSettings.banks;
    banks.push_back(std::move(bank));
    // Computed after the push: with 3 banks before, the size is now 4 and the new bank is index 3.
    ctx.ui.switchSamplerBank = static_cast<int>(banks.size()) - 1;
}

void ExportSettingsRequest(FrameContext& ctx) {
    platform::GuiWindow* owner = SettingsDialogOwner(ctx);
    const std::string path = platform::SaveSettingsFileAs(owner);
    if (path.empty()) return;
    // Without a successful save state.json is older than what the user sees;
    // exporting it would pass old settings off as the current ones.
    std::string error;
    if (!SaveAppState(ctx.player, ctx.ui, &ctx))
        error = "Aktuální nastavení se nepodařilo uložit, export se proto neprovedl.";
    else if (ExportSettings(StateFilePath(), path, &error))
        return;
    // Reached both when the save failed and when the export itself did; error holds the matching
    // text.
    ReportFailure(owner, "export nastaveni selhal: %s", "Export nastavení", error);
}

void ImportSettingsRequest(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow* owner = SettingsDialogOwner(ctx);
    const std::string path = platform::PickSettingsFile(owner);
    if (path.empty()) return;
    const std::string tempPath = SettingsImportTempPath();
    std::string error;
    // The imported settings go through a temporary file, and a failed import returns before
    // anything is applied to the player or ui.
    if (!ImportSettings(path, tempPath, &error)) {
        ReportFailure(owner, "import nastaveni selhal: %s", "Import nastavení", error);
        return;
    }
    ApplyImportedSettings(ctx.player, ui, tempPath);
    std::remove(tempPath.c_str());
    // Must follow the applying of the imported settings, and comes before the confirmation's texts
    // are translated.
    ApplyLanguageAndPriority(ui);
    platform::ShowMessageBox(owner, platform::MessageBoxKind::Information, ui::Translate("Import nastavení"),
                             ui::Translate("Nastavení bylo naimportováno."));
}

} // namespace

void CarryOutDocumentRequests(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (TakeEndedExport(ctx)) {
        if (const int index = TakeRequestIndex(ui.exportPlaylist); index >= 0) ExportPlaylistRequest(ctx, index, false);
        // Checked again because the plain export above may just have taken the slot. The test
        // comes before the request is taken, so a packed request that has to wait is not lost.
        if (g_export == nullptr)
            if (const int index = TakeRequestIndex(ui.exportPlaylistPacked); index >= 0)
                ExportPlaylistRequest(ctx, index, true);
    }
    if (TakeRequest(ui.importPlaylistRequested)) ImportPlaylistRequest(ctx);
    // The slot is tested first: short-circuiting leaves the request set while another export is in
    // progress.
    if (g_export == nullptr && TakeRequest(ui.exportBankRequested)) ExportBankRequest(ctx, false);
    if (g_export == nullptr && TakeRequest(ui.exportBankPackedRequested)) ExportBankRequest(ctx, true);
    if (TakeRequest(ui.importBankRequested)) ImportBankRequest(ctx);
    if (TakeRequest(ui.exportSettingsRequested)) ExportSettingsRequest(ctx);
    if (TakeRequest(ui.importSettingsRequested)) ImportSettingsRequest(ctx);
}

void FinishDocumentExports() {
    // Blocks until the worker has written everything; the run is then dropped without a message
    // box.
    if (g_export && g_export->worker.joinable()) g_export->worker.join();
    g_export.reset();
}
