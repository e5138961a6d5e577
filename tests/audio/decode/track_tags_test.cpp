/*
 * Builds ID3v2, FLAC and ID3v1 tags byte by byte and checks which title, artist, album and track
 * number the readers take from them. Small helpers nest: encoded text goes into a frame, frames go
 * into a tag, and the tag's bytes go to the reader in memory. Later tests write whole files to a
 * temporary directory and read them by path, which also covers the choice between a leading tag
 * and an ID3v1 tag at the end. In the expected values an empty string or track 0 means that
 * nothing was read for that field.
 */
#include "audio/decode/track_tags.h"
#include "media_gen.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using audio::TrackTags;

// Writes the low `bytes` bytes of v, highest first, and drops anything above them: Be(34, 3) gives
// 00 00 22.
std::string Be(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
// Seven bits per byte with the top bit clear, so a size cannot look like an MPEG sync. 200 becomes
// 00 00 01 48, that is 1 * 128 + 72. Values need to fit in 28 bits.
std::string Syncsafe(uint32_t v) {
    return std::string{static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
                       static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}
// The stored size counts the body alone, not the header. Version 2 has a 6-byte header with a
// three-letter id and no flags; the later versions have 10 bytes, ending in two zero flag bytes.
// For a text frame the caller puts the encoding byte first in the body.
std::string Frame(int version, const std::string& id, const std::string& body) {
    if (version == 2) return id + Be(static_cast<uint32_t>(body.size()), 3) + body;
    // Version 3 stores a plain big-endian size and version 4 a syncsafe one. Below 128 bytes both
    // give the same bytes, so a mix-up would show only with longer bodies.
    const std::string size =
        version == 3 ? Be(static_cast<uint32_t>(body.size()), 4) : Syncsafe(static_cast<uint32_t>(body.size()));
    return id + size + std::string(2, '\0') + body;
}
// The size in the 10-byte header covers frames and padding but not the header itself. The zero
// padding stands where a next frame id would be.
std::string Tag(int version, const std::string& frames, size_t padding = 16) {
    const std::string body = frames + std::string(padding, '\0');
    return std::string("ID3") + static_cast<char>(version) + '\0' + '\0' +
           Syncsafe(static_cast<uint32_t>(body.size())) + body;
}
// Adds no byte order mark; cases that need one put FF FE or FE FF in front themselves.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string s;
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        s += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return s;
}

TrackTags Id3v2(const std::string& bytes) {
    TrackTags tags;
    audio::ReadId3v2Tag(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), tags);
    return tags;
}

TEST(TrackTagsTest, Id3v2VersionsAndTextEncodings) {
    const std::u16string zlutoucky = u"Žluťoučký kůň";
    const std::string utf8 = "Žluťoučký kůň";
    // 0x8E and 0x9D are letters in code page 1250 but control codes in Latin-1, so this text shows
    // which of the two the reader applied.
    const std::string cp1250 = "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2";
    const std::string latin1 = "Caf\xE9";
    // Expected values are in the order title, artist, album, track. Some literals are split after
    // "\x03" because a hex escape would swallow a following A. In the last case the 42-byte tag is
    // cut to 24: after 20 bytes of headers only 4 of the frame's 6 body bytes remain, and the
    // frame is dropped rather than read in part.
    struct Case {
        const char* name;
        std::string tag;
        TrackTags expected;
    } cases[] = {
        {"v2.2 short ids",
         Tag(2, Frame(2, "TT2", "\x03Title") +
                    Frame(2, "TP1",
                          "\x03"
                          "Artist") +
                    Frame(2, "TAL",
                          "\x03"
                          "Album") +
                    Frame(2, "TRK",
                          "\x03"
                          "3")),
         {"Title", "Artist", "Album", 3}},
        {"v2.3 code page 1250",
         Tag(3, Frame(3, "TIT2", std::string(1, '\0') + cp1250) + Frame(3, "TRCK",
                                                                        std::string("\x00"
                                                                                    "7/12",
                                                                                    6))),
         {utf8, "", "", 7}},
        {"v2.3 UTF-16 little-endian mark",
         Tag(3, Frame(3, "TIT2", "\x01\xFF\xFE" + Utf16(zlutoucky, false) + std::string(2, '\0'))),
         {utf8, "", "", 0}},
        {"v2.3 UTF-16 big-endian mark",
         Tag(3, Frame(3, "TIT2", "\x01\xFE\xFF" + Utf16(zlutoucky, true))),
         {utf8, "", "", 0}},
        {"v2.3 UTF-16 without a mark", Tag(3, Frame(3, "TIT2", "\x01" + Utf16(zlutoucky, false))), {utf8, "", "", 0}},
        {"v2.4 UTF-16 big-endian", Tag(4, Frame(4, "TPE1", "\x02" + Utf16(zlutoucky, true))), {"", utf8, "", 0}},
        {"v2.4 UTF-8 with trailing NUL and spaces",
         Tag(4, Frame(4, "TALB", "\x03" + utf8 + "  " + std::string(1, '\0'))),
         {"", "", utf8, 0}},
        {"v2.4 other encoding is Latin-1", Tag(4, Frame(4, "TIT2", "\x07" + latin1)), {"Caf\xC3\xA9", "", "", 0}},
        {"track text starting with a letter",
         Tag(4, Frame(4, "TRCK",
                      "\x03"
                      "A1")),
         {"", "", "", 0}},
        {"first frame wins", Tag(3, Frame(3, "TIT2", "\x03One") + Frame(3, "TIT2", "\x03Two")), {"One", "", "", 0}},
        {"frame size past the tag ends it",
         Tag(3, Frame(3, "TIT2", "\x03Kept") + "TPE1" + Be(100000, 4) + std::string(2, '\0') + "\x03Lost"),
         {"Kept", "", "", 0}},
        {"zero frame size ends it",
         Tag(3, "TIT2" + Be(0, 4) + std::string(2, '\0') + Frame(3, "TPE1", "\x03X")),
         {"", "", "", 0}},
        {"tag size larger than the bytes", Tag(4, Frame(4, "TIT2", "\x03Short")).substr(0, 24), {"", "", "", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackTags t = Id3v2(c.tag);
        EXPECT_EQ(t.title, c.expected.title);
        EXPECT_EQ(t.artist, c.expected.artist);
        EXPECT_EQ(t.album, c.expected.album);
        EXPECT_EQ(t.track, c.expected.track);
    }
}

TEST(TrackTagsTest, FlacCommentsAndId3v1) {
    // Lengths inside a FLAC comment block are 32-bit little-endian, while the block headers around
    // it use 24-bit big-endian ones.
    auto le = [](uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    std::string comments = le(6) + "vendor" + le(4);
    // The entries mix upper and lower case keys, and the one without an equals sign must be
    // skipped without losing the track number after it.
    for (const std::string c : {"title=Nazev", "ARTIST=Umelec", "no equals sign", "TrackNumber=05"})
        comments += le(static_cast<uint32_t>(c.size())) + c;
    // Block type 0 is the 34-byte stream info. 0x84 is type 4, the comments, with the top bit
    // marking the last block.
    const std::string flac = std::string("fLaC") + '\x00' + Be(34, 3) + std::string(34, '\0') + '\x84' +
                             Be(static_cast<uint32_t>(comments.size()), 3) + comments;
    TrackTags tags;
    audio::ReadFlacComments(reinterpret_cast<const uint8_t*>(flac.data()), flac.size(), tags);
    EXPECT_EQ(tags.title, "Nazev");
    EXPECT_EQ(tags.artist, "Umelec");
    EXPECT_EQ(tags.album, "");
    EXPECT_EQ(tags.track, 5);
    // A comment length past the block stops the reading without harm.
    std::string broken = flac;
    // The block's contents start with 4 bytes of vendor length, 6 of "vendor" and 4 of count, so
    // the first length takes bytes 14 to 17. Byte 17 is its highest, which turns 11 into
    // 0x7F00000B.
    broken[flac.size() - comments.size() + 17] = '\x7F'; // the first comment's length
    TrackTags none;
    audio::ReadFlacComments(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), none);
    EXPECT_EQ(none.title, "");

    // Makes exactly 128 bytes: "TAG", three 30-byte fields, a 4-byte year, 28 comment bytes, the
    // two arguments at offsets 125 and 126, and the genre. The artist is padded with spaces
    // instead of zeros, so both kinds must be trimmed.
    auto v1 = [](char byte125, char byte126) {
        std::string t = "TAG";
        t += std::string("Song") + std::string(26, '\0');
        t += std::string("Band  ") + std::string(24, ' ');
        t += std::string("Desky") + std::string(25, '\0');
        t += std::string(4, '0') + std::string(28, '\0');
        t += byte125;
        t += byte126;
        t += '\x0C';
        return t;
    };
    // Offset 126 is a track number only when offset 125 is zero; with 'x' there, both bytes belong
    // to the comment text and the track stays 0.
    for (const auto& [tag, track] : {std::pair{v1('\0', '\x09'), 9}, std::pair{v1('x', '\x09'), 0}}) {
        TrackTags t;
        audio::ReadId3v1Tag(reinterpret_cast<const uint8_t*>(tag.data()), tag.size(), t);
        EXPECT_EQ(t.title, "Song");
        EXPECT_EQ(t.artist, "Band");
        EXPECT_EQ(t.album, "Desky");
        EXPECT_EQ(t.track, track);
    }
}

// Whole files whose leading tag is large or cut: a tag's frames and comments are found within the file's first MiB,
// wherever other metadata puts them, and not beyond it; ID3v1 at the end stands in when the leading tag gave nothing.
TEST(TrackTagsTest, LeadingTagsWithinTheFirstMebibyte) {
    testsupport::TempDir dir("tags-head");
    auto le = [](uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    const std::string comments = le(1) + "v" + le(1) + le(12) + "TITLE=Uvnitr";
    // The picture block pushes the comments back: their block header lies at 46 + pictureBytes, so
    // at 600046 for the first case and 1100046 for the second, on either side of 1048576. The
    // trailing filler keeps the comments away from the end of the file.
    auto flac = [&](size_t pictureBytes, bool last) {
        std::string f = std::string("fLaC") + '\x00' + Be(34, 3) + std::string(34, '\0');
        f += '\x06' + Be(static_cast<uint32_t>(pictureBytes), 3) + std::string(pictureBytes, 'p');
        f += std::string(1, last ? '\x84' : '\x04') + Be(static_cast<uint32_t>(comments.size()), 3) + comments;
        return f + std::string(4096, 'a');
    };
    // The 92 zeros cover artist, album, year and 28 comment bytes, making 128 in all. Its title
    // differs from those in the leading tags, so the result tells which tag supplied it.
    const std::string v1 = "TAG" + std::string("Konec") + std::string(25, '\0') + std::string(92, '\0') + '\0' +
                           '\x03' + '\x00';
    const std::string title = Frame(3, "TIT2", std::string("\x03", 1) + "Nazev");
    // The tag stating 5000000 bytes still gives its title because the frame itself is complete in
    // the 26-byte file. In the PRIV case the title frame starts at 1100020, beyond the limit, so
    // ID3v1 answers.
    struct Case {
        const char* what;
        std::string bytes;
        const char* title;
    } cases[] = {
        {"FLAC comments after a 600 kB picture", flac(600000, true), "Uvnitr"},
        {"FLAC comments past the first MiB", flac(1100000, true) + v1, "Konec"},
        {"ID3v2 stating more than the file holds", Tag(3, title, 0).substr(0, 6) + Syncsafe(5000000) + title,
         "Nazev"},
        {"ID3v2 frame past the first MiB", Tag(3, Frame(3, "PRIV", std::string(1100000, 'x')) + title) + v1,
         "Konec"},
        {"neither tag", std::string("RIFF") + std::string(300, 'w') + v1, "Konec"},
        {"shorter than an ID3v1 tag", std::string("RIFF....WAVE"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses this path, so WriteFile has to replace the earlier contents; a
        // leftover tail would change what stands in the last 128 bytes.
        const std::string path = (dir / "f.bin").string();
        testsupport::WriteFile(path, c.bytes);
        EXPECT_EQ(audio::ReadTrackTags(path).title, c.title);
    }
}

// Files written by ffmpeg: an MP3 with ID3v2.3 and ID3v1 tags, an MP3 whose
// ID3v2 tag holds only a track number (the rest comes from ID3v1), a FLAC.
TEST(TrackTagsTest, ReadsTagsOfRealFiles) {
    testsupport::TempDir dir("tags");
    const std::string tone = testmedia::ToneInput("mono", 1, 8000, 0.2);
    const std::string mp3 = (dir / "a.mp3").string(), flac = (dir / "a.flac").string(),
                      onlyTrack = (dir / "b.mp3").string();
    const std::string meta =
        "-metadata title=\"Píseň\" -metadata artist=Kapela -metadata album=Album -metadata track=4 ";
    ASSERT_TRUE(testmedia::Ffmpeg(tone + meta + "-id3v2_version 3 -write_id3v1 1 \"" + mp3 + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + meta + "\"" + flac + "\""));
    ASSERT_TRUE(testmedia::Ffmpeg(tone + "-metadata track=2 -id3v2_version 4 \"" + onlyTrack + "\""));
    // Track 5 here differs from the 2 in the ID3v2 tag, so the checks below can tell the sources
    // apart: the title is filled from ID3v1 while the track already found is kept.
    std::string v1 = "TAG" + std::string("Z ID3v1") + std::string(23, '\0') + std::string(30, '\0') +
                     std::string(30, '\0') + std::string(32, '\0') + std::string(1, '\0') + '\x05' + '\x00';
    // ID3v1 is looked for in the last 128 bytes, so the tag has to be appended after everything
    // ffmpeg wrote.
    testsupport::WriteFile(onlyTrack, testsupport::ReadFile(onlyTrack) + v1);
    for (const std::string& path : {mp3, flac}) {
        SCOPED_TRACE(path);
        const TrackTags t = audio::ReadTrackTags(path);
        EXPECT_EQ(t.title, "Píseň");
        EXPECT_EQ(t.artist, "Kapela");
        EXPECT_EQ(t.album, "Album");
        EXPECT_EQ(t.track, 4);
    }
    const TrackTags mixed = audio::ReadTrackTags(onlyTrack);
    EXPECT_EQ(mixed.title, "Z ID3v1");
    EXPECT_EQ(mixed.track, 2);
    // A path with no file gives empty tags instead of an exception.
    const TrackTags missing = audio::ReadTrackTags((dir / "none.mp3").string());
    EXPECT_EQ(missing.title, "");
}

} // namespace
