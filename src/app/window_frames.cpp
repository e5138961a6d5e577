/*
 * Draws one frame of the main window and one of the playlist window. The playlist goes through
 * RunWindowFrame; the main window hands DrawSettledFrame its own pass, since it also reports
 * through ctx.passOk and falls back to an error window. Either pass may run several times per
 * call.
 */
#include "app/window_frames.h"

#include "app/frame_body.h"
#include "app/guarded_draw.h"
#include "platform/log.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"
#include "ui/tools/vst_browser.h"

#include <imgui.h>
#include <memory>

namespace {

void DrawAudioFailedWindow() {
    ImGui::Begin(ui::Translate("Chyba"));
    ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s", ui::Translate("Audio se nepodařilo inicializovat."));
    ImGui::End();
}

} // namespace

void DrawMainWindowFrame(FrameContext& ctx) {
    static bool firstFrameDone = false;
    std::unique_ptr<platform::LogScope> firstFrame;
    if (!firstFrameDone) {
        // Set before drawing, so one call alone is traced, even when its frame cannot begin.
        firstFrameDone = true;
        firstFrame = std::make_unique<platform::LogScope>("prvni snimek");
    }
    platform::GuiWindow& window = ctx.mainWindow;
    AppUiState& ui = ctx.ui;
    platform::TimingScope timing("hlavni: kresleni");
    // Besides the first frame, a player area that grew or shrank once measured is drawn again before it is shown.
    DrawSettledFrame(window, kSettlePasses, [&] {
        // Each repeated pass overwrites the previous one's result.
        if (ctx.passOk) *ctx.passOk = true;
        ui::ApplyPalette(ui.palette);
        ui::ApplyWindowBorder(ui.experimentalBorders, ui.borderColor, false);
        bool drawn;
        if (ctx.audioReady) {
            drawn = DrawGuarded("ui::DrawMainWindow", [&] {
                ui::DrawMainWindow(ctx.player, ui, window);
                ui::DrawVstShellPicker(ui);
            });
        } else {
            drawn = DrawGuarded("ui::DrawMainWindow", [] { DrawAudioFailedWindow(); });
        }
        if (!drawn) {
            WriteSkippedFrameLine("ui::DrawMainWindow");
            if (ctx.passOk) *ctx.passOk = false;
        }
        // Without audio DrawMainWindow did not run, so its last layout says nothing about this
        // pass.
        return FramePass{drawn, !ctx.audioReady || ui::LastMainWindowLayout().settled};
    });
}

void DrawPlaylistWindowFrame(FrameContext& ctx) {
    platform::GuiWindow* window = ctx.playlistWindow.get();
    // RunWindowFrame returns early on an empty slot, so the body never dereferences a null window.
    RunWindowFrame(ctx.playlistWindow, ctx.ui, "ui::DrawPlaylistWindow", BorderMode::Tool, "playlist: kresleni",
                   [&] { ui::DrawPlaylistWindow(ctx.player, ctx.ui, *window); });
}
