#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TrackList;

// The text of playlists' "tracks" arrays as the state document writes them, kept between saves: a save turns into
// text only the tracks that changed since the last one. A library of a hundred thousand tracks otherwise costs the
// interface a fifth of a second at every autosave; unchanged, it costs a copy.
//
// UI thread (the thread that owns the playlists), like the document it helps build.
class TracksText {
public:
    // Appends to out the array of tracks' JSON objects exactly as a JSON dump with an indent of two writes it
    // where the array's key is indented by `indent` spaces.
    void append(const TrackList& tracks, bool forState, int indent, std::string& out);
    // Forgets the lists that no append() named since the last call: a deleted playlist's text goes with it.
    void dropUnused();
    // Tracks turned into text so far.
    uint64_t tracksWritten() const { return written_; }

private:
    struct Entry {
        uint64_t identity = 0, revision = 0;
        bool forState = false;
        int indent = 0;
        bool used = false;
        std::vector<std::string> rows; // each track's object, indented, without separators
    };
    void write(const TrackList& tracks, size_t i, Entry& entry);
    std::vector<Entry> entries_;
    std::vector<int32_t> changed_;
    uint64_t written_ = 0;
};
