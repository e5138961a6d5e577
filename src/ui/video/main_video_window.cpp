/*
 * Shows the film or still picture of the chosen playlist in the main video window and its control
 * copy. AdvanceVideo resolves the playlist and row, switches the stream, and stores the frame due
 * at the audio clock in the shared MainVideoWindow() state. DrawVideoWindow then uploads that
 * frame into the textures of its slot, 0 for the window and 1 for the copy, and mixes it with the
 * previous frame and the outgoing picture of a crossfade. The owner, row, title and status helpers
 * serve the extra video windows as well.
 */
#include "ui/video/main_video_window.h"

#include "audio/engine/fade_curves.h"
#include "audio/engine/player.h"
#include "net/emby/emby_quality.h"
#include "net/emby/emby_stream_cache.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "platform/texture_cache.h"
#include "ui/lang/translate.h"
#include "ui/main/emby_stream_menus.h"
#include "ui/main/shortcuts.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/video/picture_fit.h"
#include "ui/video/subtitle_overlay.h"
#include "video/picture/frame_buffers.h"
#include "video/subtitle_sources.h"
#include "video/video_stream.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <imgui.h>

namespace ui {

namespace {

constexpr ImGuiWindowFlags kVideoWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// Counters of the frame takes, reported every 200 calls.
struct TakeStats {
    // The epoch value means no call yet, so the very first call adds no gap.
    std::chrono::steady_clock::time_point lastCall{};
    double gapSumMs = 0;
    int calls = 0, frames = 0;
    // Negative means not set in this batch of calls. Last minus first tells how far the clock and
    // the picture moved.
    double firstClock = -1, lastClock = -1, firstPts = -1, lastPts = -1;
    double takeSumMs = 0, takeMaxMs = 0;
    std::chrono::steady_clock::time_point lastStats{};
    bool statsTimerRunning = false;
};
TakeStats gTake;

bool StartedFlag(Playlist& p) {
    return p.engine.deckLoaded() || p.isPlaying() || p.pausing;
}

// Moves the frame due at clock, if the stream has one, into the shared state and raises
// frameCounter, by which both slots notice that their texture is out of date. The rest is
// measurement for the log.
void TakeMainVideoFrame(MainVideoWindowState& s, video::VideoStream& stream, double clock) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (gTake.lastCall != Clock::time_point{}) {
        const double gap = std::chrono::duration<double, std::milli>(now - gTake.lastCall).count();
        // A gap of 5 s or more is taken as a time when nobody asked for frames. Counting it would
        // spoil the real time that the frame rate below is divided by.
        if (gap < 5000) {
            gTake.gapSumMs += gap;
            ++gTake.calls;
        }
    }
    gTake.lastCall = now;
    gTake.lastClock = clock;
    if (gTake.firstClock < 0) gTake.firstClock = clock;
    const bool running = stream.readerRunning();
    if (running) {
        video::VideoFrame frame;
        const Clock::time_point before = Clock::now();
        const bool got = stream.takeFrame(clock, frame);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        gTake.takeSumMs += ms;
        gTake.takeMaxMs = std::max(gTake.takeMaxMs, ms);
        if (got) {
            ++gTake.frames;
            gTake.lastPts = frame.pts;
            if (gTake.firstPts < 0) gTake.firstPts = frame.pts;
            s.lastPts = frame.pts;
            // The old frame's buffers are handed back for reuse before the move replaces it.
            video::RecycleFrameBuffers(s.displayFrame);
            s.displayFrame = std::move(frame);
            ++s.frameCounter;
        }
    }
    // Stored even when no new frame came: the frame blending in DrawVideoWindow needs to know how
    // far the clock has run past lastPts.
    s.clockAtTake = clock;
    // For example, 200 gaps of 20 ms make 4.00 s of real time; 100 frames taken in it are 25.0 per
    // second, and an audio clock that moved by 3.80 s ran at 95 %.
    if (running && gTake.calls >= 200) {
        const double real = gTake.gapSumMs / 1000.0;
        const double clockAdvance = gTake.lastClock - gTake.firstClock;
        platform::Log("video: okno se ptalo %dx, dostalo %dx (%.1f sn./s) | realne %.2f s, hodiny zvuku +%.2f s "
                      "(%.0f %%), obraz +%.2f s | odber prum %.2f ms (nejdele %.1f) | posledni snimek %.2f s, hodiny "
                      "%.2f s, rozdil %.0f ms",
                      gTake.calls, gTake.frames, real > 0 ? gTake.frames / real : 0.0, real, clockAdvance,
                      real > 0 ? clockAdvance * 100 / real : 0.0, gTake.lastPts - gTake.firstPts,
                      gTake.calls ? gTake.takeSumMs / gTake.calls : 0.0, gTake.takeMaxMs, gTake.lastPts,
                      gTake.lastClock, (gTake.lastPts - gTake.lastClock) * 1000);
        // The batch starts from zero, but three values survive it: lastCall, so that the next gap
        // is measured too, and the two of the 10-second timer, which runs independently of the
        // batches.
        const Clock::time_point keepCall = gTake.lastCall;
        const Clock::time_point keepStats = gTake.lastStats;
        const bool keepRunning = gTake.statsTimerRunning;
        gTake = TakeStats();
        gTake.lastCall = keepCall;
        gTake.lastStats = keepStats;
        gTake.statsTimerRunning = keepRunning;
    }
    if (running) {
        // The first call with a running reader only starts the timer, so the stream's own
        // statistics come 10 s later at the earliest. A stopped reader resets it.
        if (!gTake.statsTimerRunning) {
            gTake.statsTimerRunning = true;
            gTake.lastStats = now;
        } else if (now - gTake.lastStats >= std::chrono::seconds(10)) {
            gTake.lastStats = now;
            stream.logStats();
        }
    } else {
        gTake.statsTimerRunning = false;
    }
}

void DrawQualityMenu(AppUiState& ui, int sourceWidth) {
    // The list is longer than a small picture window is high, and a menu cannot leave its window: it scrolls instead
    // of being cut off at the window's edge.
    const float room = std::max(ImGui::GetFrameHeight() * 4.0f,
                                ImGui::GetMainViewport()->WorkSize.y - 2.0f * ImGui::GetStyle().WindowPadding.y);
    // Has to come right before BeginMenu, as it applies to the next window. With a work height of
    // 300 and padding of 8 the limit is 284; at a height of 60 and rows of 20 the floor of four
    // rows wins, giving 80.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, room));
    if (!ImGui::BeginMenu(Translate("Kvalita streamu z Emby"))) return;
    for (const net::EmbyQualityStep& row : net::EmbyQualitySteps()) {
        if (!QualityRowOffered(row.height, sourceWidth)) continue;
        // The tick needs both values to match, since steps may share a height and differ in bit
        // rate.
        if (ImGui::MenuItem(Translate(row.label), nullptr,
                            row.kbps == ui.embyMaxBitrateKbps && row.height == ui.embyMaxHeight)) {
            RequestEmbyQuality(ui, row.kbps, row.height);
        }
    }
    ImGui::EndMenu();
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Jak velký tok si od serveru říct. Automaticky změří\nrychlost linky (server na to má "
                                "vlastní zkoušku) a vybere\nnejvyšší kvalitu, která se do ní vejde — stejně jako "
                                "web.\nOriginál = bez překódování, film jde ze serveru tak,\njak je uložený."));
}

} // namespace

bool QualityRowOffered(int height, int sourceWidth) {
    // An unknown source width or a step without a height hides nothing. The width limits lie below
    // the nominal ones, so cropped films still qualify: a source 1920 wide loses the 2160 step and
    // keeps 1080, one 1280 wide loses 1080 and keeps 720.
    if (height < 1 || sourceWidth < 1) return true;
    return !((height >= 2160 && sourceWidth < 3400) || (height >= 1080 && sourceWidth < 1440) ||
             (height >= 720 && sourceWidth < 1260));
}

// Without an id the first version with a known width counts; with one, the version of that id,
// even if its width is 0. When nothing matches, a sole version still answers, otherwise the result
// is 0, which makes QualityRowOffered offer every step.
int QualitySourceWidth(const std::vector<net::EmbyMediaSource>& versions, const std::string& mediaSourceId) {
    for (const net::EmbyMediaSource& v : versions)
        if (mediaSourceId.empty() ? v.width >= 1 : v.id == mediaSourceId) return v.width;
    return versions.size() == 1 ? versions[0].width : 0;
}

// Only notes the wish in the UI state; the current quality, which the menu ticks, is not changed
// here.
void RequestEmbyQuality(AppUiState& ui, int kbps, int height) {
    ui.embyQualityRequestKbps = kbps;
    ui.embyQualityRequestHeight = height;
}

// Created at the first call and never deleted, so no destructor releases its textures during
// static destruction at exit.
MainVideoWindowState& MainVideoWindow() {
    static MainVideoWindowState* state = new MainVideoWindowState();
    return *state;
}

// The wanted pointer is compared with the player's list before it is dereferenced, so one left
// over from a closed playlist gives null. A wanted playlist that is parallel or playing keeps the
// picture. Otherwise the first other non-parallel one that plays gets it: with A idle and B
// playing the result is B, with both idle it is A.
Playlist* ResolveVideoOwner(Player& player, Playlist* wanted) {
    if (!wanted) return nullptr;
    bool listed = false;
    for (auto& p : player.playlists)
        if (p.get() == wanted) listed = true;
    if (!listed) return nullptr;
    if (wanted->parallel || wanted->isPlaying()) return wanted;
    for (auto& p : player.playlists) {
        Playlist* other = p.get();
        if (other == wanted || other->parallel) continue;
        // A still picture is judged by the playlist's own flag, anything else by the engine, where
        // a playlist that is pausing or hard-stopped no longer counts as playing.
        const bool playing = other->showingPicture
                                 ? other->playing
                                 : other->engine.isPlaying() && !other->pausing && !other->hardStopped;
        if (playing) return other;
    }
    return wanted;
}

// The row the title, menus and subtitles refer to: the item being opened while the owner is not
// playing, otherwise the current one. An index out of range gives an empty result, so callers test
// row.owner before using it.
VideoWindowRow ResolveVideoRow(Player& player, Playlist* wanted) {
    Playlist* owner = ResolveVideoOwner(player, wanted);
    if (!owner) return {};
    int row = owner->good(owner->asyncIndex) && !owner->isPlaying() ? owner->asyncIndex : owner->current;
    if (row < 0 || row >= owner->count()) return {};
    return {owner, row};
}

void SetVideoWindowTitle(platform::GuiWindow& window, const VideoWindowRow& row, const AppUiState& ui,
                         const char* suffix) {
    std::string title = "Ulvo — ";
    if (row.owner && row.owner->good(row.row) && !row.owner->tracks[static_cast<size_t>(row.row)].radio)
        title += TrackDisplayName(row.owner->tracks[static_cast<size_t>(row.row)], ui);
    else
        title += Translate("Obraz");
    if (suffix) title += suffix;
    // Runs at every draw, so the window is touched only when the text has changed.
    if (title != window.title) window.setTitle(title);
}

// An empty text means automatic choice, "off" means no subtitles, anything else is a key made by
// SubtitleSourceKey. Without a playlist the answer is empty, thus automatic.
std::string VideoRowSubtitleSel(const VideoWindowRow& row) {
    return row.owner ? row.owner->getSubtitleSel(row.row) : std::string();
}

void SetVideoRowSubtitleSel(const VideoWindowRow& row, const std::string& text) {
    if (row.owner && row.owner->good(row.row)) row.owner->setSubtitleSel(row.row, text);
}

// Returns -1 when the picture is to switch without a crossfade, either because none is running or
// because its kind is turned off for video. Seeks and item changes have separate switches.
// Progress 0 is a running crossfade, so callers test for >= 0.
float VideoCrossfadeProgress(Playlist& playlist) {
    const float p = playlist.engine.crossfadeProgress();
    if (p < 0) return -1;
    const bool videoSwitch = playlist.lastCrossfadeWasSeek ? playlist.seekCrossfadeVideo : playlist.crossfadeVideo;
    return videoSwitch ? p : -1;
}

// The brightness of the picture at position t of the current item, 1 being full. With a start of
// 10 s and a fade-in of 4 s, t = 12 feeds (12 − 10) / 4 = 0.5 into the curve. Where both fades
// overlap, their factors multiply.
float PictureFadeAt(Playlist* playlist, double t) {
    if (!playlist || !playlist->good(playlist->current)) return 1;
    const PlaylistTrack& row = playlist->tracks[static_cast<size_t>(playlist->current)];
    if (!row.videoFadeFollowsAudio || !(row.fadeInSec > 0 || row.fadeOutSec > 0)) return 1;
    const double s = std::max(row.startOffset, 0.0);
    // A negative end offset means the end of the item. If the length is not known and comes out as
    // 0, the e > 0 test below leaves out the fade-out.
    const double e = row.endOffset < 0 ? playlist->length() : row.endOffset;
    const double a = row.fadeInSec, b = row.fadeOutSec;
    float f = 1;
    if (a > 0 && (t - s) / a < 1) f = audio::FadeCurve(row.fadeInShape, static_cast<float>((t - s) / a));
    if (b > 0 && e > 0 && (e - t) / b < 1) f *= audio::FadeCurve(row.fadeOutShape, static_cast<float>((e - t) / b));
    return f;
}

// 0 or 1 releases one slot, -1 both and the stored frame as well; other values do nothing. After a
// single-slot release the frame is still there and uploaded is 0, so the next draw uploads it
// again. The outgoing textures are left alone, because AdvanceVideo parks the old picture there
// for a crossfade.
void ReleaseVideoTextures(int which) {
    MainVideoWindowState& s = MainVideoWindow();
    if (which > 1 || which < -1) return;
    for (int slot = 0; slot < 2; ++slot) {
        if (which >= 0 && slot != which) continue;
        s.current[slot].release();
        s.stillCurrent[slot].release();
        s.stillPrevious[slot].release();
        s.uploaded[slot] = 0;
        s.stillCurrentSerial[slot] = s.stillPreviousSerial[slot] = 0;
    }
    if (which == -1) {
        s.displayFrame = video::VideoFrame();
        s.frameCounter = 0;
        s.lastPts = 0;
    }
}

// Answers -1 while no reader is running, as AdvanceVideo clears mainStream then.
double MainVideoKeyframeBefore(double t) {
    video::VideoStream* stream = MainVideoWindow().mainStream;
    return stream ? stream->keyframeBefore(t) : -1.0;
}

// The flag is kept in the state as well as passed on, because AdvanceVideo hands the stored value
// to the stream again at each call. Without a running main stream the request is dropped.
void SetMainVideoSeekSnapped(bool snapped) {
    MainVideoWindowState& s = MainVideoWindow();
    if (!s.mainStream) return;
    s.seekSnapped = snapped;
    s.mainStream->setWindowInputs(s.hlsSession, snapped);
}

// Keep the order: the crossfade takes over the old textures first, then the row is chosen, the
// stream switched, and at last a frame taken.
void AdvanceVideo(Player& player, AppUiState& ui, video::VideoStream& stream) {
    MainVideoWindowState& s = MainVideoWindow();
    Playlist* owner = ResolveVideoOwner(player, ui.videoWindowPlaylist);
    // A null owner for a set pointer means the playlist has left the player, so the pointer must
    // not be kept.
    if (!owner && ui.videoWindowPlaylist) ui.videoWindowPlaylist = nullptr;

    // At the start of a crossfade the current texture becomes the outgoing one. This precedes the
    // path change below, which would release it. The swap leaves older content in current, and
    // uploaded = 0 keeps that from being drawn. outgoingValid makes it happen once per crossfade,
    // until the end releases the texture.
    const float x = owner ? VideoCrossfadeProgress(*owner) : -1.0f;
    for (int slot = 0; slot < 2; ++slot) {
        if (x >= 0 && !s.outgoingValid[slot] && s.current[slot].hasView()) {
            VideoTextureContext::Swap(s.current[slot], s.outgoing[slot]);
            s.uploaded[slot] = 0;
            s.outgoingValid[slot] = true;
        } else if (x < 0 && s.outgoingValid[slot]) {
            s.outgoing[slot].release();
            s.outgoingValid[slot] = false;
        }
    }

    std::string path;
    int audioTrack = -1, chosen = -1;
    bool slideshowRow = false, hide = false;
    const int cur = owner ? owner->current : -1;
    const int open = owner ? owner->asyncIndex : -1;
    if (owner) {
        // The item being opened is preferred, except while the current one still plays and is the
        // film the stream has open. With row 3 playing and row 4 opening, the picture stays on row
        // 3, and goes to row 4 if playback ends before the opening does.
        if (owner->good(open)) {
            chosen = open;
            if (owner->isPlaying() && owner->good(cur) && owner->tracks[static_cast<size_t>(cur)].path == stream.path())
                chosen = cur;
        } else {
            chosen = cur;
        }
        if (chosen >= 0 && chosen < owner->count() && !owner->tracks[static_cast<size_t>(chosen)].radio) {
            const PlaylistTrack& t = owner->tracks[static_cast<size_t>(chosen)];
            if (owner->isImageItem(chosen)) {
                // Still pictures and hidden rows leave path empty, which closes the stream below.
                // A server stream stays hidden until its sound is loaded, and hideStatus then
                // suppresses the status text as well.
                slideshowRow = true;
            } else if (owner->stopped || (t.stream && !owner->engine.deckLoaded())) {
                hide = true;
            } else {
                path = t.path;
                audioTrack = t.audioTrack;
            }
        }
    }
    s.hideStatus = hide;
    s.slideshow.update(slideshowRow ? owner : nullptr);

    if (path != stream.path()) {
        platform::Log("obraz: prepinam na radek %d (aktualni %d, otevira se %d, hraje/pauza %d, zvuk v enginu %d, "
                      "playlist '%s')%s",
                      path.empty() ? -1 : chosen, cur, owner ? open : -1, owner ? int(StartedFlag(*owner)) : -1,
                      owner ? int(owner->engine.deckLoaded()) : 0, owner ? owner->name.c_str() : "-",
                      path.empty() ? " - ZAVIRAM" : "");
        // Also puts frameCounter back to 0, from which the log below recognises the first frame of
        // the new film.
        ReleaseVideoTextures(-1);
        if (path.empty())
            stream.close();
        else
            stream.open(path, audioTrack);
    }
    // Both pointers are set again at every call and are null unless the reader runs, so the
    // keyframe and snap functions do not reach a stream that has stopped.
    s.mainStream = stream.readerRunning() ? &stream : nullptr;
    s.shownPlaylist = s.mainStream ? owner : nullptr;
    s.hlsSession = owner && owner->isCurrentHlsSession();
    stream.setWindowInputs(s.hlsSession, s.seekSnapped);

    const uint64_t before = s.frameCounter;
    // The playlist's position is its current item's: a row still opening has not started, and the item before it
    // (a picture's timer among them) must not place its film.
    const double clock = owner && chosen == cur ? owner->position() - owner->sessionOffset() : 0.0;
    TakeMainVideoFrame(s, stream, clock);
    if (before == 0 && s.frameCounter != 0 && owner)
        platform::Log("prehravac obraz: prvni snimek nove stopy v %.2f s (skladba %d, kurzor %.2f s, delka %.2f s, "
                      "fade obrazu %.3f)",
                      s.lastPts, owner->current, owner->position(), owner->length(),
                      PictureFadeAt(owner, owner->position()));
    // Limited to the current row, because the position belongs to the current item and a film
    // still opening must not move it. The exchange clears the landing time, so each one causes a
    // single seek.
    if (owner && chosen == cur && stream.readerRunning() && !owner->isCurrentHlsSession()) {
        const double landed = stream.audioFollowTime.exchange(-1.0);
        if (landed >= 0) {
            platform::Log("prehravac: obraz po skoku dosedl na %.2f s - zvuk se privinuje k nemu", landed);
            owner->seek(landed);
        }
    }
}

// Returns either a translated text or the caller's buffer, which therefore has to outlive the
// result. Null means there is nothing to report. Extra windows get a general sentence in place of
// the codec name.
const char* VideoStatusText(const video::VideoStream& stream, bool extraWindow, char* buffer, size_t size) {
    switch (stream.openStatus()) {
    case video::VideoOpenStatus::Opening:
        return stream.isOpening() ? Translate("Otevírám obraz… (u souboru ze sítě to chvíli trvá)")
                                  : Translate("Načítám obraz…");
    case video::VideoOpenStatus::NoTrack:
        return Translate("Žádná skladba");
    case video::VideoOpenStatus::UnsupportedType:
        return Translate("Obraz z tohoto typu souboru zatím neumíme");
    case video::VideoOpenStatus::NoVideo:
        return Translate("Soubor neobsahuje obraz");
    case video::VideoOpenStatus::UnknownCodec:
        if (extraWindow) return Translate("Obrazovou stopu se nepodařilo otevřít");
        // The translation serves as the format, so it must keep exactly one %s.
        std::snprintf(buffer, size, Translate("Neznámý kodek obrazu: %s"), stream.codecName().c_str());
        return buffer;
    case video::VideoOpenStatus::DecoderMissing:
        if (extraWindow) return Translate("Obrazovou stopu se nepodařilo otevřít");
        std::snprintf(buffer, size, Translate("Dekodér %s v tomto systému není"), stream.codecName().c_str());
        return buffer;
    case video::VideoOpenStatus::OpenFailed:
        return Translate("Obrazovou stopu se nepodařilo otevřít");
    }
    return nullptr;
}

// With a playlist the choice is stored on its row and takes effect when the subtitles are next
// ticked with it. Without one there is no row to remember it, so the source is selected directly.
void DrawSubtitleMenu(VideoSubtitles& subtitles, const VideoWindowRow& row) {
    if (!ImGui::BeginMenu(Translate("Titulky"))) return;
    const std::string sel = VideoRowSubtitleSel(row);
    if (ImGui::MenuItem(Translate("Automaticky (podle jazyka)"), nullptr, sel.empty()) && row.owner)
        SetVideoRowSubtitleSel(row, "");
    // Also ticked when no source is chosen, for instance when the automatic choice has found
    // nothing.
    if (ImGui::MenuItem(Translate("Vypnuto"), nullptr, sel == "off" || subtitles.chosen() < 0)) {
        if (row.owner)
            SetVideoRowSubtitleSel(row, "off");
        else
            subtitles.selectSource(-1, 0, nullptr);
    }
    ImGui::Separator();
    const auto& sources = subtitles.sources();
    for (size_t i = 0; i < sources.size(); ++i) {
        // Sources may carry the same name; the index keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::MenuItem(sources[i].name.c_str(), nullptr, subtitles.chosen() == static_cast<int>(i),
                            sources[i].supported)) {
            if (row.owner)
                SetVideoRowSubtitleSel(row, video::SubtitleSourceKey(sources[i]));
            else
                subtitles.selectSource(static_cast<int>(i), 0, nullptr);
        }
        ImGui::PopID();
    }
    if (sources.empty())
        ImGui::TextDisabled("%s", subtitles.sourcesPending() ? Translate("Hledám titulky…")
                                                             : Translate("Žádné titulky k tomuto souboru"));
    ImGui::EndMenu();
    if (!sources.empty() && ImGui::IsItemHovered())
        Tooltip("%s", Translate("Titulky se přepínají ZA BĚHU, film se kvůli nim znovu\nneotevírá. Obrázkové titulky "
                                "(PGS, DVDSUB) zatím neumíme,\nproto jsou zašedlé."));
}

// Draws one slot from the shared state; any slot other than 1 counts as 0. The picture is composed
// from four factors: the blend of neighbouring frames b, the fade f, the crossfade u, and its
// remainder 1 − u for the outgoing film.
void DrawVideoWindow(Player& player, AppUiState& ui, platform::GuiWindow& window, video::VideoStream* stream,
                     int slot) {
    if (slot != 1) slot = 0;
    MainVideoWindowState& s = MainVideoWindow();
    const uint64_t device = platform::CurrentShareGroup();
    // The slot's texture is out of date when the frame number differs or when it was made in
    // another share group.
    if (s.slideshow.path.empty() && s.frameCounter != 0 &&
        (s.uploaded[slot] != s.frameCounter || s.current[slot].device() != device)) {
        if (ui.videoFrameBlend) {
            // Only a picture of this film in this share group may become the previous one. After
            // the swap, current holds an older texture that the upload below fills anew.
            if (s.uploaded[slot] != 0 && s.current[slot].device() == device) {
                VideoTextureContext::Swap(s.current[slot], s.previous[slot]);
                s.previousValid[slot] = true;
            }
        } else if (s.previousValid[slot]) {
            s.previous[slot].release();
            s.previousValid[slot] = false;
        }
        if (s.current[slot].upload(device, s.displayFrame)) s.uploaded[slot] = s.frameCounter;
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##videoWindow", nullptr, kVideoWindowFlags);
    // The picture fills the window edge to edge; its menus and tooltips keep the usual padding and border.
    ImGui::PopStyleVar(2);
    ProcessShortcutsAndSamplerKeys(player, ui);

    const VideoWindowRow row = ResolveVideoRow(player, ui.videoWindowPlaylist);
    SetVideoWindowTitle(window, row, ui, slot == 1 ? " (kontrola)" : "");
    const double t = row.owner ? row.owner->position() : s.lastPts;
    const std::string streamPath = stream ? stream->path() : std::string();
    const std::string filmKey = FilmSettingsKey(streamPath);
    const ImVec2 areaMin = ImGui::GetCursorScreenPos();
    const ImVec2 area = ImGui::GetContentRegionAvail();
    ImDrawList* list = ImGui::GetWindowDrawList();

    if (!s.slideshow.path.empty()) {
        DrawStillPictures(s.slideshow, s.stillCurrent[slot], s.stillCurrentSerial[slot], s.stillPrevious[slot],
                          s.stillPreviousSerial[slot]);
    } else {
        // Both slots share one subtitle state, so it is ticked by the main window, and by the
        // control copy only while the main window is closed.
        if (slot == 0 || !ui.videoWindowOpen)
            s.subtitles.tick(streamPath, SubtitleLanguages(ui.subtitleLangs, ui.preferredAudioLangs), ui.subtitlesOn,
                             VideoRowSubtitleSel(row), t, stream && stream->readerRunning() ? stream : nullptr);
        list->AddRectFilled(areaMin, ImVec2(areaMin.x + area.x, areaMin.y + area.y), IM_COL32(0, 0, 0, 255));
        VideoTextureContext& current = s.current[slot];
        if (s.uploaded[slot] != 0 && current.hasView() && current.width() > 0 && area.x > 4 && area.y > 4) {
            const video::PictureSettings settings = LookupPictureSettings(ui, filmKey);
            const PictureRect r = FitPictureRect(areaMin, area, current.aspect(), static_cast<int>(current.width()),
                                                 static_cast<int>(current.height()), settings);
            if (r.overflow) list->PushClipRect(areaMin, ImVec2(areaMin.x + area.x, areaMin.y + area.y), true);
            float b = 1;
            // At 25 frames per second d is 0.04; with the clock 0.01 s past the frame's time, b is
            // 0.25. Frame durations outside 0.005 to 0.2 s are not blended and b stays 1.
            const double d = stream ? stream->frameDuration() : 0.0;
            if (ui.videoFrameBlend && s.previousValid[slot] && d >= 0.005 && d <= 0.2)
                b = static_cast<float>(std::clamp((s.clockAtTake - s.lastPts) / d, 0.0, 1.0));
            const float f = PictureFadeAt(row.owner, t);
            float u = 1;
            const ImVec2 p0(r.left, r.top), p1(r.right, r.bottom);
            if (row.owner) {
                // At progress 0.25 the outgoing film is drawn with 0.75 and the new one with 0.25,
                // both times the fade f. Without a crossfade u stays 1.
                const float x = VideoCrossfadeProgress(*row.owner);
                if (x >= 0) {
                    u = x;
                    if (s.outgoingValid[slot] && s.outgoing[slot].hasView())
                        s.outgoing[slot].draw(list, p0, p1, f * (1 - u));
                }
            }
            // The previous frame goes underneath without the factor b and the current one over it
            // with b. At b = 0.25 a plain picture thus shows a quarter of the new frame over three
            // quarters of the old, without darkening in between.
            if (b < 0.999f && s.previousValid[slot] && s.previous[slot].hasView())
                s.previous[slot].draw(list, p0, p1, f * u);
            current.draw(list, p0, p1, f * b * u);
            if (r.overflow) list->PopClipRect();
            // Looked up by the time of the shown frame, so text and picture stay together. An
            // offset of 2 s at frame time 100 s takes the text of 98 s, which delays it.
            const std::string& text = s.subtitles.track().textAt(s.lastPts - ui.subtitleOffsetSec);
            DrawSubtitleOverlay(list, r.left, r.top, r.right - r.left, r.bottom - r.top, text, ui.subtitleStyle);
        } else if (!s.hideStatus && stream) {
            char buffer[256];
            if (const char* text = VideoStatusText(*stream, false, buffer, sizeof buffer))
                DrawVideoStatusText(areaMin, area, text, stream->openStatus() == video::VideoOpenStatus::Opening);
        }
        // Shown over the picture too, as the last frame stays on screen while data is missing.
        if (row.owner && row.owner->engine.deckLoaded() && stream && stream->waitingForData()) {
            const char* text = Translate("Čekám na data ze serveru…");
            const ImVec2 ts = ImGui::CalcTextSize(text);
            const float rr = 0.55f * ts.y;
            // Spinner, gap of 10 and text are centred as one block; x is where the text begins. In
            // an area 800 wide starting at 0, with text 200 × 20, rr is 11, the block is 232 wide
            // from 284, and x is 316. The box then runs from 274 to 526, 10 beyond the block on
            // both sides.
            const float x = 2 * rr + ((area.x - (2 * rr + 10 + ts.x)) * 0.5f + areaMin.x) + 10;
            const float y = areaMin.y + area.y - ts.y - 12;
            const ImU32 colour = IM_COL32(235, 210, 120, 255);
            list->AddRectFilled(ImVec2(x - 2 * rr - 20, y - 6), ImVec2(x + ts.x + 10, y + ts.y + 6),
                                IM_COL32(0, 0, 0, 160), 4.0f);
            DrawSpinner(list, ImVec2(x - 10 - rr, y + 0.5f * ts.y), rr, colour, 2.5f);
            list->AddText(ImVec2(x, y), colour, text);
        }
    }

    if ((ImGui::IsWindowHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ||
        (window.fullWindow && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)))
        window.fullWindowToggleRequested = true;

    // The picture is already drawn at this point, so a zoom change is stored for the film and
    // shows in the next frame. The overlay with its value stays for 1.5 s.
    video::PictureSettings settings = LookupPictureSettings(ui, filmKey);
    if (HandleZoomKeys(settings)) {
        if (!filmKey.empty()) StorePictureSettings(ui, filmKey, settings);
        s.zoomOverlayUntil = ZoomOverlayClock() + 1.5;
    }
    DrawZoomOverlay(settings, s.zoomOverlayUntil);

    if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("videoCtx");
    if (ImGui::BeginPopup("videoCtx")) {
        if (ImGui::MenuItem(Translate("Celá obrazovka (bez okrajů)"), Translate("dvojklik / Esc"), window.fullWindow))
            window.fullWindowToggleRequested = true;
        if (ImGui::MenuItem(Translate("Vždy navrchu"), nullptr, ui.windowGeom.videoAlwaysOnTop))
            ui.windowGeom.videoAlwaysOnTop = !ui.windowGeom.videoAlwaysOnTop;
        if (ImGui::MenuItem(Translate("plynulý pohyb (prolínat snímky)"), nullptr, ui.videoFrameBlend))
            ui.videoFrameBlend = !ui.videoFrameBlend;
        if (row.owner && row.owner->good(row.owner->current)) {
            const PlaylistTrack& t = row.owner->tracks[static_cast<size_t>(row.owner->current)];
            if (t.stream && t.streamSource == "EMBY") {
                ImGui::Separator();
                static const EmbyStreamMenuTips tips{
                    "Server má tenhle film v několika souborech (jiný rip,\njiné rozlišení, jiné stopy). Přepnutí "
                    "znamená, že se tok\notevře znovu na TÉŽE pozici — je to jiný soubor, ne jen\njiná kvalita, "
                    "takže se může lišit i nabídka jazyků.",
                    "Který jazyk filmu ze serveru přehrávat. Přepnutí znamená,\nže se tok otevře znovu na TÉŽE pozici "
                    "(server jinou stopu\ndoprostřed běžícího přenosu podstrčit neumí), takže je\nkrátce ticho. "
                    "Titulky se přepínají zvlášť a ZA BĚHU."};
                DrawEmbyStreamMenus(*row.owner, player.indexOfPlaylist(row.owner), row.owner->current, ui, tips);
                net::EmbyStreamCacheEntry known;
                // Width 0 stands for streams not found in the cache and makes the quality menu
                // offer every step.
                const int width =
                    net::FindCachedEmbyStreams(t.path, known)
                        ? QualitySourceWidth(known.versions, net::QueryParamValue(t.path, "MediaSourceId"))
                        : 0;
                DrawQualityMenu(ui, width);
            }
        }
        // Still pictures have no subtitles to choose, so the menu is left out during a slideshow.
        if (s.slideshow.path.empty()) DrawSubtitleMenu(s.subtitles, row);
        if (slot == 0 && ImGui::MenuItem(Translate("Kontrolní okno s týmž obrazem"), nullptr, ui.videoControlOpen))
            ui.videoControlOpenRequested = true;
        ImGui::Separator();
        DrawPictureFitMenu(ui, filmKey);
        ImGui::Separator();
        if (ImGui::MenuItem(Translate("Zavřít obraz"))) {
            // Closes the window of this slot alone; the other one stays as it is.
            if (slot == 0)
                ui.videoWindowOpen = false;
            else
                ui.videoControlOpen = false;
        }
        ImGui::EndPopup();
    }
    ImGui::End();
}

} // namespace ui
