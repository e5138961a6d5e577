/*
 * Runs the picture of an extra video window in two phases, advancing and drawing.
 * AdvanceExtraVideo picks the row of the followed playlist, opens or closes the window's own
 * stream, and moves the frame due at the audio position into displayFrame, raising frameCounter.
 * The window and its control copy then draw that one frame through DrawExtraVideoContent, but
 * upload it into textures of their own, with an upload counter each. They share the subtitles too,
 * which are ticked by DrawExtraVideoWindow alone.
 */
#include "ui/video/extra_video_windows.h"

#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "platform/texture_cache.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/state/app_ui_state.h"
#include "ui/video/main_video_window.h"
#include "ui/video/subtitle_overlay.h"
#include "video/picture/frame_buffers.h"
#include "video/video_stream.h"

#include <imgui.h>

namespace ui {

namespace {

constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// Covers the OS window's work area with one undecorated ImGui window; the caller closes it with
// ImGui::End. The two style values are pushed before Begin because Begin is what reads them.
void BeginFullWindow(const char* name) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(name, nullptr, kFlags);
    // The picture fills the window edge to edge; its menus keep the usual padding and border.
    ImGui::PopStyleVar(2);
}

// Must run between Begin and End, since the hover test is about the current ImGui window. A double
// click toggles both ways, Escape only leaves the full window. The no-repeat argument keeps a held
// Escape from raising the request again.
void FullScreenKeys(platform::GuiWindow& window) {
    if ((ImGui::IsWindowHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ||
        (window.fullWindow && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)))
        window.fullWindowToggleRequested = true;
}

// A serial that no longer matches is zeroed, so the window stops following anything. The result
// can differ from the followed playlist: ResolveVideoOwner hands over to one that is playing while
// the followed one is idle.
Playlist* OwnerOf(Player& player, ExtraVideoWindow& w) {
    Playlist* followed = FindPlaylistBySerial(player, w.ownerSerial);
    if (!followed) w.ownerSerial = 0;
    return ResolveVideoOwner(player, followed);
}

} // namespace

ExtraVideoWindow::ExtraVideoWindow() : stream(std::make_unique<video::VideoStream>()) {}
ExtraVideoWindow::~ExtraVideoWindow() {
    // An engine whose reader could not be stopped must not be destroyed.
    if (stream && stream->isAbandoned()) (void)stream.release();
}

Playlist* FindPlaylistBySerial(Player& player, uint64_t serial) {
    if (serial == 0) return nullptr;
    for (auto& p : player.playlists)
        if (p->serial == serial) return p.get();
    return nullptr;
}

void AdvanceExtraVideo(Player& player, ExtraVideoWindow& w) {
    platform::MarkStep("AdvanceExtraVideo: ResolveVideoOwner");
    Playlist* owner = OwnerOf(player, w);
    std::string path;
    int audioTrack = -1;
    bool pictureMode = false;
    bool rowIsCurrent = false;
    if (owner) {
        // The item being opened is shown early only while nothing has started. With current 3 and
        // item 5 opening, an idle playlist gives row 5, while a playing one stays on row 3. If
        // neither index is good, row stays -1 and nothing is shown.
        const int open = owner->asyncIndex, cur = owner->current;
        const bool started = owner->engine.deckLoaded() || owner->isPlaying() || owner->pausing;
        int row = -1;
        if (owner->good(open) && !started)
            row = open;
        else if (owner->good(cur))
            row = cur;
        rowIsCurrent = row == cur;
        if (row >= 0 && !owner->tracks[static_cast<size_t>(row)].radio) {
            // A still picture leaves path empty, so the stream is closed below and the slideshow
            // takes over.
            if (owner->isImageItem(row))
                pictureMode = true;
            else if (!owner->stopped) {
                path = owner->tracks[static_cast<size_t>(row)].path;
                audioTrack = owner->getAudioTrack(row);
            }
        }
    }
    w.slideshow.update(pictureMode ? owner : nullptr);
    platform::MarkStep("AdvanceExtraVideo: stream->path() compare");
    // The lastPath test keeps a path that was already handed over from being opened again on every
    // call when the stream does not report it as its own.
    if (path != w.stream->path() && path != w.lastPath) {
        platform::MarkStep("AdvanceExtraVideo: stream->open()");
        // Both the picture window and its control copy let go of the last picture.
        w.current.release();
        w.controlCurrent.release();
        w.displayFrame = video::VideoFrame();
        // Zero means no picture yet: the drawing falls back to the status text, and the first new
        // frame gets number 1, which differs from uploaded and so is sent to the texture.
        w.frameCounter = w.uploaded = w.controlUploaded = 0;
        w.lastPath = path;
        if (path.empty()) {
            w.stream->close();
        } else if (!w.stream->open(path, audioTrack) && w.stream->isAbandoned()) {
            // The earlier reader hung: that engine is let go and a new one opens the film.
            (void)w.stream.release();
            w.stream = std::make_unique<video::VideoStream>();
            w.stream->open(path, audioTrack);
        }
    } else if (path.empty() && !w.lastPath.empty()) {
        // Reached when nothing is wanted and the stream has no path either. Forgetting the old
        // path lets the same film be opened again later, which the test above would otherwise
        // refuse.
        w.lastPath.clear();
    }
    platform::MarkStep("AdvanceExtraVideo: takeFrame");
    w.stream->setWindowInputs(owner && owner->isCurrentHlsSession(), false);
    // The position less the session offset is the time asked of the stream: 600 s with an offset
    // of 480 s asks for the frame at 120 s.
    if (w.stream->readerRunning()) {
        // A row still opening has not started: the current item's position is not its own.
        const double clock = owner && rowIsCurrent ? owner->position() - owner->sessionOffset() : 0.0;
        video::VideoFrame frame;
        if (w.stream->takeFrame(clock, frame)) {
            video::RecycleFrameBuffers(w.displayFrame);
            w.displayFrame = std::move(frame);
            ++w.frameCounter;
        }
    }
    if (owner && w.stream->readerRunning() && !owner->isCurrentHlsSession()) {
        // The exchange takes the landing time and clears it in one step, so one landing of the
        // picture leads to one seek of the sound. Negative means nothing is waiting; 0.0 is a
        // valid landing.
        const double landed = w.stream->audioFollowTime.exchange(-1.0);
        if (landed >= 0) {
            platform::Log("prehravac: obraz po skoku dosedl na %.2f s - zvuk se privinuje k nemu (extra okno)", landed);
            owner->seek(landed);
        }
    }
}

// Shows the first that applies: still pictures, the film's frame, or a status text on black. The
// slot, counters and still textures come from the caller, so both OS windows can use this code
// without sharing textures.
void DrawExtraVideoContent(platform::GuiWindow&, VideoTextureContext& slot, uint64_t& uploaded, ExtraVideoWindow& w,
                           const AppUiState& ui, VideoTextureContext& stillCurrent, uint64_t& stillCurrentSerial,
                           VideoTextureContext& stillPrevious, uint64_t& stillPreviousSerial) {
    if (!w.slideshow.path.empty()) {
        DrawStillPictures(w.slideshow, stillCurrent, stillCurrentSerial, stillPrevious, stillPreviousSerial);
        return;
    }
    const uint64_t device = platform::CurrentShareGroup();
    // Uploads when a newer frame has arrived or the texture belongs to another share group. The
    // counter moves on success alone, so a failed upload is tried again at the next draw.
    if (w.frameCounter != 0 && (uploaded != w.frameCounter || slot.device() != device))
        if (slot.upload(device, w.displayFrame)) uploaded = w.frameCounter;
    const ImVec2 areaMin = ImGui::GetCursorScreenPos();
    const ImVec2 area = ImGui::GetContentRegionAvail();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(areaMin, ImVec2(areaMin.x + area.x, areaMin.y + area.y), IM_COL32(0, 0, 0, 255));
    if (uploaded != 0 && slot.hasView() && slot.width() > 0 && area.x > 4 && area.y > 4) {
        const PictureRect r = FitPictureRect(areaMin, area, slot.aspect(), static_cast<int>(slot.width()),
                                             static_cast<int>(slot.height()), w.settings);
        if (r.overflow) list->PushClipRect(areaMin, ImVec2(areaMin.x + area.x, areaMin.y + area.y), true);
        slot.draw(list, ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), 1.0f);
        if (r.overflow) list->PopClipRect();
        // Timed by the shown frame, not by the sound. A positive offset delays the text: the frame
        // at 100 s with an offset of 2 s looks up 98 s.
        const std::string& text = w.subtitles.track().textAt(w.displayFrame.pts - ui.subtitleOffsetSec);
        DrawSubtitleOverlay(list, r.left, r.top, r.right - r.left, r.bottom - r.top, text, ui.subtitleStyle);
        return;
    }
    char buffer[256];
    if (const char* text = VideoStatusText(*w.stream, true, buffer, sizeof buffer))
        DrawVideoStatusText(areaMin, area, text, w.stream->openStatus() == video::VideoOpenStatus::Opening);
}

// Subtitles and settings are brought up to date before the content is drawn, which reads both from
// w. Zoom keys are handled after it, so a change shows in the next frame.
void DrawExtraVideoWindow(Player& player, AppUiState& ui, ExtraVideoWindow& w) {
    platform::MarkStep("DrawExtraVideoWindow: ImGui::Begin");
    BeginFullWindow("##extraVideoWindow");
    platform::MarkStep("DrawExtraVideoWindow: ProcessShortcutsAndSamplerKeys");
    ProcessShortcutsAndSamplerKeys(player, ui);
    platform::MarkStep("DrawExtraVideoWindow: texture ensure/upload");
    const VideoWindowRow row = ResolveVideoRow(player, FindPlaylistBySerial(player, w.ownerSerial));
    SetVideoWindowTitle(*w.window, row, ui, "");
    const double t = row.owner ? row.owner->position() : w.displayFrame.pts;
    const std::string path = w.stream->path();
    w.subtitles.tick(path, SubtitleLanguages(ui.subtitleLangs, ui.preferredAudioLangs), ui.subtitlesOn,
                     VideoRowSubtitleSel(row), t, w.stream->readerRunning() ? w.stream.get() : nullptr);
    const std::string key = FilmSettingsKey(path);
    w.settings = LookupPictureSettings(ui, key);
    DrawExtraVideoContent(*w.window, w.current, w.uploaded, w, ui, w.stillCurrent, w.stillCurrentSerial,
                          w.stillPrevious, w.stillPreviousSerial);
    FullScreenKeys(*w.window);
    if (HandleZoomKeys(w.settings)) {
        if (!key.empty()) StorePictureSettings(ui, key, w.settings);
        w.zoomOverlayUntil = ZoomOverlayClock() + 1.5;
    }
    DrawZoomOverlay(w.settings, w.zoomOverlayUntil);
    if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("extraVideoCtx");
    if (ImGui::BeginPopup("extraVideoCtx")) {
        if (ImGui::MenuItem(Translate("Celá obrazovka (bez okrajů)"), Translate("dvojklik / Esc"),
                            w.window->fullWindow))
            w.window->fullWindowToggleRequested = true;
        if (ImGui::MenuItem(Translate("Kontrolní okno s týmž obrazem"), nullptr, w.controlWindow != nullptr))
            w.controlToggleRequested = true;
        ImGui::Separator();
        DrawPictureFitMenu(ui, key);
        ImGui::Separator();
        if (ImGui::MenuItem(Translate("Zavřít obraz"))) w.window->closeRequested = true;
        ImGui::EndPopup();
    }
    ImGui::End();
}

// Does not tick the subtitles or handle zoom keys: it reads the same subtitle track and looks up
// the settings stored for the film.
void DrawExtraVideoControlWindow(Player& player, AppUiState& ui, ExtraVideoWindow& w) {
    if (!w.controlWindow) return;
    platform::MarkStep("DrawExtraVideoControlWindow: ImGui::Begin");
    BeginFullWindow("##extraVideoControlWindow");
    ProcessShortcutsAndSamplerKeys(player, ui);
    const VideoWindowRow row = ResolveVideoRow(player, FindPlaylistBySerial(player, w.ownerSerial));
    SetVideoWindowTitle(*w.controlWindow, row, ui, " (kontrola)");
    platform::MarkStep("DrawExtraVideoControlWindow: texture ensure/upload");
    w.settings = LookupPictureSettings(ui, FilmSettingsKey(w.stream->path()));
    DrawExtraVideoContent(*w.controlWindow, w.controlCurrent, w.controlUploaded, w, ui, w.controlStillCurrent,
                          w.controlStillCurrentSerial, w.controlStillPrevious, w.controlStillPreviousSerial);
    FullScreenKeys(*w.controlWindow);
    if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
        ImGui::OpenPopup("extraVideoControlCtx");
    if (ImGui::BeginPopup("extraVideoControlCtx")) {
        if (ImGui::MenuItem(Translate("Celá obrazovka (bez okrajů)"), Translate("dvojklik / Esc"),
                            w.controlWindow->fullWindow))
            w.controlWindow->fullWindowToggleRequested = true;
        ImGui::Separator();
        if (ImGui::MenuItem(Translate("Zavřít"))) w.controlWindow->closeRequested = true;
        ImGui::EndPopup();
    }
    ImGui::End();
}

} // namespace ui
