/*
 * Extracts title, artist, album and track number from three tag formats and merges them into one
 * TrackTags, where the first non-empty value wins. ReadTrackTags drives it: ReadLeadingTag loads
 * the tag at the file's start, the ID3v2 or FLAC parser walks that buffer, and the ID3v1 parser
 * gets the file's last 128 bytes if no text field was filled. Because Store and StoreTrack leave
 * filled fields alone, the order of the parser calls decides which source takes precedence. Sizes
 * stated in the file are compared with the bytes that remain before a parser steps over them.
 */
#include "audio/decode/track_tags.h"

#include "platform/files.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace audio {

namespace {

// Caps what is loaded from the front of the file. An ID3v2 tag running past it is cut there, and
// the whole frames before the cut still count; a FLAC comment block running past it is dropped.
constexpr size_t kHeadBytes = 1048576;

std::string TrimEnd(const std::string& text) {
    // The explicit length 2 keeps the NUL in the set; a view built from the bare literal would end
    // before it and trim spaces alone.
    return platform::TrimEnd(text, std::string_view(" \0", 2));
}

// Reads digits up to the first other character, so "7/12" gives 7. Text that starts with no digit
// gives 0, which StoreTrack's callers treat as no track.
int32_t LeadingNumber(const std::string& text) {
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Checking after each digit also keeps n from overflowing 64 bits, however long the run of
        // digits is.
        if (n > INT32_MAX) return 0;
    }
    return static_cast<int32_t>(n);
}

std::string Utf16ToUtf8(const uint8_t* p, size_t n, bool bigEndian) {
    std::u16string wide;
    // An odd last byte is left out, since a unit needs both of its bytes inside the buffer.
    for (size_t i = 0; i + 1 < n; i += 2)
        wide.push_back(static_cast<char16_t>(bigEndian ? (p[i] << 8) | p[i + 1] : p[i] | (p[i + 1] << 8)));
    // Text frames may end in a NUL (or several): they are not part of the text.
    return platform::WideToUtf8(wide);
}

// An ID3v2 text frame body: its encoding byte, then the text.
std::string DecodeText(const uint8_t* body, size_t size) {
    if (size == 0) return {};
    const uint8_t encoding = body[0];
    const uint8_t* p = body + 1;
    const size_t n = size - 1;
    switch (encoding) {
    case 0:
        return platform::Cp1250ToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
    case 1:
        // A byte order mark picks the order and is not passed on as text; without one the text is
        // taken as little-endian.
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Utf16ToUtf8(p + 2, n - 2, true);
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Utf16ToUtf8(p + 2, n - 2, false);
        return Utf16ToUtf8(p, n, false);
    case 2:
        return Utf16ToUtf8(p, n, true);
    case 3:
        return platform::SanitizeUtf8(std::string(reinterpret_cast<const char*>(p), n));
    default: {
        std::string out; // ISO 8859-1: each byte is its own character
        for (size_t i = 0; i < n; ++i) {
            if (p[i] < 0x80) {
                out += static_cast<char>(p[i]);
            } else {
                // Values from 0x80 up take two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xC0 | (p[i] >> 6));
                out += static_cast<char>(0x80 | (p[i] & 0x3F));
            }
        }
        return out;
    }
    }
}

void Store(std::string& field, const std::string& text) {
    if (field.empty()) field = text;
}

void StoreTrack(int32_t& track, const std::string& text) {
    // Text without a usable number leaves the track at 0, so a later frame or tag can still fill
    // it.
    if (track == 0) track = LeadingNumber(text);
}

uint32_t CommentLe32(const uint8_t* p) {
    // The top byte is widened to unsigned first, because shifting it as an int could reach the
    // sign bit. The caller must have checked that four bytes are there.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

void ReadId3v2Tag(const uint8_t* data, size_t size, TrackTags& tags) {
    if (data == nullptr || size < 10 || std::memcmp(data, "ID3", 3) != 0) return;
    const int version = data[3];
    // The size holds seven bits per byte and does not count the ten header bytes: 00 00 02 01 is 2
    // * 128 + 1 = 257, so the tag takes 267 bytes.
    const uint64_t tagSize = 10 + ((uint64_t(data[6] & 0x7F) << 21) | (uint64_t(data[7] & 0x7F) << 14) |
                                   (uint64_t(data[8] & 0x7F) << 7) | (data[9] & 0x7F));
    const size_t end = static_cast<size_t>(std::min<uint64_t>(tagSize, size));
    // Version 2 frames have a three-letter id and three size bytes; later ones have four of each,
    // then two flag bytes.
    const size_t header = version == 2 ? 6 : 10;
    if (end < (version == 2 ? 16u : 20u)) return;
    size_t at = 10;
    while (at + header <= end) {
        const uint8_t* f = data + at;
        if (f[0] == 0) break; // padding
        std::string id;
        uint64_t frameSize = 0;
        if (version == 2) {
            id.assign(reinterpret_cast<const char*>(f), 3);
            frameSize = (uint64_t(f[3]) << 16) | (f[4] << 8) | f[5];
        } else if (version == 3) {
            id.assign(reinterpret_cast<const char*>(f), 4);
            frameSize = (uint64_t(f[4]) << 24) | (f[5] << 16) | (f[6] << 8) | f[7];
        } else {
            // From version 4 on, frame sizes also hold seven bits per byte: 00 00 01 01 means 129
            // here but 257 in version 3.
            id.assign(reinterpret_cast<const char*>(f), 4);
            frameSize = (uint64_t(f[4] & 0x7F) << 21) | ((f[5] & 0x7F) << 14) | ((f[6] & 0x7F) << 7) | (f[7] & 0x7F);
        }
        // The loop condition guarantees that the frame header fits, so this subtraction cannot
        // wrap.
        if (frameSize == 0 || frameSize > end - at - header) break; // a broken size ends the tag
        const uint8_t* body = f + header;
        const size_t bodySize = static_cast<size_t>(frameSize);
        if (id == "TIT2" || id == "TT2")
            Store(tags.title, TrimEnd(DecodeText(body, bodySize)));
        else if (id == "TPE1" || id == "TP1")
            Store(tags.artist, TrimEnd(DecodeText(body, bodySize)));
        else if (id == "TALB" || id == "TAL")
            Store(tags.album, TrimEnd(DecodeText(body, bodySize)));
        else if (id == "TRCK" || id == "TRK")
            StoreTrack(tags.track, TrimEnd(DecodeText(body, bodySize)));
        at += header + bodySize;
    }
}

void ReadFlacComments(const uint8_t* data, size_t size, TrackTags& tags) {
    if (data == nullptr || size < 4 || std::memcmp(data, "fLaC", 4) != 0) return;
    size_t at = 4;
    while (at + 4 <= size) {
        const uint8_t flags = data[at];
        // Block lengths are 24-bit big-endian, while the lengths inside the comment block are
        // little-endian.
        const size_t length = (size_t(data[at + 1]) << 16) | (data[at + 2] << 8) | data[at + 3];
        const size_t body = at + 4;
        if (length > size - body) return;
        if ((flags & 0x7F) == 4) {
            const uint8_t* p = data + body;
            if (length < 8) return;
            size_t pos = 0;
            const uint32_t vendor = CommentLe32(p);
            pos = 4;
            // The order of the tests matters: the second subtraction cannot wrap once the first
            // has passed. The four bytes it asks for hold the comment count.
            if (vendor > length - pos || length - pos - vendor < 4) return;
            pos += vendor;
            const uint32_t count = CommentLe32(p + pos);
            pos += 4;
            // The stated count is just an upper bound; the checks inside end the loop once the
            // block's bytes run out.
            for (uint32_t i = 0; i < count; ++i) {
                if (length - pos < 4) return;
                const uint32_t n = CommentLe32(p + pos);
                pos += 4;
                if (n > length - pos) return;
                const std::string comment(reinterpret_cast<const char*>(p + pos), n);
                pos += n;
                // The first '=' splits the comment, so "TITLE=a=b" gives the value "a=b".
                const size_t eq = comment.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = comment.substr(0, eq);
                const std::string value = platform::SanitizeUtf8(comment.substr(eq + 1));
                if (platform::CompareAsciiNoCase(key, "TITLE") == 0)
                    Store(tags.title, value);
                else if (platform::CompareAsciiNoCase(key, "ARTIST") == 0)
                    Store(tags.artist, value);
                else if (platform::CompareAsciiNoCase(key, "ALBUM") == 0)
                    Store(tags.album, value);
                else if (platform::CompareAsciiNoCase(key, "TRACKNUMBER") == 0)
                    StoreTrack(tags.track, value);
            }
            return;
        }
        if (flags & 0x80) return; // the last block
        at = body + length;
    }
}

void ReadId3v1Tag(const uint8_t* t, size_t size, TrackTags& tags) {
    if (t == nullptr || size != 128 || std::memcmp(t, "TAG", 3) != 0) return;
    // Each text field is 30 bytes wide and need not end in a NUL, hence the fixed length.
    auto field = [&](size_t from) {
        return TrimEnd(platform::Cp1250ToUtf8(std::string_view(reinterpret_cast<const char*>(t + from), 30)));
    };
    // Fields end at their first NUL.
    auto cut = [](std::string s) { return TrimEnd(s.substr(0, s.find('\0'))); };
    Store(tags.title, cut(field(3)));
    Store(tags.artist, cut(field(33)));
    Store(tags.album, cut(field(63)));
    // A zero at 125 followed by a non-zero byte marks the ID3v1.1 layout, which keeps the track
    // number in the comment field's last byte.
    if (tags.track == 0 && t[125] == 0 && t[126] != 0) tags.track = t[126];
}

namespace {

// Reads `n` bytes at `at` from a file opened without a buffer of its own (each read is just the bytes asked for);
// the count read.
size_t ReadAt(FILE* f, int64_t at, uint8_t* buffer, size_t n) {
    if (n == 0 || fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return 0;
    return std::fread(buffer, 1, n, f);
}

// The bytes of the file's first kHeadBytes that its leading tag takes, with the rest left out: an ID3v2 tag up to
// its stated size, or "fLaC" and the Vorbis comment block alone (the metadata blocks before it are passed over by
// their headers, a picture is never read). The parsers find in it what they found in the whole first kHeadBytes.
std::vector<uint8_t> ReadLeadingTag(FILE* f, int64_t size) {
    const int64_t limit = std::min<int64_t>(size, static_cast<int64_t>(kHeadBytes));
    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(limit, 10)));
    head.resize(ReadAt(f, 0, head.data(), head.size()));
    if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
        const int64_t tagSize = 10 + ((int64_t(head[6] & 0x7F) << 21) | (int64_t(head[7] & 0x7F) << 14) |
                                      (int64_t(head[8] & 0x7F) << 7) | (head[9] & 0x7F));
        const size_t want = static_cast<size_t>(std::min(tagSize, limit));
        // want is at least 10 here, as both the tag size and the limit are, so the bytes already
        // read stay in place.
        head.resize(want);
        if (want > 10) head.resize(10 + ReadAt(f, 10, head.data() + 10, want - 10));
        return head;
    }
    if (head.size() < 4 || std::memcmp(head.data(), "fLaC", 4) != 0) return {};
    int64_t at = 4;
    while (at + 4 <= limit) {
        uint8_t h[4];
        if (ReadAt(f, at, h, 4) != 4) return {};
        const int64_t length = (int64_t(h[1]) << 16) | (h[2] << 8) | h[3];
        const int64_t body = at + 4;
        if (length > limit - body) return {};
        if ((h[0] & 0x7F) == 4) {
            // Builds a miniature FLAC file, marker, block header and body, so ReadFlacComments
            // meets the comment block first.
            std::vector<uint8_t> block(8 + static_cast<size_t>(length));
            std::memcpy(block.data(), "fLaC", 4);
            std::memcpy(block.data() + 4, h, 4);
            if (ReadAt(f, body, block.data() + 8, static_cast<size_t>(length)) != static_cast<size_t>(length)) return {};
            return block;
        }
        if (h[0] & 0x80) return {}; // the last block
        at = body + length;
    }
    return {};
}

} // namespace

TrackTags ReadTrackTags(const std::string& path) {
    TrackTags tags;
    FILE* f = platform::OpenFile(path.c_str(), "rb");
    if (f == nullptr) return tags;
    // Must come before the first operation on the stream for the buffering mode to take effect.
    std::setvbuf(f, nullptr, _IONBF, 0);
    int64_t size = 0;
    if (fseeko(f, 0, SEEK_END) == 0) size = static_cast<int64_t>(ftello(f));
    if (size > 0) {
        const std::vector<uint8_t> head = ReadLeadingTag(f, size);
        // An empty head goes to the FLAC parser, which returns at once on a null pointer or fewer
        // than four bytes.
        if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0)
            ReadId3v2Tag(head.data(), head.size(), tags);
        else
            ReadFlacComments(head.data(), head.size(), tags);
        if (tags.title.empty() && tags.artist.empty() && tags.album.empty() && size >= 128) {
            uint8_t tail[128];
            // A short read gives a size other than 128, so the parser returns before touching
            // unfilled bytes of tail.
            ReadId3v1Tag(tail, ReadAt(f, size - 128, tail, sizeof tail), tags);
        }
    }
    std::fclose(f);
    return tags;
}

} // namespace audio
