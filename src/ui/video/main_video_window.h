#pragma once

#include "net/emby/emby_item.h"
#include "ui/video/still_pictures.h"
#include "ui/video/video_subtitles.h"
#include "ui/video/video_texture_slot.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;
namespace platform {
class GuiWindow;
}
namespace video {
class VideoStream;
}

// The main video window and its control copy (a second OS window with the same picture for the operator). Both
// draw from one video engine, advanced once per frame by AdvanceVideo so that the picture follows the sound of the
// playlist the window follows; each keeps its own texture slots. Also the helpers the extra video windows share.
// UI thread only.
namespace ui {

// A row a window shows: {owner playlist, row index}; a null owner or row -1 = none.
struct VideoWindowRow {
    Playlist* owner = nullptr;
    int row = -1;
};

// One process-wide record; slot 0 the video window, slot 1 the control copy.
struct MainVideoWindowState {
    VideoTextureContext current[2], previous[2], outgoing[2], stillCurrent[2], stillPrevious[2];
    bool previousValid[2] = {false, false};
    bool outgoingValid[2] = {false, false};
    uint64_t stillCurrentSerial[2] = {0, 0}, stillPreviousSerial[2] = {0, 0};
    uint64_t uploaded[2] = {0, 0};
    video::VideoFrame displayFrame;
    uint64_t frameCounter = 0;
    double lastPts = 0.0;
    double clockAtTake = 0.0;
    video::VideoStream* mainStream = nullptr;
    // The playlist whose film mainStream shows (set with it each frame; only compared, never followed).
    const Playlist* shownPlaylist = nullptr;
    bool hideStatus = false;
    bool hlsSession = false, seekSnapped = false; // the stream's window inputs
    video::SlideshowState slideshow;
    VideoSubtitles subtitles;
    double zoomOverlayUntil = 0.0;
};
MainVideoWindowState& MainVideoWindow();

// Once per UI frame while the video window or its control copy is open, before either is drawn.
void AdvanceVideo(Player& player, AppUiState& ui, video::VideoStream& stream);
// Draws one of the two windows inside its ImGui frame (slot 0 the window, 1 the control copy).
void DrawVideoWindow(Player& player, AppUiState& ui, platform::GuiWindow& window, video::VideoStream* stream, int slot);
// 0 or 1: that slot's pictures; -1: both and the display frame; other values nothing.
void ReleaseVideoTextures(int which);
// The key frame at or before t (seconds) of the film the main video window shows; -1 when no film is open or it
// has no key-frame index.
double MainVideoKeyframeBefore(double t);
// Tells the film the main video window shows whether its next seek target was snapped to a key frame (it then
// adjusts nothing itself); nothing when no film is open.
void SetMainVideoSeekSnapped(bool snapped);

// The playlist whose picture a window shows for the wanted playlist (another one may be playing instead); null
// when wanted is null or no longer among the player's playlists.
Playlist* ResolveVideoOwner(Player& player, Playlist* wanted);
VideoWindowRow ResolveVideoRow(Player& player, Playlist* wanted);
void SetVideoWindowTitle(platform::GuiWindow& window, const VideoWindowRow& row, const AppUiState& ui,
                         const char* suffix);
std::string VideoRowSubtitleSel(const VideoWindowRow& row);
void SetVideoRowSubtitleSel(const VideoWindowRow& row, const std::string& text);
// The row's picture fade at time t (1 = none) and the crossfade progress shown in the picture (-1 = none).
float PictureFadeAt(Playlist* playlist, double t);
float VideoCrossfadeProgress(Playlist& playlist);

// The stream's status text for a window without a picture; null for none. extraWindow: the failures of opening
// share one text.
const char* VideoStatusText(const video::VideoStream& stream, bool extraWindow, char* buffer, size_t size);

// Whether the server quality row of this picture height is offered for a film of this width (0 = unknown): no
// rows above what the film has.
bool QualityRowOffered(int height, int sourceWidth);
// The width of the film the quality rows are judged by, from the versions the stream cache knows for a server
// address: the version whose id is the address's MediaSourceId (with none given, the first version that knows its
// width); the only version when none matches; else 0. Not the width of the stream that plays: a transcode to 720p
// of a 4K film must still offer the 4K rows.
int QualitySourceWidth(const std::vector<net::EmbyMediaSource>& versions, const std::string& mediaSourceId);
// Leaves a quality request for the media server's frame tick. "Automatic" (kbps -1) is a quality like any other; no
// request waits while the kbps is kNoEmbyQualityRequest.
void RequestEmbyQuality(AppUiState& ui, int kbps, int height);

// The submenu "Titulky" of a window's context menu.
void DrawSubtitleMenu(VideoSubtitles& subtitles, const VideoWindowRow& row);

} // namespace ui
