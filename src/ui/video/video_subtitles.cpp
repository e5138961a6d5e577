/*
 * Finds the subtitles of the film being played, picks one source and keeps a track of timed cues
 * filled from it. Cues come in one of two ways: from the running video engine as it reads the
 * film, or from a background queue that reads the source by itself. The engine is tried first for
 * a track inside the container, and the queue takes over when the engine does not deliver.
 * Everything is driven by the regular tick, which collects answers, repeats failed loads and
 * starts a new load when playback leaves the covered part. Request numbers keep late answers from
 * being taken for current ones.
 */
#include "ui/video/video_subtitles.h"

#include "platform/log.h"
#include "ui/lang/translate.h"
#include "video/subtitle_sources.h"
#include "video/subtitle_text.h"
#include "video/video_stream.h"

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {

const char* KindText(const video::SubtitleSource& s) {
    if (!s.url.empty()) return "ze serveru";
    return s.inContainer ? "v kontejneru" : "soubor";
}

double SecondsSince(VideoSubtitles::Clock::time_point t) {
    return std::chrono::duration<double>(VideoSubtitles::Clock::now() - t).count();
}

} // namespace

// The first non-empty setting wins: subtitle languages, then audio languages, then a list that
// follows the interface language.
std::string SubtitleLanguages(const std::string& subtitleLangs, const std::string& preferredAudioLangs) {
    if (!subtitleLangs.empty()) return subtitleLangs;
    if (!preferredAudioLangs.empty()) return preferredAudioLangs;
    return CurrentLanguage() == 1 ? "eng,en" : "cze,ces,cs,cz";
}

VideoSubtitles::~VideoSubtitles() {
    shutdown();
}

void VideoSubtitles::shutdown() {
    if (!queue_) return;
    queue_->stop();
    // A worker that did not end may still use its queue: it stays allocated for the rest of the run.
    if (queue_->abandoned()) (void)queue_.release();
    // After a release the pointer is already null and this does nothing; otherwise the stopped
    // queue is destroyed here.
    queue_.reset();
    forgetAll(false);
}

void VideoSubtitles::ensureQueue() {
    // An abandoned queue is given up without being destroyed, since its worker may still use it,
    // and a new one takes its place.
    if (queue_ && queue_->abandoned()) (void)queue_.release();
    if (!queue_) {
        queue_ = std::make_unique<video::SubtitleLoadQueue>();
        queue_->containerDelayMs = timing.containerDelayMs;
    }
}

// With keepPending the two pending flags survive, which is used when there is no media path for
// the moment. The next film sets both afresh.
void VideoSubtitles::forgetAll(bool keepPending) {
    track_.clear();
    chosen_ = -1;
    sources_.clear();
    mediaPath_.clear();
    if (!keepPending) sourcesPending_ = loading_ = false;
    retryScheduled_ = false;
    retryCount_ = 0;
    fromVideo_ = awaitingVideo_ = false;
    videoTrack_ = -1;
    videoCues_.clear();
}

// A fixed choice of "off" gives -1. Otherwise a source matching the stored key wins, and the
// languages decide only when none matches.
int VideoSubtitles::choose(const std::string& languages) const {
    if (selection_ == "off") return -1;
    const int byKey = video::FindSubtitleSourceByKey(sources_, selection_);
    return byKey >= 0 ? byKey : video::ChooseSubtitleSource(sources_, languages);
}

// The order matters: poll() may choose a source or, when subtitles are off, clear everything, and
// pollVideoCues() then works on that result. Retries and reloads come last, so they see the state
// after all the answers of this tick.
void VideoSubtitles::tick(const std::string& mediaPath, const std::string& languages, bool on,
                          const std::string& selection, double time, video::VideoStream* engine) {
    languages_ = languages;
    poll(mediaPath, languages, on, selection, time, engine);
    pollVideoCues(time, engine);
    if (!on || mediaPath.empty()) return;
    if (retryScheduled_ && Clock::now() >= retryAt_) {
        retryScheduled_ = false;
        startLoad(time);
    }
    if (chosen_ >= 0 && !fromVideo_ && !awaitingVideo_ && !done_) {
        bool reload = false;
        // A source loaded as a whole is loaded again only if it is neither done, running nor
        // waiting for a retry. For the others the position decides: with a load from 580 s covered
        // to 700 s and nothing covered from the start, a jump to 300 s or to 890 s reloads, while
        // 800 s is still within the 180 s allowed for the reader to catch up.
        if (loadsWhole_)
            reload = !loading_ && !retryScheduled_;
        else
            reload =
                time > coveredFromStart_ + 2 && (time < loadFrom_ - 2 || time > std::max(coveredEnd_, loadFrom_) + 180);
        // At least 15 s lie between the start of one load and such a reload, so repeated seeking
        // does not restart the reader on each tick.
        if (reload && SecondsSince(loadStart_) >= 15) {
            platform::Log("titulky: obraz je na %.0f s, ale nacteno je jen %s - nacitam znovu", time,
                          coverageText().c_str());
            startLoad(time);
        }
    }
    logStatus(time);
}

void VideoSubtitles::poll(const std::string& mediaPath, const std::string& languages, bool on,
                          const std::string& selection, double time, video::VideoStream* engine) {
    if (!on) {
        if (!mediaPath_.empty() || chosen_ >= 0) forgetAll(false);
        return;
    }
    if (mediaPath.empty()) {
        if (!mediaPath_.empty()) forgetAll(true);
        return;
    }
    // A changed choice for the same film needs no new search. While the search is still running
    // this is passed over, and the choice is applied when the list arrives.
    if (mediaPath == mediaPath_ && !sourcesPending_ && selection != selection_) {
        selection_ = selection;
        const int result = choose(languages);
        if (result != chosen_) selectSource(result, time, engine);
        return;
    }
    // The old film's cues are cleared before the new search starts, so they cannot show over the
    // new picture.
    if (mediaPath != mediaPath_) {
        mediaPath_ = mediaPath;
        selection_ = selection;
        sources_.clear();
        chosen_ = -1;
        track_.clear();
        loading_ = false;
        retryScheduled_ = false;
        retryCount_ = 0;
        fromVideo_ = awaitingVideo_ = false;
        videoTrack_ = -1;
        videoCues_.clear();
        ensureQueue();
        sourcesRequestId_ = queue_->requestSources(mediaPath);
        sourcesPending_ = true;
        return;
    }
    if (!queue_) return;
    std::vector<video::SubtitleSource> list;
    uint64_t id = 0;
    // An answer with another number belongs to an earlier film and is dropped; the flag stays set,
    // so the right one is still awaited.
    if (sourcesPending_ && queue_->takeSources(list, id) && id == sourcesRequestId_) {
        sourcesPending_ = false;
        sources_ = std::move(list);
        selection_ = selection;
        const int result = choose(languages);
        platform::Log("titulky: nalezeno %d zdroju, vybran %d (jazyk \"%s\", volba \"%s\")",
                      static_cast<int>(sources_.size()), result, languages.c_str(), selection.c_str());
        for (size_t i = 0; i < sources_.size(); ++i) {
            const video::SubtitleSource& s = sources_[i];
            platform::Log("  titulky[%d]: %s | jazyk=\"%s\" | %s | %s%s", static_cast<int>(i), s.name.c_str(),
                          s.language.c_str(), KindText(s), s.codec.c_str(), s.supported ? "" : " (NEUMIME)");
        }
        if (result >= 0) selectSource(result, time, engine);
    }
    std::vector<video::SubtitleCue> cues;
    bool final = false, retry = false;
    double coveredEnd = 0, coveredFromStart = 0;
    if (loading_ && queue_->takeCues(cues, id, final, coveredEnd, coveredFromStart, retry) && id == loadRequestId_) {
        coveredEnd_ = coveredEnd;
        coveredFromStart_ = coveredFromStart;
        const int n = static_cast<int>(cues.size());
        // A cue whose end is missing or not after its start gets an end, and a cue repeated with the same start and
        // text shows once.
        video::FixCueEndTimes(cues, 6, 3);
        video::DedupeSubtitleCues(cues);
        track_.setCues(std::move(cues));
        // A final answer ends the load if it brought cues, or if it brought none and no retry was
        // asked for. Only an empty final answer that asks for a retry goes on to the branch below.
        if (final && (n > 0 || !retry)) {
            loading_ = false;
            done_ = true;
            retryScheduled_ = false;
            platform::Log("titulky: nacteno %d polozek (pouzitelnych %d)", n, static_cast<int>(track_.size()));
        } else if (final) {
            loading_ = false;
            if (retryCount_ >= 10) {
                done_ = true;
                platform::Log("titulky: server je nevydal ani na %d. pokus - vzdavam to (zkus jinou stopu, nebo "
                              "film pust znovu)",
                              10);
            } else {
                // The count is raised afterwards, so the first retry uses entry 0, the fifth entry
                // 4, and later ones repeat entry 4. A delay of 2 would give 2000 ms.
                const double delay = timing.retryDelays[std::min(retryCount_, 4)];
                retryAt_ = Clock::now() + std::chrono::milliseconds(static_cast<long long>(delay * 1000));
                retryScheduled_ = true;
                ++retryCount_;
                platform::Log("titulky: server je zatim nevydal (pokus %d z %d) - zkusim znovu za %lld ms", retryCount_,
                              10, static_cast<long long>(delay * 1000));
            }
        } else if (!batchLogged_) {
            batchLogged_ = true;
            platform::Log("titulky: prvni davka %d polozek (nacita se dal)", n);
        }
    }
}

// An index outside the list means no subtitles and clears the track. An unsupported source changes
// nothing, so the source chosen before goes on.
void VideoSubtitles::selectSource(int index, double time, video::VideoStream* engine) {
    if (index < 0 || index >= static_cast<int>(sources_.size())) {
        chosen_ = -1;
        track_.clear();
        retryScheduled_ = false;
        retryCount_ = 0;
        loading_ = false;
        return;
    }
    const video::SubtitleSource& source = sources_[static_cast<size_t>(index)];
    if (!source.supported) return;
    // Choosing the same source again is ignored while it is loading, awaited or already has cues;
    // without cues it starts over.
    if (index == chosen_ && (loading_ || fromVideo_ || awaitingVideo_ || track_.size() > 0)) return;
    chosen_ = index;
    track_.clear();
    batchLogged_ = false;
    fromVideo_ = awaitingVideo_ = false;
    videoTrack_ = -1;
    videoCues_.clear();
    retryScheduled_ = false;
    retryCount_ = 0;
    firstMergeLogged_ = false;
    // Taking the cues from the engine saves a second pass through the film. The request may not be
    // honoured, so awaitingVideo_ holds back the queue until pollVideoCues() sees an answer or
    // runs out of patience.
    if (source.inContainer && source.trackId > 0 && engine) {
        engine->requestSubtitleTrack(source.trackId);
        videoTrack_ = source.trackId;
        videoCuesAreAss_ = source.codec == "S_TEXT/ASS" || source.codec == "S_TEXT/SSA";
        awaitingVideo_ = true;
        videoRequestTime_ = lastMerge_ = Clock::now();
        loading_ = batchLogged_ = done_ = loadsWhole_ = false;
        platform::Log("titulky: zkousim odber pri cteni obrazu - zdroj %d (%s, stopa %d)", index, source.name.c_str(),
                      source.trackId);
        return;
    }
    startLoad(time);
}

void VideoSubtitles::startLoad(double time) {
    if (chosen_ < 0 || chosen_ >= static_cast<int>(sources_.size())) return;
    const video::SubtitleSource& source = sources_[static_cast<size_t>(chosen_)];
    loadsWhole_ = video::SubtitleLoadsWhole(source);
    // Cues of a source read in parts are cleared, as the new load may start elsewhere in the film.
    // A whole load keeps what is shown until its result comes.
    if (!loadsWhole_) track_.clear();
    batchLogged_ = false;
    ensureQueue();
    // Starts 20 s early so that a line already on screen is caught: at 600 s reading begins at 580
    // s. Up to 120 s it begins at 0.
    loadFrom_ = !loadsWhole_ && time > 120 ? time - 20 : 0;
    loadRequestId_ = queue_->requestLoad(source, loadFrom_);
    loading_ = true;
    coveredFromStart_ = coveredEnd_ = 0;
    done_ = false;
    loadStart_ = Clock::now();
    retryScheduled_ = false;
    platform::Log("titulky: zacinam nacitat zdroj %d (%s, %s), od %.0f s (obraz je na %.0f s)", chosen_,
                  source.name.c_str(), KindText(source), loadFrom_, time);
}

void VideoSubtitles::pollVideoCues(double time, video::VideoStream* engine) {
    if (!fromVideo_ && !awaitingVideo_) return;
    // The engine went away, for instance after playback ended, so the chosen source is loaded
    // through the queue from the current position.
    if (!engine) {
        platform::Log("titulky: obraz uz nebezi, prechazim na pruchod filmem");
        fromVideo_ = awaitingVideo_ = false;
        startLoad(time);
        return;
    }
    if (awaitingVideo_) {
        if (!engine->subtitleTrackActive()) {
            // The waiting time counts only once the engine has finished opening; until then a
            // missing track says nothing about whether it can deliver.
            if (engine->isOpening() || SecondsSince(videoRequestTime_) < timing.videoConfirmSeconds) return;
            awaitingVideo_ = false;
            platform::Log("titulky: odber pri cteni obrazu tenhle soubor neumi, nacitam pruchodem filmu");
            startLoad(time);
            return;
        }
        fromVideo_ = true;
        awaitingVideo_ = false;
        platform::Log("titulky: berou se PRI CTENI OBRAZU (zadny pruchod filmem, zadne cteni navic)");
    }
    std::vector<video::SubtitleCue> taken;
    engine->takeSubtitleCues(taken);
    for (video::SubtitleCue& cue : taken) {
        cue.text = videoCuesAreAss_ ? video::AssEventText(cue.text) : video::CleanHtmlSubtitleText(cue.text);
        if (!cue.text.empty()) videoCues_.push_back(std::move(cue));
    }
    // Merging at most twice a second spares the sorting out of all the cues on each tick. The test
    // looks at the whole collection, so cues that arrive in between get in at a later tick. End
    // times are filled in on a copy, which leaves the collected cues as they came.
    if (!videoCues_.empty() && SecondsSince(lastMerge_) >= 0.5) {
        lastMerge_ = Clock::now();
        video::DedupeSubtitleCues(videoCues_);
        std::vector<video::SubtitleCue> copy = videoCues_;
        video::FixCueEndTimes(copy, 6, 3);
        const int count = static_cast<int>(copy.size());
        track_.setCues(std::move(copy));
        if (!firstMergeLogged_) {
            firstMergeLogged_ = true;
            platform::Log("titulky: prvni davka z obrazu - %d polozek, na ose %d (obraz je na %.0f s)", count,
                          static_cast<int>(track_.size()), time);
        }
    }
}

std::string VideoSubtitles::coverageText() const {
    if (loadsWhole_) return done_ ? "cely film (nacita se naraz)" : "zatim nic (nacita se naraz)";
    char text[96];
    std::snprintf(text, sizeof text, "%.0f-%.0f s (od zacatku do %.0f s)", loadFrom_, std::max(coveredEnd_, loadFrom_),
                  coveredFromStart_);
    return text;
}

// Writes at most one line in 10 s, and none once a load is done. Cues from the engine do not set
// done_, so their status goes on being logged.
void VideoSubtitles::logStatus(double time) {
    if (chosen_ < 0 || done_) return;
    if (statusLogged_ && SecondsSince(lastStatusLog_) < 10) return;
    statusLogged_ = true;
    lastStatusLog_ = Clock::now();
    std::string state;
    char buffer[96];
    if (retryScheduled_) {
        // The time may already have passed, so the wait is held at 0 rather than logged as
        // negative.
        const long long wait =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(retryAt_ - Clock::now()).count());
        std::snprintf(buffer, sizeof buffer, "ceka na server (pokus %d, za %lld s)", retryCount_, wait);
        state = buffer;
    } else if (fromVideo_) {
        state = "z obrazu";
    } else if (awaitingVideo_) {
        state = "ceka na odpoved obrazu";
    } else if (loading_) {
        state = loadsWhole_ ? "jednim nactenim" : "pruchodem filmu";
    } else {
        state = "STOJI";
    }
    const bool showing = !track_.textAt(time).empty();
    platform::Log("titulky: osa %d polozek, pokryto %s, obraz na %.0f s, zobrazuje se %s, nacitani %s",
                  static_cast<int>(track_.size()), coverageText().c_str(), time, showing ? "titulek" : "nic",
                  state.c_str());
}

} // namespace ui
