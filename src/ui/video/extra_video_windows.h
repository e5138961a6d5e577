#pragma once

#include "ui/video/picture_fit.h"
#include "ui/video/still_pictures.h"
#include "ui/video/video_subtitles.h"
#include "ui/video/video_texture_slot.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <memory>

class Player;
class Playlist;
struct AppUiState;
namespace platform {
class GuiWindow;
}
namespace video {
class VideoStream;
}

// Extra video windows: any number of further windows (one per monitor or projector), each following one playlist
// with its own video engine, slideshow and subtitles, and optionally a control copy for the operator. Simpler than
// the main window: no crossfade copy, no frame blending, no picture fade, no server menus. A window follows its
// playlist by the playlist's serial, never by its address: when the playlist is closed the window shows nothing.
// UI thread only.
namespace ui {

struct ExtraVideoWindow {
    ExtraVideoWindow();
    ~ExtraVideoWindow();

    uint64_t ownerSerial = 0; // the playlist followed (Playlist::serial); 0 = none
    std::unique_ptr<platform::GuiWindow> window;
    std::unique_ptr<video::VideoStream> stream;
    VideoTextureContext current;
    video::VideoFrame displayFrame;
    uint64_t frameCounter = 0, uploaded = 0;
    std::unique_ptr<platform::GuiWindow> controlWindow;
    VideoTextureContext controlCurrent;
    uint64_t controlUploaded = 0;
    bool controlToggleRequested = false;
    VideoSubtitles subtitles;
    video::SlideshowState slideshow;
    VideoTextureContext stillCurrent, stillPrevious, controlStillCurrent, controlStillPrevious;
    uint64_t stillCurrentSerial = 0, stillPreviousSerial = 0, controlStillCurrentSerial = 0,
             controlStillPreviousSerial = 0;
    video::PictureSettings settings;
    double zoomOverlayUntil = 0;
    std::string lastPath; // the path last handed to the stream
};

// The playlist of the player with this serial; null when it is gone (or serial is 0).
Playlist* FindPlaylistBySerial(Player& player, uint64_t serial);

void AdvanceExtraVideo(Player& player, ExtraVideoWindow& w);
void DrawExtraVideoWindow(Player& player, AppUiState& ui, ExtraVideoWindow& w);
void DrawExtraVideoControlWindow(Player& player, AppUiState& ui, ExtraVideoWindow& w);
// The content area of either OS window of an extra window.
void DrawExtraVideoContent(platform::GuiWindow& window, VideoTextureContext& slot, uint64_t& uploaded,
                           ExtraVideoWindow& w, const AppUiState& ui, VideoTextureContext& stillCurrent,
                           uint64_t& stillCurrentSerial, VideoTextureContext& stillPrevious,
                           uint64_t& stillPreviousSerial);

} // namespace ui
