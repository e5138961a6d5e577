#include "state/tracks_text.h"

#include "audio/engine/track_list.h"
#include "platform/json_text.h"
#include "state/playlist_record.h"

#include <algorithm>

void TracksText::write(const TrackList& tracks, size_t i, Entry& entry) {
    const std::string object = platform::JsonDump(WriteTrack(tracks[i], entry.forState), 2);
    // The array's items stand two spaces in from its key, and their lines keep their own indentation below that.
    const std::string margin(static_cast<size_t>(entry.indent + 2), ' ');
    std::string& row = entry.rows[i];
    row.clear();
    row.reserve(object.size() + margin.size() * 4);
    row += margin;
    for (char c : object) {
        row += c;
        if (c == '\n') row += margin;
    }
    ++written_;
}

void TracksText::append(const TrackList& tracks, bool forState, int indent, std::string& out) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.identity == tracks.identity() && e.forState == forState && e.indent == indent;
    });
    if (it == entries_.end()) {
        entries_.push_back(Entry{tracks.identity(), 0, forState, indent, false, {}});
        it = entries_.end() - 1;
    }
    Entry& entry = *it;
    entry.used = true;
    changed_.clear();
    const bool known =
        entry.revision != 0 && entry.rows.size() == tracks.size() && tracks.changedRowsSince(entry.revision, changed_);
    if (!known) {
        entry.rows.assign(tracks.size(), std::string());
        for (size_t i = 0; i < tracks.size(); ++i)
            write(tracks, i, entry);
    } else {
        std::sort(changed_.begin(), changed_.end());
        changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
        for (int32_t r : changed_)
            if (r >= 0 && static_cast<size_t>(r) < tracks.size()) write(tracks, static_cast<size_t>(r), entry);
    }
    entry.revision = tracks.revision();

    if (entry.rows.empty()) {
        out += "[]";
        return;
    }
    size_t size = 2 + static_cast<size_t>(indent) + 2;
    for (const std::string& row : entry.rows)
        size += row.size() + 2;
    out.reserve(out.size() + size);
    out += "[\n";
    for (size_t i = 0; i < entry.rows.size(); ++i) {
        if (i) out += ",\n";
        out += entry.rows[i];
    }
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += ']';
}

void TracksText::dropUnused() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.used; }),
                   entries_.end());
    for (Entry& e : entries_)
        e.used = false;
}
