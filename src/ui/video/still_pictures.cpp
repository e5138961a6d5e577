/*
 * Decodes still pictures on a background thread and shows them in the video windows, with a
 * transition from one to the next. A window's slideshow state asks the loader for a picture when
 * the playlist's item changes and polls for the result on each update. The drawing code uploads a
 * frame when its serial number differs from the one its texture was made from, then draws it. The
 * loader's queue, results and flags are shared with the worker under one mutex. The state is only
 * read while drawing, so it has to be updated first.
 */
#include "ui/video/still_pictures.h"

#include "audio/engine/playlist.h"
#include "platform/log.h"
#include "platform/texture_cache.h"
#include "platform/threads.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "video/picture/image_frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <imgui.h>

namespace ui {

PictureLoader::~PictureLoader() {
    stop();
}

// The counter is raised before use, so the first number is 1 and 0 stays free to mean "no
// request". After stop() the path is still queued, but no thread is started for it.
uint64_t PictureLoader::request(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { worker(); });
    const uint64_t number = ++counter_;
    queue_.push_back({number, path});
    wake_.notify_all();
    return number;
}

// Does not wait: a request still queued or decoding gives false, and the caller asks again on a
// later frame. On success both outputs are overwritten, so an old error text does not survive.
bool PictureLoader::take(uint64_t number, video::VideoFrame& frame, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = results_.begin(); it != results_.end(); ++it) {
        if (it->number != number) continue;
        frame = std::move(it->frame);
        error = std::move(it->error);
        results_.erase(it);
        return true;
    }
    return false;
}

// A request is in one of three places: waiting in the queue, finished in the results, or in the
// worker's hands. The first two are erased here; a running decode cannot be interrupted, so a flag
// makes the worker drop its result.
void PictureLoader::forget(uint64_t number) {
    if (number == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(queue_, [&](const Request& r) { return r.number == number; });
    std::erase_if(results_, [&](const Result& r) { return r.number == number; });
    if (decoding_ == number) forgotDecoding_ = true;
}

size_t PictureLoader::resultCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
}

void PictureLoader::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        stop_ = true;
        wake_.notify_all();
    }
    // The wait runs without the mutex, because the worker needs it to hand in its result and to
    // see stop_. With stop_ set, request() no longer starts a thread.
    if (!thread_.joinable()) return;
    // A large picture may still be decoding: wait at most 2 s, then let the worker finish by itself. The worker
    // touches the loader after its decode, so the loader of the process lives on (see ProcessPictureLoader).
    platform::JoinWithTimeout(thread_, 2000);
}

void PictureLoader::restartForTesting() {
    stop();
    if (thread_.joinable()) thread_.join(); // stopped: the worker has returned or returns at once
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
}

void PictureLoader::worker() {
    // Pictures are decoded at below-normal priority so the interface and the sound keep theirs.
    // Below normal, not the idle class: on a machine kept busy by other work an idle-class thread barely runs.
    platform::LowerCurrentThreadPriority();
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate is checked before sleeping, so a request queued before the worker got
            // here is not missed. Stopping wins over waiting requests, which then stay undecoded.
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            request = std::move(queue_.front());
            queue_.pop_front();
            decoding_ = request.number;
            forgotDecoding_ = false;
        }
        // The mutex is free during the decode, so the interface thread can queue, take and forget
        // meanwhile without waiting for a large picture.
        Result result;
        result.number = request.number;
        std::string error;
        // A failure without a reason still gets a text, because the receiver treats an empty error
        // as success.
        if (!video::LoadImageFrame(request.path, result.frame, &error)) result.error = error.empty() ? "?" : error;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!forgotDecoding_) results_.push_back(std::move(result));
        decoding_ = 0;
    }
}

PictureLoader& ProcessPictureLoader() {
    // Never destroyed: a worker let go at exit may still hand its result in.
    static PictureLoader* loader = new PictureLoader();
    return *loader;
}

void StopPictureLoader() {
    ProcessPictureLoader().stop();
}

} // namespace ui

namespace video {

void SlideshowState::reset(ui::PictureLoader& loader) {
    // The number has to be given back before the assignment below sets it to 0; otherwise the
    // result would stay in the loader with nobody to take it.
    loader.forget(request);
    *this = SlideshowState();
}

// Follows the playlist in three steps: notice a changed item, collect a finished decode, then work
// out the transition's progress. Collecting before the progress lets a picture that has just
// arrived start its transition in the same call.
void SlideshowState::update(Playlist* owner, ui::PictureLoader& loader) {
    if (!owner) {
        if (path.empty() && !hasCurrent && !hasPrevious) return;
        reset(loader);
        return;
    }
    const int i = owner->current;
    if (!owner->good(i)) {
        // Nothing is read outside the list: the window shows nothing until the index is valid again.
        if (!path.empty() || hasCurrent || hasPrevious) reset(loader);
        return;
    }
    const std::string& itemPath = owner->tracks[static_cast<size_t>(i)].path;
    // The index is compared too, so the same file listed twice in a row still counts as a change
    // and gets its transition.
    if (itemPath != path || i != index) {
        // The index still names the item being left, so the transition and its length come from
        // that item and not from the new one. If its picture had not arrived yet there is nothing
        // to change from, and the new picture appears without a transition.
        if (hasCurrent && index >= 0) {
            previous = std::move(current);
            hasPrevious = true;
            ++previousSerial;
            if (owner->good(index)) {
                transition = owner->getImageTransition(index);
                // A negative setting asks for a random transition, drawn from those the item's
                // mask allows. The draw is made once per change, so the type stays the same for
                // all its frames.
                if (transition < 0) transition = ui::PickRandomTransition(owner->getImageRandomMask(index));
                transitionLength = owner->getImageTransitionMs(index) / 1000.0;
            } else {
                transition = 1;
                transitionLength = 0.5;
            }
        } else {
            hasPrevious = false;
            previous = VideoFrame();
        }
        current = VideoFrame();
        hasCurrent = false;
        error.clear();
        path = itemPath;
        index = i;
        // Skipping quickly through the list drops the decodes no longer wanted, so they neither
        // delay the new picture nor pile up as results.
        loader.forget(request);
        request = loader.request(path);
    }
    if (request != 0) {
        VideoFrame frame;
        std::string failure;
        if (loader.take(request, frame, failure)) {
            request = 0;
            if (!failure.empty()) {
                error = failure;
                // The old picture goes as well, as the drawing code would otherwise keep showing
                // it in place of the failure text.
                previous = VideoFrame();
                hasPrevious = false;
            } else {
                current = std::move(frame);
                hasCurrent = true;
                ++currentSerial;
                // The clock starts when the picture arrives, not when the item changed, so a slow
                // decode does not use up the transition.
                transitionStart = owner->position();
            }
        }
    }
    // With a start at 10.0 s and a length of 0.5 s, position 10.2 gives progress 0.4. While the
    // new picture is still loading progress is held at 0, which keeps the old one on screen; a
    // length of 0.001 s or less leaves it at 1, and the old picture is dropped at once below.
    progress = 1.0;
    // A stopped playlist (stopped by the user, or at the end of the list before the change was over) puts its clock
    // back to 0: the change is over, the new picture stands alone.
    if (hasPrevious && transitionLength > 0.001 && !(owner->stopped && hasCurrent))
        progress = hasCurrent ? std::clamp((owner->position() - transitionStart) / transitionLength, 0.0, 1.0) : 0.0;
    if (hasPrevious && progress >= 1.0) {
        previous = VideoFrame();
        hasPrevious = false;
    }
}

} // namespace video

namespace ui {

void DrawVideoStatusText(ImVec2 areaMin, ImVec2 areaSize, const char* text, bool spinner, bool picture) {
    ImGui::SetWindowFontScale(1.6f);
    // Wrapped within the area, so that a long reason shows whole in a small window.
    const float wrap = std::max(1.0f, areaSize.x - 2.0f * ImGui::GetFontSize());
    const ImVec2 size = ImGui::CalcTextSize(text, nullptr, false, wrap);
    const ImU32 colour = IM_COL32(190, 195, 200, 255);
    float k = 0.0f, textShift = 0.0f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (spinner) {
        const float line = picture ? size.y : ImGui::GetTextLineHeight();
        // For a picture text 40 px high k is 36: the spinner's centre lies 36 px above the middle
        // of the area and the text moves down by 21.6 px. Otherwise a 40 px line gives k = 19, and
        // the spinner is placed from the top of the text block instead.
        k = picture ? 0.9f * size.y : 0.5f * 0.95f * line;
        textShift = picture ? 0.6f * k : k;
        const float centreY = picture ? areaMin.y + 0.5f * areaSize.y - k : areaMin.y + 0.5f * (areaSize.y - size.y) - k;
        DrawSpinner(list, ImVec2(areaMin.x + 0.5f * areaSize.x, centreY), 0.55f * line, colour, 3.0f);
    }
    list->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                  ImVec2(areaMin.x + 0.5f * (areaSize.x - size.x),
                         areaMin.y + 0.5f * (areaSize.y - size.y) + textShift),
                  colour, text, nullptr, wrap);
    ImGui::SetWindowFontScale(1.0f);
}

void DrawTransitionLayer(const VideoTextureContext& slot, ImDrawList* list, ImVec2 areaMin, ImVec2 areaMax,
                         const TransitionLayer& layer) {
    const float W = areaMax.x - areaMin.x, H = areaMax.y - areaMin.y;
    // Written as a negated comparison so that an alpha that is not a number is refused too.
    if (!list || !layer.visible || !(layer.alpha > 0.0f) || !slot.hasView() || slot.width() == 0 || W <= 4 || H <= 4)
        return;
    // Fits the picture inside the unit square of the area. A 16:9 picture in a 4:3 area has a =
    // 1.78 and d = 1.33, so hx = 0.5 and hy = 0.375: it spans the full width and runs from 0.125
    // to 0.875 of the height.
    const float a = slot.aspect(), d = W / H;
    const float hx = 0.5f * (a > d ? 1.0f : a / d), hy = 0.5f * (a > d ? d / a : 1.0f);
    const float left = 0.5f - hx, right = 0.5f + hx, top = 0.5f - hy, bottom = 0.5f + hy;
    ImVec2 P[4];
    for (int i = 0; i < 4; ++i)
        P[i] = ImVec2(areaMin.x + W * layer.cornerX[i], areaMin.y + H * layer.cornerY[i]);
    // The whole picture is drawn once per tile, and the clip rectangle lets only that tile's part
    // through.
    for (const TransitionRect& tile : TransitionTiles(layer)) {
        const ImVec2 c0(areaMin.x + W * tile.left, areaMin.y + H * tile.top);
        const ImVec2 c1(areaMin.x + W * tile.right, areaMin.y + H * tile.bottom);
        if (!(c1.x > c0.x) || !(c1.y > c0.y)) continue;
        list->PushClipRect(c0, c1, true);
        if (layer.isAxisAligned()) {
            slot.draw(list, ImVec2(P[0].x + (P[2].x - P[0].x) * left, P[0].y + (P[2].y - P[0].y) * top),
                      ImVec2(P[0].x + (P[2].x - P[0].x) * right, P[0].y + (P[2].y - P[0].y) * bottom), layer.alpha);
        } else {
            // Bilinear blend of the layer's corners: (0,0) gives P[0], (1,0) P[1], (1,1) P[2] and
            // (0,1) P[3]. It carries the fitted picture's edges into a turned or skewed layer.
            auto at = [&](float s, float t) {
                return ImVec2((1 - t) * (1 - s) * P[0].x + (1 - t) * s * P[1].x + t * s * P[2].x + t * (1 - s) * P[3].x,
                              (1 - t) * (1 - s) * P[0].y + (1 - t) * s * P[1].y + t * s * P[2].y +
                                  t * (1 - s) * P[3].y);
            };
            const ImVec2 quad[4] = {at(left, top), at(right, top), at(right, bottom), at(left, bottom)};
            slot.drawQuad(list, quad, layer.alpha, 16);
        }
        list->PopClipRect();
    }
}

void DrawStillPictures(const video::SlideshowState& state, VideoTextureContext& current, uint64_t& currentSerial,
                       VideoTextureContext& previous, uint64_t& previousSerial) {
    const uint64_t device = platform::CurrentShareGroup();
    // The serial is noted only after a successful upload, so a failed one is tried again on the
    // next frame. A changed share group also forces an upload, as the texture belongs to the group
    // it was made in.
    if (state.hasCurrent && (currentSerial != state.currentSerial || current.device() != device))
        if (current.upload(device, state.current)) currentSerial = state.currentSerial;
    if (state.hasPrevious && (previousSerial != state.previousSerial || previous.device() != device))
        if (previous.upload(device, state.previous)) previousSerial = state.previousSerial;
    if (!state.hasPrevious && previousSerial != 0) {
        previous.release();
        previousSerial = 0;
    }
    const ImVec2 areaMin = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    const ImVec2 areaMax(areaMin.x + size.x, areaMin.y + size.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(areaMin, areaMax, IM_COL32(0, 0, 0, 255));
    const bool currentReady = state.hasCurrent && currentSerial == state.currentSerial && current.hasView();
    const bool previousReady = state.hasPrevious && previousSerial == state.previousSerial && previous.hasView();
    const bool roomy = size.x > 4 && size.y > 4;
    // Limits by width first, then by height if that is too tall. An aspect of 2 in an 800 x 600
    // area gives 800 x 400 with 100 px free above and below.
    auto drawWhole = [&](const VideoTextureContext& slot) {
        const float a = slot.aspect();
        float w = size.x, h = size.x / a;
        if (size.y < size.x / a) {
            h = size.y;
            w = a * size.y;
        }
        const ImVec2 p0(areaMin.x + (size.x - w) / 2, areaMin.y + (size.y - h) / 2);
        slot.draw(list, p0, ImVec2(p0.x + w, p0.y + h), 1.0f);
    };
    if (currentReady && roomy) {
        if (previousReady && state.progress < 1.0) {
            // A number outside 0 to 44, and also 27 and 28, is replaced by 0 before the layers are
            // asked for.
            const int type =
                state.transition >= 0 && state.transition <= 44 && state.transition != 27 && state.transition != 28
                    ? state.transition
                    : 0;
            const TransitionFrame frame = TransitionLayers(type, state.progress);
            if (!frame.outgoingOnTop) {
                DrawTransitionLayer(previous, list, areaMin, areaMax, frame.outgoing);
                DrawTransitionLayer(current, list, areaMin, areaMax, frame.incoming);
            } else {
                DrawTransitionLayer(current, list, areaMin, areaMax, frame.incoming);
                DrawTransitionLayer(previous, list, areaMin, areaMax, frame.outgoing);
            }
            return;
        }
        drawWhole(current);
        return;
    }
    // The new picture is still loading or not uploaded: the old one stays up whole, without the
    // loading text over it.
    if (previousReady && roomy) {
        drawWhole(previous);
        return;
    }
    char text[512];
    const bool failed = !state.error.empty();
    if (failed)
        std::snprintf(text, sizeof text, Translate("Obrázek se nepodařilo načíst: %s"), state.error.c_str());
    else
        std::snprintf(text, sizeof text, "%s", Translate("Načítám obrázek…"));
    DrawVideoStatusText(areaMin, size, text, !failed, true);
}

} // namespace ui
