/*
 * Keeps copies of track lists and their JSON text in parts of kTracksPerPart tracks, so that a
 * repeated save redoes only the parts that changed. TrackCopies::take hands out shared parts, and
 * an unchanged part keeps its pointer from one take to the next. TracksText::append recognises a
 * part by that pointer and uses its text again. In both classes dropUnused ends a round: entries
 * not used since the previous call go, the others start unmarked.
 */
#include "state/tracks_text.h"

#include "audio/engine/track_list.h"
#include "platform/json_text.h"
#include "state/playlist_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>

// Builds a new part instead of changing the old one, which an earlier save may still hold and read
// on another thread.
std::shared_ptr<const TrackPart> TrackCopies::copyPart(const TrackList& tracks, size_t part) {
    auto copy = std::make_shared<TrackPart>();
    const size_t first = part * kTracksPerPart;
    const size_t end = std::min(tracks.size(), first + kTracksPerPart);
    copy->tracks.assign(tracks.items().begin() + static_cast<std::ptrdiff_t>(first),
                        tracks.items().begin() + static_cast<std::ptrdiff_t>(end));
    copied_ += end - first;
    return copy;
}

TrackParts TrackCopies::take(const TrackList& tracks) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.identity == tracks.identity(); });
    if (it == entries_.end()) {
        entries_.push_back(Entry{tracks.identity(), 0, false, {}});
        it = entries_.end() - 1;
    }
    Entry& entry = *it;
    entry.used = true;
    // Rounds up: were a part 100 tracks, 250 tracks would give (250 + 99) / 100 = 3 parts.
    const size_t partCount = (tracks.size() + kTracksPerPart - 1) / kTracksPerPart;
    changed_.clear();
    // Revision 0 marks a new entry. That, another part count or a list that cannot name its
    // changed rows leads to copying everything.
    const bool known =
        entry.revision != 0 && entry.parts.size() == partCount && tracks.changedRowsSince(entry.revision, changed_);
    if (!known) {
        entry.parts.clear();
        for (size_t p = 0; p < partCount; ++p)
            entry.parts.push_back(copyPart(tracks, p));
    } else {
        std::vector<size_t> parts;
        for (int32_t row : changed_)
            if (row >= 0 && static_cast<size_t>(row) < tracks.size())
                parts.push_back(static_cast<size_t>(row) / kTracksPerPart);
        // Several changed rows can fall in one part; it is copied once.
        std::sort(parts.begin(), parts.end());
        parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
        for (size_t p : parts)
            entry.parts[p] = copyPart(tracks, p);
    }
    entry.revision = tracks.revision();
    return entry.parts;
}

void TrackCopies::dropUnused() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.used; }),
                   entries_.end());
    for (Entry& e : entries_)
        e.used = false;
}

void TracksText::write(const TrackPart& part, bool forState, int indent, std::string& text) {
    // The array's items stand two spaces in from its key, and their lines keep their own indentation below that.
    const std::string margin(static_cast<size_t>(indent + 2), ' ');
    text.clear();
    for (size_t i = 0; i < part.tracks.size(); ++i) {
        if (i) text += ",\n";
        const std::string object = platform::JsonDump(WriteTrack(part.tracks[i], forState), 2);
        text += margin;
        for (char c : object) {
            text += c;
            if (c == '\n') text += margin;
        }
    }
    written_ += part.tracks.size();
}

void TracksText::append(const TrackParts& parts, bool forState, int indent, std::string& out) {
    if (parts.empty()) {
        out += "[]";
        return;
    }
    std::vector<const std::string*> texts;
    size_t size = 2 + static_cast<size_t>(indent) + 2;
    for (const std::shared_ptr<const TrackPart>& part : parts) {
        Entry& entry = entries_[part.get()];
        // A new entry holds no part and is always written. The entry shares ownership of its part,
        // so the address used as key cannot pass to another part meanwhile.
        if (entry.part != part || entry.forState != forState || entry.indent != indent) {
            entry.part = part;
            entry.forState = forState;
            entry.indent = indent;
            write(*part, forState, indent, entry.text);
        }
        entry.used = true;
        texts.push_back(&entry.text);
        // Two more for the ",\n" between parts, which append adds because a part's text has none
        // at its ends.
        size += entry.text.size() + 2;
    }
    out.reserve(out.size() + size);
    out += "[\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ",\n";
        out += *texts[i];
    }
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += ']';
}

void TracksText::dropUnused() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second.used) {
            // erase returns the next entry, so only the other branch steps forward.
            it = entries_.erase(it);
        } else {
            it->second.used = false;
            ++it;
        }
    }
}
