/*
 * Changes the playlist's items and keeps the indices that point at them in step: the current item,
 * the cursor, the selection with its anchor, and the pending items. Edits that shift positions
 * renumber or clear these in the same call, while additions at the end leave the existing indices
 * valid. Inserting, renaming and refreshing request metadata or waveforms by path. Results for
 * files are matched by path as well, in applyMetadata, applyAnalysis and applyFingerprints, so an
 * item may have moved since its request was made.
 */
#include "audio/engine/file_look_worker.h"
#include "audio/engine/meta_loader.h"
#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache.h"
#include "net/http_open.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/network_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {
// The string is built on first use, so a caller running during static initialisation still finds
// it constructed. The reference gives direct access to the one shared copy, without a lock.
std::string& ReceiverNameSetting() {
    static std::string name;
    return name;
}
std::string& ReceiverOptionSetting() {
    static std::string option;
    return option;
}
} // namespace

// An empty setting means the built-in name, so setting an empty name goes back to it.
std::string ReceiverName() {
    return ReceiverNameSetting().empty() ? std::string("Ulvo") : ReceiverNameSetting();
}

void SetReceiverName(const std::string& name) {
    if (&name != &ReceiverNameSetting()) ReceiverNameSetting() = name;
}

void SetReceiverOption(const std::string& option) {
    if (&option != &ReceiverOptionSetting()) ReceiverOptionSetting() = option;
}

namespace {

// Control characters become spaces first, so words parted by a tab or line break stay apart. The
// unsigned cast matters where char is signed: bytes of 128 and above, as in accented letters,
// would be negative there and be blanked too. Sanitising comes before the cut, so the cut works on
// valid UTF-8.
std::string CleanTitle(const std::string& text) {
    std::string t = text;
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return TruncateUtf8(SanitizeUtf8(t), 2000);
}

// A finished HLS stream without a length has it fetched in the background. A media server's item is left out: its
// length comes from the server, and asking for its playlist would start a transcoding there.
void AskStreamLength(const PlaylistTrack& t) {
    // Written as !(length > 0.0) so that a NaN counts as unknown, like 0. The source is compared
    // exactly, including case.
    if (t.stream && !t.streamLive && !(t.length > 0.0) && t.streamSource != "EMBY" && net::IsHlsUrl(t.path))
        library::MetaLoader::instance().requestStreamLength(t.path);
}

} // namespace

void Playlist::insertFile(int index, const std::string& path) {
    PlaylistTrack t;
    t.path = path;
    t.title = FileNameFromPath(path);
    insertTrack(index, t);
}

// Works on a copy, so the caller's track is untouched and the new item starts as not played. An
// index outside the list is clamped: -1 inserts at the front, a too large one at the end.
void Playlist::insertTrack(int index, const PlaylistTrack& track) {
    PlaylistTrack t = track;
    t.played = false;
    const int at = std::clamp(index, 0, count());
    tracks.insert(tracks.begin() + at, std::move(t));
    // Selection and anchor hold indices, which no longer name the same items, so they are dropped
    // and not renumbered.
    selection.clear();
    anchor = -1;
    if (current == -1)
        current = 0;
    else if (current >= at)
        ++current;
    // An item pushed down keeps its cursor: inserting at 2 takes a cursor on 2 to 3 and leaves one
    // on 1 alone. The test for >= 0 keeps -1, no cursor, as it is.
    if (cursor >= 0 && cursor >= at) ++cursor;
    remapPendingItems([at](int index) { return index >= at ? index + 1 : index; });
    const PlaylistTrack& added = tracks[at];
    if (added.path.empty()) return;
    // A recorded stream's address has no file to read: its metadata result would mark the item (and every item of
    // that address) unavailable, so it is not asked for.
    if (!(added.stream && !added.streamLive))
        library::MetaLoader::instance().request(added.path);
    else
        AskStreamLength(added);
    WaveformCache::instance().request(added.path);
}

// Returns the new item's index, or -1 when the address is not a valid HTTP one and nothing is
// added. Appending shifts no item, so cursor and pending items need no renumbering.
int Playlist::addRadio(const std::string& url, const std::string& title) {
    if (!net::IsValidHttpUrl(url)) return -1;
    PlaylistTrack t;
    t.path = url;
    t.radio = true;
    t.title = CleanTitle(title.empty() ? url : title);
    tracks.push_back(std::move(t));
    selection.clear();
    anchor = -1;
    if (current == -1) current = 0;
    return count() - 1;
}

int Playlist::addStream(const std::string& url, const std::string& title, double length, bool live,
                        const std::string& source, const std::string& itemId) {
    if (!net::IsValidHttpUrl(url)) return -1;
    PlaylistTrack t;
    t.path = url;
    t.title = CleanTitle(title.empty() ? url : title);
    t.stream = true;
    t.streamLive = live;
    // A live stream has no length and a negative one is unknown; both are stored as 0, which
    // AskStreamLength reads as not known.
    t.length = (live || length < 0.0) ? 0.0 : length;
    // Keeps the first 8 letters, digits or hyphens and drops the rest, so "a b_c" is stored as
    // "abc".
    for (char c : source) {
        if (t.streamSource.size() >= 8) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            t.streamSource.push_back(c);
    }
    // Unlike the source, the id is taken whole or not at all, since dropping characters could make
    // it name another item. With a refused id the stream is still added, with streamItemId left as
    // it was.
    bool idOk = !itemId.empty() && itemId.size() <= 64;
    for (char c : itemId)
        idOk = idOk &&
               ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    if (idOk) t.streamItemId = itemId;
    // Must come before the push below, which moves the contents out of t.
    AskStreamLength(t);
    tracks.push_back(std::move(t));
    selection.clear();
    anchor = -1;
    if (current == -1) current = 0;
    return count() - 1;
}

// Items after i move up by one, and every stored index above i follows. Playback is stopped only
// if the removed item was the current one or the list is now empty.
void Playlist::removeTrack(int i) {
    if (!good(i)) return;
    TrackRemovalCount.fetch_add(1);
    if (cursor == i)
        cursor = -1;
    else if (cursor > i)
        --cursor;
    selection.clear();
    anchor = -1;
    tracks.erase(tracks.begin() + i);
    // Pending entries for the removed item become -1; removing 2 turns 4 into 3 and leaves 1.
    remapPendingItems([i](int index) { return index == i ? -1 : (index > i ? index - 1 : index); });
    if (tracks.empty()) {
        current = -1;
        engine.unload();
        playing = false;
    } else if (i != current) {
        if (current > i) --current;
    } else {
        // After the erase the same index already names the following item, so current changes only
        // when the last item was removed, and then falls back to the new last one. The new current
        // item is not started.
        if (current >= count()) current = count() - 1;
        engine.stopNow();
        engine.unload();
        playing = false;
    }
}

// Gives an item's new index after a move. For from 1 and to 3: 1 becomes 3, 2 becomes 1, 3 becomes
// 2, and 0 and 4 stay. An index of -1 passes through unchanged.
int Playlist::remapAfterMove(int index, int from, int to) const {
    if (index == from) return to;
    if (from < to && index > from && index <= to) return index - 1;
    if (to < from && index >= to && index < from) return index + 1;
    return index;
}

// The target is the index the item has afterwards, because it is erased before it is inserted:
// moving A in A B C D to 2 gives B C A D.
void Playlist::moveTrack(int from, int to) {
    if (!good(from)) return;
    to = std::clamp(to, 0, count() - 1);
    if (from == to) return;
    selection.clear();
    anchor = -1;
    PlaylistTrack t = std::move(tracks[from]);
    tracks.erase(tracks.begin() + from);
    tracks.insert(tracks.begin() + to, std::move(t));
    current = remapAfterMove(current, from, to);
    cursor = remapAfterMove(cursor, from, to);
    remapPendingItems([&](int index) { return remapAfterMove(index, from, to); });
}

// Moves the selected items, or the cursor's item when nothing is selected, one step up or down. A
// scattered selection is gathered into one block in list order. Returns false, with nothing
// changed, when there is no room or nothing to move.
bool Playlist::moveSelection(int direction) {
    const int n = count();
    if (direction == 0 || n < 2) return false;
    const bool fromSelection = !selection.empty();
    std::vector<int> block;
    if (fromSelection)
        block = selection;
    else if (good(cursor))
        block.push_back(cursor);
    // Sorted, unique and valid indices are needed below: the edge test compares the span with the
    // count, and remap does binary searches in the block.
    std::sort(block.begin(), block.end());
    block.erase(std::unique(block.begin(), block.end()), block.end());
    block.erase(std::remove_if(block.begin(), block.end(), [&](int v) { return !good(v); }), block.end());
    const int k = static_cast<int>(block.size());
    if (k == 0 || k >= n) return false;
    const int f = block.front(), g = block.back();
    const bool up = direction < 0;
    // Only a block without gaps is stopped at the edge. Items 0 and 2 moved up still change, as
    // they are gathered at the top.
    if (g - f + 1 == k && ((up && f == 0) || (!up && g == n - 1))) return false;
    // s is the block's first index in the new list. Going down, the item after the block sits at g
    // - k + 1 among the rest, and the block goes behind it: items 1 and 2 of five give s = 2, so 0
    // 1 2 3 4 becomes 0 3 1 2 4. The clamp handles gapped blocks touching an edge.
    int s = up ? f - 1 : g - k + 2;
    s = std::clamp(s, 0, n - k);

    std::vector<bool> inBlock(n, false);
    for (int b : block)
        inBlock[b] = true;
    std::vector<PlaylistTrack> all = tracks.release(), rest, moved;
    for (int i = 0; i < n; ++i)
        (inBlock[i] ? moved : rest).push_back(std::move(all[i]));
    rest.insert(rest.begin() + s, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    tracks = std::move(rest);

    // Maps an old index to its new one; lower_bound counts the block items before it. With items 1
    // and 3 of five moved down, s is 3: item 3 goes to 3 + 1 = 4, item 4 to 4 - 2 = 2. Other items
    // that land at s or later are pushed on by k.
    auto remap = [&](int index) {
        if (!(index >= 0 && index < n)) return index;
        if (inBlock[index])
            return s + static_cast<int>(std::lower_bound(block.begin(), block.end(), index) - block.begin());
        int r = index - static_cast<int>(std::lower_bound(block.begin(), block.end(), index) - block.begin());
        if (r >= s) r += k;
        return r;
    };
    const bool cursorGood = good(cursor);
    current = remap(current);
    remapPendingItems(remap);
    const int newCursor = remap(cursor);
    if (fromSelection) {
        selection.clear();
        for (int j = 0; j < k; ++j)
            selection.push_back(s + j);
        cursor = cursorGood ? newCursor : s;
    } else {
        selection.clear();
        cursor = s;
    }
    anchor = s;
    return true;
}

// order[j] is the old index of the item that goes to place j, and newPos is its inverse: order 2 0
// 1 gives newPos 1 2 0.
void Playlist::reorder(const std::vector<int>& order) {
    const int n = count();
    if (static_cast<int>(order.size()) != n) return;
    std::vector<int> newPos(n, -1);
    for (int j = 0; j < n; ++j) {
        const int old = order[j];
        // Refuses an index that is out of range or listed twice. This whole check runs before any
        // item is moved out, so a bad order leaves the playlist untouched.
        if (!good(old) || newPos[old] >= 0) return;
        newPos[old] = j;
    }
    std::vector<PlaylistTrack> old = tracks.release();
    std::vector<PlaylistTrack> next(n);
    for (int j = 0; j < n; ++j)
        next[j] = std::move(old[order[j]]);
    tracks = std::move(next);
    if (good(current)) current = newPos[current];
    if (good(cursor)) cursor = newPos[cursor];
    remapPendingItems([&](int index) { return good(index) ? newPos[index] : -1; });
    std::vector<int> sel;
    for (int v : selection)
        if (good(v)) sel.push_back(newPos[v]);
    selection = std::move(sel);
    anchor = -1;
}

// Renames on disk first and changes the item only once that succeeded. An unchanged name counts as
// success.
bool Playlist::renameTrackFile(int i, const std::string& newName) {
    if (!good(i) || newName.empty()) return false;
    PlaylistTrack& t = tracks[i];
    if (t.radio || t.receiver || t.stream) return false;
    // A new name is a name, not a path: a separator or a parent reference would move the file out of its folder.
    if (newName.find('/') != std::string::npos || newName.find('\\') != std::string::npos || newName == "." ||
        newName == ".." || newName.find('\0') != std::string::npos)
        return false;
    const size_t slash = t.path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : t.path.substr(0, slash + 1);
    const std::string newPath = folder + newName;
    if (newPath == t.path) return true;
    // The file the engine holds open for playing (playing, paused or cued) is in use and keeps its name, as the
    // renaming dialogs tell the user.
    for (int deck = 0; deck < 2; ++deck)
        if (engine.deckLoaded(deck) && engine.deckPath(deck) == t.path) return false;
    // Never replaces an existing file.
    if (!platform::RenameNoReplace(t.path, newPath)) return false;
    // Only a title that was just the file name follows the rename; one from the tags stays. The
    // test needs the old path, so it comes before the path is replaced.
    if (t.title == FileNameFromPath(t.path)) t.title = newName;
    t.path = newPath;
    // The waveform is kept under the path: the renamed file's is asked for, the current item's at once.
    if (!t.isPicture()) {
        if (i == current)
            WaveformCache::instance().requestNow(newPath);
        else
            WaveformCache::instance().request(newPath);
    }
    return true;
}

namespace {

// A local file the refresh looks at itself (network files are left to the metadata loader).
bool RefreshedLocally(const PlaylistTrack& t) {
    return t.isLocal() && !t.stream && !platform::IsNetworkPathKnown(t.path);
}

} // namespace

// A file listed twice gives its path twice. The looks handed to missingAmong and applyFingerprints
// are searched by these paths.
std::vector<std::string> Playlist::refreshPaths() const {
    std::vector<std::string> paths;
    for (const PlaylistTrack& t : tracks)
        if (RefreshedLocally(t)) paths.push_back(t.path);
    return paths;
}

int Playlist::queueNetworkRefresh(bool uncheckedOnly) {
    int queued = 0;
    for (const PlaylistTrack& t : std::as_const(tracks)) {
        // What passes is a local item on a known network path. With uncheckedOnly, only those of
        // availability 0 remain, as applyMetadata sets 1 or 2 once a result is in.
        if (!t.isLocal() || t.stream || RefreshedLocally(t)) continue;
        if (uncheckedOnly && t.availability != 0) continue;
        library::MetaLoader::instance().request(t.path);
        ++queued;
    }
    return queued;
}

std::vector<int> Playlist::missingAmong(const FileLooks& looks) const {
    std::vector<int> missing;
    for (int i = 0; i < count(); ++i) {
        const PlaylistTrack& t = tracks[i];
        if (!t.isLocal() || t.stream) continue;
        if (!RefreshedLocally(t)) {
            // A network file is missing when the metadata loader found it gone.
            if (t.availability == 2) missing.push_back(i);
            continue;
        }
        const auto it = looks.find(t.path);
        // An empty fingerprint means the file was not found. A path absent from looks was not
        // examined, so it is not reported as missing.
        if (it != looks.end() && it->second.empty()) missing.push_back(i);
    }
    return missing;
}

// Returns the indices of items whose file changed since its last fingerprint. A first fingerprint
// is merely stored, having nothing to differ from, and a missing file keeps its old one.
std::vector<int> Playlist::applyFingerprints(const FileLooks& looks) {
    std::vector<int> changed;
    for (int i = 0; i < count(); ++i) {
        if (!RefreshedLocally(std::as_const(tracks)[i])) continue;
        const auto it = looks.find(std::as_const(tracks)[i].path);
        if (it == looks.end() || it->second.empty()) continue;
        PlaylistTrack& t = tracks[i];
        const FileFingerprint& now = it->second;
        if (t.fingerprint.empty()) {
            t.fingerprint = now;
        } else if (t.fingerprint != now) {
            t.fingerprint = now;
            WaveformCache::instance().invalidate(t.path);
            library::MetaLoader::instance().request(t.path);
            changed.push_back(i);
        }
    }
    return changed;
}

namespace {

// For each item whose local path some results name, calls apply(item index, result index) for each such result in
// their order: one pass over the items and a lookup per item, whatever the number of results. A few results are
// compared with each item's path directly, which costs less than hashing every path of a long list.
template <typename Result, typename Apply>
void ForItemsOf(const TrackList& tracks, const std::vector<Result>& results, Apply apply) {
    if (results.empty()) return;
    constexpr size_t kFewResults = 8;
    if (results.size() <= kFewResults) {
        for (size_t i = 0; i < tracks.size(); ++i) {
            const PlaylistTrack& t = tracks[i];
            if (!t.isLocal()) continue;
            for (size_t k = 0; k < results.size(); ++k)
                if (t.path == results[k].path) apply(i, k);
        }
        return;
    }
    // The keys are views into the results' own path strings, so results must stay unchanged during
    // the walk. For the same reason apply must not add, remove or re-path items.
    std::unordered_map<std::string_view, std::vector<size_t>> byPath;
    byPath.reserve(results.size());
    for (size_t k = 0; k < results.size(); ++k)
        byPath[results[k].path].push_back(k);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const PlaylistTrack& t = tracks[i];
        if (!t.isLocal()) continue;
        const auto found = byPath.find(t.path);
        if (found == byPath.end()) continue;
        for (size_t k : found->second)
            apply(i, k);
    }
}

} // namespace

void Playlist::applyMetadata(const TrackMetadata& r) {
    applyMetadata(std::vector<TrackMetadata>{r});
}

void Playlist::applyMetadata(const std::vector<TrackMetadata>& results) {
    // One flag per result, not per item, so a file listed several times has its waveform
    // invalidated once for that result.
    std::vector<char> changedOnDisk(results.size(), 0);
    // Only the items of these files count as changed.
    ForItemsOf(std::as_const(tracks), results, [&](size_t i, size_t k) {
        const TrackMetadata& r = results[k];
        // A stream result carries only a length and fills it in only where none is known.
        // Returning here also skips the fingerprint step, which would mark the item unavailable.
        if (r.streamLength) {
            const PlaylistTrack& item = std::as_const(tracks)[i];
            if (item.stream && !item.streamLive && !(item.length > 0.0)) tracks[i].length = r.length;
            return;
        }
        PlaylistTrack& t = tracks[i];
        if (!r.title.empty()) t.title = r.title;
        if (!r.artist.empty()) t.artist = r.artist;
        // A changed file voids what was learned by decoding the old one. This must precede the
        // length step, which lets a decoded length win over the header's.
        const bool changed = !r.fingerprint.empty() && !t.fingerprint.empty() && t.fingerprint != r.fingerprint;
        if (changed) {
            t.lengthDecoded = false;
            t.damaged = false;
        }
        // Settled before the bit rate, which divides by it: 128 kbps promised over 200 s with 160
        // s decoded becomes 128 * 200 / 160 = 160 kbps.
        if (r.length > 0.0 && !t.lengthDecoded) t.length = r.length;
        if (r.trackNumber > 0) t.trackNumber = r.trackNumber;
        // A header's average bit rate is worked out over the length it promises; over a decoded length that differs
        // it is scaled to what the file really holds.
        if (r.bitrateKbps > 0)
            t.bitrateKbps = t.lengthDecoded && r.length > 0.0 && t.length > 0.0 && std::fabs(r.length - t.length) > 0.5
                                ? static_cast<uint32_t>(std::lround(r.bitrateKbps * r.length / t.length))
                                : r.bitrateKbps;
        if (r.sampleRate != 0) t.sampleRate = r.sampleRate;
        if (!r.fingerprint.empty()) {
            // Compared before the line below overwrites the old fingerprint.
            if (!t.fingerprint.empty() && t.fingerprint != r.fingerprint) changedOnDisk[k] = 1;
            t.fingerprint = r.fingerprint;
            t.availability = 1;
        } else {
            t.availability = 2;
        }
    });
    for (size_t k = 0; k < results.size(); ++k)
        if (changedOnDisk[k]) {
            WaveformCache::instance().invalidate(results[k].path);
            platform::Log("soubor se zmenil na disku, znovu nacitam vlnovku - %s", results[k].path.c_str());
        }
}

void Playlist::applyAnalysis(const TrackAnalysis& a) {
    applyAnalysis(std::vector<TrackAnalysis>{a});
}

// Stores silence scans, then may seek the current item past its leading silence. With the silence
// ending at 2.5 s and playback at 1.0 s it jumps to 2.5; within 0.01 s of the end, during a
// crossfade, or with a start offset set, it does not.
void Playlist::applyAnalysis(const std::vector<TrackAnalysis>& all) {
    // A result computed for other settings than the playlist's present ones is stale.
    const float threshold = std::pow(10.0f, skipSilenceDb / 20.0f);
    std::vector<TrackAnalysis> results;
    // Compared exactly, so a scan's threshold has to come from the same formula: -40 dB gives
    // 0.01.
    for (const TrackAnalysis& a : all)
        if (a.threshold == threshold && a.window == tailSilenceWindowSec) results.push_back(a);
    ForItemsOf(std::as_const(tracks), results, [&](size_t i, size_t k) {
        const TrackAnalysis& a = results[k];
        PlaylistTrack& t = tracks[i];
        t.leadingSilenceEnd = a.leadingSilenceEnd;
        t.trailingSilence = a.trailingSilence;
        // The settings are stored beside the values, so it stays known which ones they were
        // measured with.
        t.leadingSilenceDb = skipSilenceDb;
        t.trailingSilenceDb = skipSilenceDb;
        t.trailingWindowSec = tailSilenceWindowSec;
    });
    // The current item started before its scan was there: a leading silence still playing is skipped now.
    for (const TrackAnalysis& a : results)
        if (skipLeadingSilence && good(current) && tracks[current].isLocal() && tracks[current].path == a.path &&
            tracks[current].startOffset < 0.0 && !tracks[current].isHlsMaster() && engine.deckLoaded() &&
            !engine.crossfading() && a.leadingSilenceEnd > 0.01 && engine.position() + 0.01 < a.leadingSilenceEnd)
            engine.seek(a.leadingSilenceEnd);
}
