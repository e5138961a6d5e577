/*
 * Parses HLS playlists into either variants (a master playlist) or segments (a media playlist) and
 * answers questions about the result. ParseM3u8 walks the lines, remembers what the # tags say and
 * applies it to the address line that follows; features it cannot handle end the parse through
 * FailM3u8. ChooseHlsVariant picks a stream from a master playlist. FindHlsSegmentForTime and
 * HlsPlaylistLength work on finished media playlists and return -1 otherwise.
 */
#include "net/m3u8_playlist.h"

#include "net/url_join.h"
#include "platform/files.h"
#include "platform/text_convert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace net {

namespace {

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCase(std::string text) {
    for (char& c : text)
        c = UpperAscii(c);
    return text;
}

// Trims spaces, tabs and carriage returns (platform::Trim keeps line feeds,
// which never reach here: lines are split at them).
std::string TrimField(const std::string& text) {
    return platform::Trim(text);
}

// Ends the parse: lists emptied, error set.
HlsPlaylist& FailM3u8(HlsPlaylist& playlist, const std::string& error) {
    // Only the two lists are emptied; values such as isMaster or mediaSequence may remain from the
    // lines already read, so ok has to be checked first.
    playlist.ok = false;
    playlist.error = error;
    playlist.variants.clear();
    playlist.segments.clear();
    return playlist;
}

bool AllowedByte(unsigned char c) {
    // Bytes from 0x80 up pass, which lets UTF-8 text and the byte order mark through; NUL, DEL and
    // the other control bytes refuse the playlist.
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) || c >= 0x80;
}

} // namespace

// value is written only on a match, and is empty when the line is the bare tag.
bool MatchM3u8Tag(const std::string& line, const char* tag, std::string* value) {
    if (!platform::StartsWithAsciiNoCase(line, tag)) return false;
    const size_t n = std::strlen(tag);
    // The tag must end the line or be followed by a colon. Without this,
    // #EXT-X-DISCONTINUITY-SEQUENCE:3 would match #EXT-X-DISCONTINUITY and mark a break that is
    // not there.
    if (line.size() > n && line[n] != ':') return false;
    if (value) *value = line.size() > n ? TrimField(line.substr(n + 1)) : std::string();
    return true;
}

bool IsM3u8Tag(const std::string& line, const char* tag) {
    return MatchM3u8Tag(line, tag, nullptr);
}

// Names are put in upper case for FindM3u8Attribute, which compares exactly; values keep their
// case. BANDWIDTH=1280000,CODECS="avc1,mp4a" gives two pairs, because a comma inside quotes does
// not split.
std::vector<std::pair<std::string, std::string>> ParseM3u8Attributes(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    // Stops at 64 attributes, so one long line cannot build a huge list; the rest is ignored
    // without an error.
    while (out.size() < 64) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
        if (i >= text.size()) break;
        const size_t eq = text.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = UpperCase(TrimField(text.substr(i, eq - i)));
        std::string value;
        size_t v = eq + 1;
        if (v < text.size() && text[v] == '"') {
            const size_t close = text.find('"', v + 1);
            if (close == std::string::npos) {
                // A quote that is never closed takes the rest of the line as its value and ends
                // the loop.
                value = text.substr(v + 1);
                i = text.size();
            } else {
                value = text.substr(v + 1, close - v - 1);
                // Searching from behind the closing quote drops stray text before the next comma.
                const size_t comma = text.find(',', close + 1);
                i = comma == std::string::npos ? text.size() : comma + 1;
            }
        } else {
            const size_t comma = text.find(',', v);
            value = TrimField(text.substr(v, comma == std::string::npos ? std::string::npos : comma - v));
            i = comma == std::string::npos ? text.size() : comma + 1;
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// The first of several equal names wins. An absent attribute and an empty one both give an empty
// text, which the number parsers refuse.
std::string FindM3u8Attribute(const std::vector<std::pair<std::string, std::string>>& attributes,
                              const std::string& name) {
    for (const auto& [n, v] : attributes)
        if (n == name) return v;
    return {};
}

// Accepts digits alone, with no sign or blanks, and leaves *value untouched on failure, so a
// caller's default survives.
bool ParseM3u8Integer(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying, so n never overflows. At n = 922337203685477580 the digit 7
        // still passes and gives the largest int64_t, while 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (n > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *value = static_cast<int64_t>(n);
    return true;
}

bool ParseM3u8Decimal(const std::string& text, double* value) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "1.2.3" and a lone "." fail although their characters are
    // allowed.
    if (end != text.c_str() + text.size() || !std::isfinite(d)) return false;
    *value = d;
    return true;
}

// A tag's data stays pending until an address line consumes it. One bad line fails the whole
// playlist instead of being left out.
HlsPlaylist ParseM3u8(const std::string& text, const std::string& base) {
    HlsPlaylist p;
    if (text.size() > kM3u8MaxBytes)
        return FailM3u8(p, "playlist je vetsi nez " + std::to_string(kM3u8MaxBytes) + " B");
    for (char c : text)
        if (!AllowedByte(static_cast<unsigned char>(c))) return FailM3u8(p, "ridici znak v playlistu");

    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool headerSeen = false;
    bool explicitTarget = false;
    bool durationPending = false;
    double pendingDuration = 0;
    bool pendingDiscontinuity = false;
    bool variantPending = false;
    HlsVariant pendingVariant;

    // After the last line pos becomes size() + 1, which ends the loop. At pos == size() the line
    // is simply empty, so an empty text gets through to the missing header error below.
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = TrimField(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty()) continue;
        if (!headerSeen) {
            if (!platform::StartsWithAsciiNoCase(line, "#EXTM3U")) return FailM3u8(p, "chybi #EXTM3U na prvnim radku");
            headerSeen = true;
            continue;
        }
        std::string value;
        if (line[0] == '#') {
            if (MatchM3u8Tag(line, "#EXTINF", &value)) {
                // The length ends at the first comma, so "9.009,title" gives 9.009; without a
                // comma the whole value is used.
                const std::string head = TrimField(value.substr(0, value.find(',')));
                double d = 0;
                if (!ParseM3u8Decimal(head, &d)) return FailM3u8(p, "neplatna delka v #EXTINF: " + head);
                // Channel lists commonly write -1 here, so this case gets its own text in place of
                // a general number error.
                if (d < 0)
                    return FailM3u8(p, "#EXTINF se zapornou delkou - je to seznam stanic (IPTV M3U), ne HLS playlist");
                if (d > 3600) return FailM3u8(p, "nesmyslna delka segmentu v #EXTINF");
                pendingDuration = d;
                durationPending = true;
            } else if (MatchM3u8Tag(line, "#EXT-X-STREAM-INF", &value)) {
                // Starts afresh, so nothing carries over from an earlier variant whose address
                // never came.
                pendingVariant = HlsVariant{};
                variantPending = true;
                p.isMaster = true;
                const auto attributes = ParseM3u8Attributes(value);
                int64_t bw = 0;
                // The average is tried only if BANDWIDTH is missing or not a number; if both fail,
                // the variant keeps its default.
                if (ParseM3u8Integer(FindM3u8Attribute(attributes, "BANDWIDTH"), &bw) ||
                    ParseM3u8Integer(FindM3u8Attribute(attributes, "AVERAGE-BANDWIDTH"), &bw))
                    pendingVariant.bandwidth = bw;
                const std::string resolution = FindM3u8Attribute(attributes, "RESOLUTION");
                const size_t x = resolution.find_first_of("xX");
                int64_t w = 0, h = 0;
                // Width and height are set together or not at all: "1280x720" gives both, while
                // "1280x" or a side above 16384 gives neither and is not an error.
                if (x != std::string::npos && ParseM3u8Integer(resolution.substr(0, x), &w) &&
                    ParseM3u8Integer(resolution.substr(x + 1), &h) && w >= 1 && w <= 16384 && h >= 1 && h <= 16384) {
                    pendingVariant.width = static_cast<int32_t>(w);
                    pendingVariant.height = static_cast<int32_t>(h);
                }
                pendingVariant.codecs = FindM3u8Attribute(attributes, "CODECS").substr(0, 200);
            } else if (MatchM3u8Tag(line, "#EXT-X-TARGETDURATION", &value)) {
                double d = 0;
                if (!ParseM3u8Decimal(value, &d) || d < 0 || d > 3600)
                    return FailM3u8(p, "neplatna #EXT-X-TARGETDURATION: " + value);
                p.targetDuration = d;
                explicitTarget = true;
            } else if (MatchM3u8Tag(line, "#EXT-X-MEDIA-SEQUENCE", &value)) {
                int64_t n = 0;
                // The upper limit also keeps the sequence numbers added up at the end far from
                // overflow.
                if (!ParseM3u8Integer(value, &n) || n > 1000000000000000LL)
                    return FailM3u8(p, "neplatna #EXT-X-MEDIA-SEQUENCE: " + value);
                p.mediaSequence = n;
            } else if (IsM3u8Tag(line, "#EXT-X-DISCONTINUITY")) {
                // Held until the next segment takes it, so it may stand before or after that
                // segment's #EXTINF.
                pendingDiscontinuity = true;
            } else if (IsM3u8Tag(line, "#EXT-X-ENDLIST")) {
                p.endList = true;
            } else if (MatchM3u8Tag(line, "#EXT-X-KEY", &value)) {
                const std::string method = UpperCase(FindM3u8Attribute(ParseM3u8Attributes(value), "METHOD"));
                // A key tag without a method, or with NONE, means clear segments and is accepted.
                if (!method.empty() && method != "NONE")
                    return FailM3u8(p, "sifrovany HLS neumime (#EXT-X-KEY METHOD=" + method + ")");
            } else if (IsM3u8Tag(line, "#EXT-X-BYTERANGE")) {
                return FailM3u8(p, "HLS s #EXT-X-BYTERANGE (segment jako vysek souboru) neumime");
            } else if (IsM3u8Tag(line, "#EXT-X-MAP")) {
                return FailM3u8(p, "HLS s fMP4 (#EXT-X-MAP, inicializacni segment) neumime, jen segmenty MPEG-TS");
            }
            // Tags not named above and plain comments are passed over.
            continue;
        }
        const std::string url = JoinUrl(base, line);
        // Leaving out a bad address instead would shift the sequence numbers of all later
        // segments.
        if (url.empty()) return FailM3u8(p, "neplatna adresa v playlistu: " + line.substr(0, 80));
        // A pending duration goes first, so with both kinds pending the address becomes a segment;
        // the check for mixed playlists after the loop then refuses the result.
        if (durationPending) {
            if (p.segments.size() >= kM3u8MaxSegments)
                return FailM3u8(p, "playlist ma vic nez " + std::to_string(kM3u8MaxSegments) + " segmentu");
            HlsSegment segment;
            segment.url = url;
            segment.duration = pendingDuration;
            segment.discontinuity = pendingDiscontinuity;
            p.segments.push_back(std::move(segment));
            // Cleared so that each #EXTINF serves one address; a second address in a row fails as
            // one without #EXTINF.
            durationPending = false;
            pendingDiscontinuity = false;
        } else if (variantPending) {
            if (p.variants.size() >= kM3u8MaxVariants)
                return FailM3u8(p, "playlist ma vic nez " + std::to_string(kM3u8MaxVariants) + " variant");
            pendingVariant.url = url;
            p.variants.push_back(std::move(pendingVariant));
            // The move left the old object in an unspecified state, so it is replaced before it
            // can be used again.
            pendingVariant = HlsVariant{};
            variantPending = false;
        } else {
            return FailM3u8(p, "adresa bez #EXTINF - neni to HLS playlist: " + line.substr(0, 80));
        }
    }
    if (!headerSeen) return FailM3u8(p, "prazdny text (chybi #EXTM3U)");
    // Checked after the loop because the two kinds of lines may come in either order.
    if (p.isMaster && !p.segments.empty())
        return FailM3u8(p, "playlist micha varianty (#EXT-X-STREAM-INF) a segmenty (#EXTINF)");
    // Without a target duration tag the longest segment stands in: lengths 9, 10.5 and 8.2 give
    // 10.5. A tag that says 0 still counts as given.
    if (!p.isMaster && !p.segments.empty() && !explicitTarget)
        for (const HlsSegment& s : p.segments)
            p.targetDuration = std::max(p.targetDuration, s.duration);
    // Numbered last, because the media sequence tag may follow some segments. With a start of 100,
    // three segments get 100, 101 and 102.
    for (size_t i = 0; i < p.segments.size(); ++i)
        p.segments[i].sequence = p.mediaSequence + static_cast<int64_t>(i);
    // A header with nothing after it is also ok, with both lists empty, so callers must not assume
    // an entry.
    p.ok = true;
    return p;
}

// Takes the highest bandwidth within the limit; a limit of 0 or less means none. With 800000,
// 1500000 and 4000000, a limit of 2000000 gives index 1. Equal bandwidths keep the earlier entry.
int ChooseHlsVariant(const HlsPlaylist& playlist, int64_t limit) {
    int best = -1;
    for (size_t i = 0; i < playlist.variants.size(); ++i) {
        const int64_t bw = playlist.variants[i].bandwidth;
        if (limit > 0 && bw > limit) continue;
        if (best < 0 || bw > playlist.variants[static_cast<size_t>(best)].bandwidth) best = static_cast<int>(i);
    }
    if (best >= 0) return best;
    // Nothing fitted, so the lowest bandwidth is taken: a limit of 500000 in that example gives
    // index 0. The result is -1 only for an empty variant list.
    for (size_t i = 0; i < playlist.variants.size(); ++i)
        if (best < 0 || playlist.variants[i].bandwidth < playlist.variants[static_cast<size_t>(best)].bandwidth)
            best = static_cast<int>(i);
    return best;
}

// Adds up segment lengths until the running end passes the wanted time. On -1, *segmentStart is 0
// and means nothing.
int FindHlsSegmentForTime(const HlsPlaylist& playlist, double seconds, double* segmentStart) {
    if (segmentStart) *segmentStart = 0;
    // Written as a negation so that NaN is refused along with negative times.
    if (!playlist.ok || playlist.isMaster || playlist.segments.empty() || !playlist.endList || !(seconds >= 0))
        return -1;
    double start = 0;
    for (size_t i = 0; i < playlist.segments.size(); ++i) {
        const double d = playlist.segments[i].duration;
        // A segment without a positive length makes every later start time unreliable, so the
        // search gives up.
        if (!(d > 0)) return -1;
        // A segment owns its start but not its end. With two segments of 10 seconds, 10 gives
        // index 1 with start 10, and 20 gives -1.
        if (start + d > seconds) {
            if (segmentStart) *segmentStart = start;
            return static_cast<int>(i);
        }
        start += d;
    }
    return -1;
}

// Returns -1 when the length is unknown, as for a playlist that may still grow; one segment
// without a positive length is enough for that.
double HlsPlaylistLength(const HlsPlaylist& playlist) {
    if (!playlist.ok || playlist.isMaster || !playlist.endList) return -1;
    double total = 0;
    for (const HlsSegment& segment : playlist.segments) {
        if (!(segment.duration > 0)) return -1;
        total += segment.duration;
    }
    // An ended playlist without segments adds up to 0 and is reported as unknown too.
    return total > 0 ? total : -1;
}

} // namespace net
