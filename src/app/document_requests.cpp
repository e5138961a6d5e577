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

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Warn(platform::GuiWindow* owner, const char* title, const std::string& czechText) {
    platform::ShowMessageBox(owner, platform::MessageBoxKind::Warning, ui::Translate(title),
                             ui::Translate(czechText.c_str()));
}

void ReportFailure(platform::GuiWindow* owner, const char* logFormat, const char* title, const std::string& error) {
    platform::Log(logFormat, error.c_str());
    Warn(owner, title, error);
}

// A packed export that succeeded but left some media behind names them, so
// the user knows the package is not complete before carrying it away.
void ReportNotCopied(platform::GuiWindow* owner, const char* title, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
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
    platform::ShowMessageBox(owner, platform::MessageBoxKind::Warning, ui::Translate(title), text);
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
    std::string error;
    std::vector<std::string> notCopied;
    if (!ExportPlaylist(ctx.player, playlist, path, &error, packed, &notCopied)) {
        ReportFailure(owner, packed ? "zabaleny export playlistu selhal: %s" : "export playlistu selhal: %s", title,
                      error);
        return;
    }
    ReportNotCopied(owner, title, notCopied);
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
    if (path.empty() || active >= static_cast<int>(settings.banks.size())) return;
    const char* title = packed ? "Export banky se soubory" : "Export banky";
    std::string error;
    std::vector<std::string> notCopied;
    if (!ExportSamplerBank(settings.banks[static_cast<size_t>(active)], path, &error, packed, &notCopied)) {
        ReportFailure(&ctx.mainWindow, packed ? "zabaleny export banky selhal: %s" : "export banky selhal: %s", title,
                      error);
        return;
    }
    ReportNotCopied(&ctx.mainWindow, title, notCopied);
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
    ReportFailure(owner, "export nastaveni selhal: %s", "Export nastavení", error);
}

void ImportSettingsRequest(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow* owner = SettingsDialogOwner(ctx);
    const std::string path = platform::PickSettingsFile(owner);
    if (path.empty()) return;
    const std::string tempPath = SettingsImportTempPath();
    std::string error;
    if (!ImportSettings(path, tempPath, &error)) {
        ReportFailure(owner, "import nastaveni selhal: %s", "Import nastavení", error);
        return;
    }
    ApplyImportedSettings(ctx.player, ui, tempPath);
    std::remove(tempPath.c_str());
    ApplyLanguageAndPriority(ui);
    platform::ShowMessageBox(owner, platform::MessageBoxKind::Information, ui::Translate("Import nastavení"),
                             ui::Translate("Nastavení bylo naimportováno."));
}

} // namespace

void CarryOutDocumentRequests(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (const int index = TakeRequestIndex(ui.exportPlaylist); index >= 0) ExportPlaylistRequest(ctx, index, false);
    if (const int index = TakeRequestIndex(ui.exportPlaylistPacked); index >= 0) ExportPlaylistRequest(ctx, index, true);
    if (TakeRequest(ui.importPlaylistRequested)) ImportPlaylistRequest(ctx);
    if (TakeRequest(ui.exportBankRequested)) ExportBankRequest(ctx, false);
    if (TakeRequest(ui.exportBankPackedRequested)) ExportBankRequest(ctx, true);
    if (TakeRequest(ui.importBankRequested)) ImportBankRequest(ctx);
    if (TakeRequest(ui.exportSettingsRequested)) ExportSettingsRequest(ctx);
    if (TakeRequest(ui.importSettingsRequested)) ImportSettingsRequest(ctx);
}
