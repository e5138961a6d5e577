#include "app/file_requests.h"

#include "app/frame_body.h"
#include "app/sampler_services.h"
#include "audio/engine/player.h"
#include "audio/sampler/sampler.h"
#include "platform/file_dialogs.h"
#include "platform/log.h"
#include "ui/main/track_drag_drop.h"
#include "ui/state/app_ui_state.h"

#include <cstring>
#include <string>
#include <vector>

platform::GuiWindow* PlaylistDialogOwner(FrameContext& ctx) {
    return ctx.ui.playlistDetached && ctx.playlistWindow ? ctx.playlistWindow.get() : &ctx.mainWindow;
}

platform::GuiWindow* SettingsDialogOwner(FrameContext& ctx) {
    return ctx.settingsWindow ? ctx.settingsWindow.get() : &ctx.mainWindow;
}

void CarryOutAddFilesRequest(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    const int index = ui.addFilesToPlaylist;
    ui.addFilesToPlaylist = -1;
    if (index < 0 || index >= ctx.player.playlistCount()) return;
    Playlist* before = ctx.player.playlist(index);
    const std::vector<std::string> chosen = platform::PickMediaFiles(PlaylistDialogOwner(ctx));
    if (chosen.empty()) return;
    // The windows went on drawing while the dialog was open; take the
    // playlist again and only when it is still the same one.
    if (index >= ctx.player.playlistCount() || ctx.player.playlist(index) != before) return;
    // Chosen folders are looked into off this thread; the files are appended, in the order chosen, when the lookup
    // has finished, and the selected playlist then scrolls to them.
    ui::AddPathsLater(*before, chosen, -1, true);
}

void CarryOutLoadSampleRequest(FrameContext& ctx) {
    const int pad = ctx.ui.loadSampleIntoPad;
    ctx.ui.loadSampleIntoPad = -1;
    if (pad < 0 || pad >= kSamplerPadCount || !RunningSampler()) return;
    platform::GuiWindow* owner = ctx.samplerPadWindow ? ctx.samplerPadWindow.get() : &ctx.mainWindow;
    const std::vector<std::string> chosen = platform::PickMediaFiles(owner);
    if (chosen.empty()) return;
    // The sampler lives for the whole process, but take it again after the dialog all the same.
    audio::Sampler* sampler = RunningSampler();
    if (!sampler) return;
    if (!sampler->loadPad(pad, chosen.front()))
        platform::Log("sampler: pad %d se nepodarilo nacist (%s)", pad + 1, chosen.front().c_str());
}
