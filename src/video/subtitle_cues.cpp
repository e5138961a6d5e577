/*
 * Repairs cue lists and answers which text covers a given time. FixCueEndTimes looks at the
 * following cue, so it expects a list in start order; DedupeSubtitleCues keeps the order it is
 * given. SubtitleTrack::setCues filters and sorts the cues and builds the running maximum of ends,
 * which textAt uses to move its remembered cursor instead of searching the whole list.
 */
#include "video/subtitle_cues.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace video {

// With fill 6 and fallback 3, a cue at 10 without a usable end gets 12 if the next starts at 12,
// 16 if the next starts at 20, and 13 if the next also starts at 10 or there is none.
void FixCueEndTimes(std::vector<SubtitleCue>& cues, double fill, double fallback) {
    for (size_t i = 0; i < cues.size(); ++i) {
        SubtitleCue& c = cues[i];
        if (c.end > c.start) continue;
        if (i + 1 < cues.size()) {
            c.end = std::min(cues[i + 1].start, c.start + fill);
            if (!(c.end > c.start)) c.end = c.start + fallback;
        } else {
            c.end = c.start + fallback;
        }
    }
}

size_t DedupeSubtitleCues(std::vector<SubtitleCue>& cues) {
    if (cues.size() < 2) return 0;
    std::unordered_set<std::string> seen;
    seen.reserve(cues.size() * 2);
    std::vector<SubtitleCue> kept;
    kept.reserve(cues.size());
    for (SubtitleCue& c : cues) {
        char start[64];
        std::snprintf(start, sizeof start, "%.3f", c.start);
        // Starts of 1.0001 and 1.0004 both print as 1.000, so with equal text the second is
        // dropped and the first one stays.
        if (seen.insert(std::string(start) + "|" + c.text).second) kept.push_back(std::move(c));
    }
    const size_t removed = cues.size() - kept.size();
    cues = std::move(kept);
    return removed;
}

void SubtitleTrack::setCues(std::vector<SubtitleCue> cues) {
    cues_ = std::move(cues);
    cues_.erase(std::remove_if(cues_.begin(), cues_.end(),
                               [](const SubtitleCue& c) { return !(c.end > c.start) || c.text.empty(); }),
                cues_.end());
    std::stable_sort(cues_.begin(), cues_.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
    // Ends of 5, 20 and 8 become 5, 20 and 20. The values never fall, which lets textAt stop at
    // the first one above t.
    endsSoFar_.resize(cues_.size());
    for (size_t i = 0; i < cues_.size(); ++i)
        endsSoFar_[i] = i ? std::max(endsSoFar_[i - 1], cues_[i].end) : cues_[i].end;
    cursor_ = 0;
    text_.clear();
}

void SubtitleTrack::clear() {
    cues_.clear();
    endsSoFar_.clear();
    cursor_ = 0;
    text_.clear();
}

const std::string& SubtitleTrack::textAt(double t) {
    static const std::string kEmpty;
    if (cues_.empty()) return kEmpty;
    // The cursor settles on the first cue before which nothing is still
    // showing. Judging by the largest end so far (not by the one cue before)
    // keeps a long cue on screen after a jump back past shorter ones.
    size_t i = std::min(cursor_, cues_.size() - 1);
    while (i + 1 < cues_.size() && t >= endsSoFar_[i])
        ++i;
    while (i > 0 && t < endsSoFar_[i - 1])
        --i;
    cursor_ = i;
    text_.clear();
    // Starts are sorted, so the scan ends at the first cue beginning after t; cues in between that
    // have already ended are skipped.
    for (size_t k = i; k < cues_.size() && cues_[k].start <= t; ++k) {
        if (t < cues_[k].end) {
            if (!text_.empty()) text_ += '\n';
            text_ += cues_[k].text;
        }
    }
    return text_;
}

} // namespace video
