#pragma once

#include "ui/main/picture_transitions.h"
#include "ui/video/video_texture_slot.h"
#include "video/picture/video_types.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Playlist;

// Still pictures in the video windows. A window whose playlist shows a picture item keeps a SlideshowState that
// follows the item, has the picture decoded in the background by the picture loader, and keeps the previous
// picture for the transition into the next one; DrawStillPictures draws both through the transition's layers.
namespace ui {

// Decodes picture files on one below-normal worker thread (started by the first request). A result stays until the
// window that asked for it takes it or forgets the request, so a pending picture is never lost. Requests and takes
// run on the UI thread; the results are handed over under the loader's mutex.
class PictureLoader {
public:
    PictureLoader() = default;
    ~PictureLoader(); // stops (within 2 s) when still running
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    // Queues the path; returns the request's number (never 0).
    uint64_t request(const std::string& path);
    // The result of a request: true when it was there (then it is removed). error non-empty = failed.
    bool take(uint64_t number, video::VideoFrame& frame, std::string& error);
    // The window no longer wants the request: its queued request or its result is dropped.
    void forget(uint64_t number);
    // Ends the worker within 2000 ms (else it is let go and finishes its picture by itself). Requests made later are
    // never served.
    void stop();
    size_t resultCount();
    // A stopped loader serves requests again (tests that open video windows after others were shut down).
    void restartForTesting();

private:
    void worker();
    struct Request {
        uint64_t number = 0;
        std::string path;
    };
    struct Result {
        uint64_t number = 0;
        video::VideoFrame frame;
        std::string error;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> queue_;
    std::vector<Result> results_;
    uint64_t counter_ = 0;
    uint64_t decoding_ = 0; // the request the worker decodes now; 0 none
    bool forgotDecoding_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The loader every window shares.
PictureLoader& ProcessPictureLoader();
// At program exit, after the video textures were released.
void StopPictureLoader();

} // namespace ui

namespace video {

// The still pictures of one window. UI thread only.
struct SlideshowState {
    std::string path; // the picture item shown; non-empty = picture mode
    int32_t index = -1;
    uint64_t request = 0;
    VideoFrame current;
    bool hasCurrent = false;
    uint64_t currentSerial = 0;
    std::string error;
    VideoFrame previous;
    bool hasPrevious = false;
    uint64_t previousSerial = 0;
    int32_t transition = 1;
    double transitionLength = 0.5;
    double transitionStart = 0.0;
    double progress = 1.0;

    // Once per frame: owner is the playlist when the window's chosen row is a picture item, else null. The
    // transition runs on the owner's position.
    void update(Playlist* owner, ui::PictureLoader& loader = ui::ProcessPictureLoader());
    // Back to the constructor's values (a pending load is forgotten).
    void reset(ui::PictureLoader& loader = ui::ProcessPictureLoader());
};

} // namespace video

namespace ui {

// Draws the window's content area in picture mode: the current picture (fitted whole, centred), during a
// transition both pictures through its layers, else the loading or failure text.
void DrawStillPictures(const video::SlideshowState& state, VideoTextureContext& current, uint64_t& currentSerial,
                       VideoTextureContext& previous, uint64_t& previousSerial);
// One picture through one transition layer into the area.
void DrawTransitionLayer(const VideoTextureContext& slot, ImDrawList* list, ImVec2 areaMin, ImVec2 areaMax,
                         const TransitionLayer& layer);

// The video windows' status text: centred at 1.6 × the font size, with a spinner above it while opening. A picture's
// loading text (picture) sets the spinner further from the text, by the text's height rather than the line's.
void DrawVideoStatusText(ImVec2 areaMin, ImVec2 areaSize, const char* text, bool spinner, bool picture = false);

} // namespace ui
