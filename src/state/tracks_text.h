#pragma once

#include "audio/engine/playlist_track.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TrackList;

// The tracks of the state document's playlists, kept between saves so that neither side of a save costs the time of
// the whole library: the interface thread copies only the tracks that changed since its last save (TrackCopies), and
// the thread that writes the document turns into text only the parts it has not written before (TracksText). A
// library of a hundred thousand tracks would otherwise cost a fifth of a second of text at every autosave.

// Consecutive tracks of a playlist as a save took them. A part never changes once made: saves share the parts whose
// tracks did not change, on any thread.
struct TrackPart {
    std::vector<PlaylistTrack> tracks;
};
using TrackParts = std::vector<std::shared_ptr<const TrackPart>>;

// Taking playlists' tracks for a save. Threads: the thread that owns the playlists (the interface thread).
class TrackCopies {
public:
    // Tracks in one part: a changed track costs the copy of its part.
    static constexpr size_t kTracksPerPart = 256;

    // The list's tracks in parts of kTracksPerPart (the last one shorter); a part without a track changed since the
    // last take of the same list is the one that take gave.
    TrackParts take(const TrackList& tracks);
    // Forgets the lists that no take() named since the last call: a deleted playlist's copies go with it.
    void dropUnused();
    // Tracks copied so far.
    uint64_t tracksCopied() const { return copied_; }

private:
    struct Entry {
        uint64_t identity = 0, revision = 0;
        bool used = false;
        TrackParts parts;
    };
    std::shared_ptr<const TrackPart> copyPart(const TrackList& tracks, size_t part);
    std::vector<Entry> entries_;
    std::vector<int32_t> changed_;
    uint64_t copied_ = 0;
};

// The text of "tracks" arrays. Threads: any, one at a time.
class TracksText {
public:
    // Appends to out the array of the tracks' JSON objects exactly as a JSON dump with an indent of two writes it
    // where the array's key is indented by `indent` spaces (forState: as the state document stores tracks).
    void append(const TrackParts& parts, bool forState, int indent, std::string& out);
    // Forgets the parts that no append() named since the last call.
    void dropUnused();
    // Tracks turned into text so far.
    uint64_t tracksWritten() const { return written_; }

private:
    struct Entry {
        std::shared_ptr<const TrackPart> part; // holds the part, so that its address is not taken by another
        bool forState = false;
        int indent = 0;
        bool used = false;
        std::string text; // the part's objects, indented, separated by ",\n", without a separator at either end
    };
    void write(const TrackPart& part, bool forState, int indent, std::string& text);
    std::unordered_map<const TrackPart*, Entry> entries_;
    uint64_t written_ = 0;
};
