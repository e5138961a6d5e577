// The length read from a WAV, FLAC or MP3 header against the built-in decoder's count for the same file: equal
// wherever the header states it exactly, within a frame or two where an MP3 stream's frames are counted from its
// size, and the header refused wherever it could say something else than the decoder.

#include "audio/core/decoder.h"
#include "audio/decode/header_length.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// The decoder's frame count and rate for the file (the sound library's own WAV and FLAC reading).
bool DecoderFrames(const std::string& path, uint64_t* frames, uint32_t* rate) {
    audio::core::Decoder decoder;
    const audio::core::DecoderConfig config = audio::core::DecoderConfigInit(audio::core::SampleFormat::Unknown, 0, 0);
    if (decoder.initFile(path.c_str(), &config) != audio::core::Result::Success) return false;
    audio::core::SampleFormat format = audio::core::SampleFormat::Unknown;
    uint32_t channels = 0;
    decoder.getDataFormat(&format, &channels, rate);
    const bool known = decoder.getLength(frames) == audio::core::Result::Success;
    decoder.uninit();
    return known;
}

std::string SoxFile(const testsupport::TempDir& dir, const std::string& name, const std::string& output,
                const std::string& synth) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(testsupport::RunCommand("sox -n " + output + " '" + path + "' synth " + synth), 0) << name;
    return path;
}

std::string FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string BeBytes32(uint32_t v) {
    return std::string{static_cast<char>((v >> 24) & 0xff), static_cast<char>((v >> 16) & 0xff),
                       static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

std::string LeBytes32(uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

TEST(HeaderLength, EqualsTheDecodersCountWhereTheHeaderIsTaken) {
    testsupport::TempDir dir("ulvo-header-length");
    const std::string s16 = SoxFile(dir, "s16.wav", "-r 44100 -c 2 -b 16", "1.37 sine 440");
    // A LIST chunk and a JUNK chunk between fmt and data (as editors leave them).
    const std::string listed = (dir / "listed.wav").string();
    {
        const std::string b = FileBytes(s16);
        const std::string list = std::string("LIST") + LeBytes32(14) + "INFOINAM" + LeBytes32(2) + "ab";
        const std::string junk = std::string("JUNK") + LeBytes32(6) + std::string(6, '\0');
        std::string out = b.substr(0, 36) + list + junk + b.substr(36);
        out.replace(4, 4, LeBytes32(static_cast<uint32_t>(out.size() - 8)));
        WriteBytes(listed, out);
    }
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"16-bit stereo", s16},
        {"8-bit mono at 8 kHz", SoxFile(dir, "u8.wav", "-r 8000 -c 1 -b 8", "0.7 sine 300")},
        {"24-bit six channels (extensible)", SoxFile(dir, "s24.wav", "-r 48000 -c 6 -b 24", "2.001 sine 440")},
        {"32-bit integer", SoxFile(dir, "s32.wav", "-r 96000 -c 2 -b 32 -e signed-integer", "0.5 sine 440")},
        {"32-bit float", SoxFile(dir, "f32.wav", "-r 22050 -c 1 -b 32 -e floating-point", "3.3 sine 440")},
        {"64-bit float", SoxFile(dir, "f64.wav", "-r 44100 -c 2 -b 64 -e floating-point", "0.25 sine 440")},
        {"chunks before the data", listed},
        {"FLAC 16-bit", SoxFile(dir, "a.flac", "-r 44100 -c 2 -b 16", "1.234 sine 440")},
        {"FLAC 24-bit at 96 kHz", SoxFile(dir, "b.flac", "-r 96000 -c 1 -b 24", "0.9 sine 440")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t frames = 0, expectedFrames = 0;
        uint32_t rate = 0, expectedRate = 0;
        ASSERT_TRUE(DecoderFrames(c.path, &expectedFrames, &expectedRate));
        ASSERT_TRUE(audio::ReadLengthFromHeader(c.path, &frames, &rate));
        EXPECT_EQ(frames, expectedFrames);
        EXPECT_EQ(rate, expectedRate);
    }
}

TEST(HeaderLength, LeavesToTheDecoderWhatTheHeaderDoesNotSettle) {
    testsupport::TempDir dir("ulvo-header-length");
    const std::string whole = SoxFile(dir, "whole.wav", "-r 44100 -c 2 -b 16", "1 sine 440");
    const std::string b = FileBytes(whole);
    const std::string cut = (dir / "cut.wav").string();
    WriteBytes(cut, b.substr(0, b.size() - 1000)); // the data chunk says more than there is
    const std::string open = (dir / "open.wav").string();
    {
        std::string s = b;
        s.replace(40, 4, LeBytes32(0xffffffffu)); // written while streaming, never finished
        WriteBytes(open, s);
    }
    const std::string odd = (dir / "odd.wav").string();
    {
        // An odd-sized chunk before the data, its pad byte left out.
        std::string s = b.substr(0, 36) + "abcd" + LeBytes32(3) + "xyz" + b.substr(36);
        s.replace(4, 4, LeBytes32(static_cast<uint32_t>(s.size() - 8)));
        WriteBytes(odd, s);
    }
    const std::string mp3named = (dir / "mp3.wav").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.5 -c:a libmp3lame -f mp3 '" +
                                      mp3named + "'"),
              0);
    const std::string id3flac = (dir / "id3.flac").string();
    WriteBytes(id3flac, std::string("ID3\x04\0\0\0\0\0\x0a", 10) + std::string(10, '\0') +
                       FileBytes(SoxFile(dir, "y.flac", "-r 44100 -c 1 -b 16", "0.5 sine 440")));
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"data chunk cut short", cut},
        {"open-ended data chunk", open},
        {"odd-sized chunk", odd},
        {"IMA ADPCM", SoxFile(dir, "adpcm.wav", "-r 22050 -c 1 -e ima-adpcm", "0.5 sine 440")},
        {"MP3 under a WAV name", mp3named},
        {"FLAC after an ID3 tag", id3flac},
        {"another format", SoxFile(dir, "a.aiff", "-r 44100 -c 1 -b 16", "0.5 sine 440")},
        {"missing file", (dir / "missing.wav").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t frames = 7;
        uint32_t rate = 7;
        EXPECT_FALSE(audio::ReadLengthFromHeader(c.path, &frames, &rate));
        EXPECT_EQ(frames, 7u);
        EXPECT_EQ(rate, 7u);
    }
}

std::string Mp3File(const testsupport::TempDir& dir, const std::string& name, const std::string& options,
                    const std::string& source = "sine=f=440:d=3.3") {
    const std::string path = (dir / name).string();
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + source + " " + options +
                                      " -c:a libmp3lame -f mp3 '" + path + "'"),
              0)
        << name;
    return path;
}

// An ID3v2.4 tag of `body` bytes (padding only).
std::string Id3v2Tag(uint32_t body) {
    std::string t = "ID3\x04";
    t += std::string(2, '\0');
    for (int shift : {21, 14, 7, 0})
        t += static_cast<char>((body >> shift) & 0x7f);
    return t + std::string(body, '\0');
}

// An APEv2 tag with its own header and one item.
std::string ApeTag() {
    const std::string item = LeBytes32(5) + LeBytes32(0) + "Title" + std::string(1, '\0') + "Hello";
    const uint32_t size = static_cast<uint32_t>(item.size() + 32);
    const auto frame = [&](uint32_t flags) {
        return std::string("APETAGEX") + LeBytes32(2000) + LeBytes32(size) + LeBytes32(1) + LeBytes32(flags) +
               std::string(8, '\0');
    };
    return frame(0xa0000000u) + item + frame(0x80000000u);
}

std::string Id3v1Tag() {
    std::string t = "TAG" + std::string("A title");
    t.resize(128, '\0');
    return t;
}

// Where the first frame starts (after the ID3v2 tag ffmpeg writes).
size_t FirstFrame(const std::string& b) {
    if (b.compare(0, 3, "ID3") != 0) return 0;
    return 10 + ((static_cast<size_t>(b[6]) << 21) | (static_cast<size_t>(b[7]) << 14) |
                 (static_cast<size_t>(b[8]) << 7) | static_cast<size_t>(b[9]));
}

TEST(HeaderLength, Mp3LengthMatchesTheDecoder) {
    testsupport::TempDir dir("ulvo-header-length");
    const std::string cbr = Mp3File(dir, "cbr.mp3", "-ac 2 -ar 44100 -b:a 128k");
    const std::string vbr = Mp3File(dir, "vbr.mp3", "-ac 2 -ar 44100 -q:a 4");
    const std::string vbrUntagged = Mp3File(dir, "vbr-bare.mp3", "-ac 2 -ar 44100 -q:a 4 -id3v2_version 0");
    // Two ID3v2 tags in front, the second a large one (as a cover picture makes it).
    const std::string tagged = (dir / "tagged.mp3").string();
    WriteBytes(tagged, Id3v2Tag(300) + Id3v2Tag(70000) + FileBytes(vbrUntagged));
    // An APEv2 tag and then an ID3v1 tag at the end.
    const std::string tailed = (dir / "tailed.mp3").string();
    WriteBytes(tailed, FileBytes(vbrUntagged) + ApeTag() + Id3v1Tag());
    // A VBRI header (as Fraunhofer's encoder writes it) in place of the Xing header of a VBR file: its count of the
    // frames after it at offset 14.
    const std::string vbri = (dir / "vbri.mp3").string();
    {
        std::string b = FileBytes(vbr);
        const size_t at = FirstFrame(b);
        const size_t xing = b.find("Xing", at);
        ASSERT_NE(xing, std::string::npos);
        const std::string count = b.substr(xing + 8, 4);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 180),
                  '\0');
        const std::string header = std::string("VBRI") + std::string{0, 1} + std::string{0x04, 0x41} +
                                   std::string{0, 75} + BeBytes32(static_cast<uint32_t>(b.size() - at)) + count;
        b.replace(at + 36, header.size(), header);
        WriteBytes(vbri, b);
    }
    struct Case {
        const char* what;
        std::string path;
        double seconds; // how far the header's length may be from the decoder's
    } cases[] = {
        {"CBR with an Info header and LAME tag", cbr, 0.0},
        {"VBR with a Xing header and LAME tag", vbr, 0.0},
        {"VBR MPEG-2 mono at 22.05 kHz", Mp3File(dir, "m2.mp3", "-ac 1 -ar 22050 -q:a 6", "sine=f=300:d=2.1"), 0.0},
        {"ID3v2 tags in front", tagged, 0.0},
        {"APE and ID3v1 tags at the end", tailed, 0.05},
        {"VBRI header", vbri, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t frames = 0, expectedFrames = 0;
        uint32_t rate = 0, expectedRate = 0;
        ASSERT_TRUE(DecoderFrames(c.path, &expectedFrames, &expectedRate));
        ASSERT_TRUE(audio::ReadLengthFromHeader(c.path, &frames, &rate));
        EXPECT_EQ(rate, expectedRate);
        const double seconds = static_cast<double>(frames) / rate;
        const double expected = static_cast<double>(expectedFrames) / expectedRate;
        if (c.seconds == 0.0)
            EXPECT_EQ(frames, expectedFrames);
        else
            EXPECT_NEAR(seconds, expected, c.seconds);
    }
}

TEST(HeaderLength, Mp3WithoutACountOrOneBitRateIsLeftToTheDecoder) {
    testsupport::TempDir dir("ulvo-header-length");
    // VBR without a Xing header: the first frames' rate says nothing of the rest.
    const std::string vbr = Mp3File(dir, "vbr.mp3", "-ac 2 -ar 44100 -q:a 2 -write_xing 0", "anoisesrc=d=4:c=pink");
    // One bit rate at the start, another from the middle on.
    const std::string changed = (dir / "changed.mp3").string();
    WriteBytes(changed,
               FileBytes(Mp3File(dir, "a.mp3", "-ac 2 -ar 44100 -b:a 128k -write_xing 0 -id3v2_version 0")) +
                   FileBytes(Mp3File(dir, "b.mp3", "-ac 2 -ar 44100 -b:a 256k -write_xing 0 -id3v2_version 0")));
    // One bit rate at the start and in the middle, another over the last quarter.
    const std::string lateChange = (dir / "late-change.mp3").string();
    WriteBytes(lateChange, FileBytes(Mp3File(dir, "d.mp3", "-ac 2 -ar 44100 -b:a 128k -write_xing 0 -id3v2_version 0",
                                             "anoisesrc=d=9:c=pink")) +
                               FileBytes(Mp3File(dir, "e.mp3", "-ac 2 -ar 44100 -b:a 320k -write_xing 0 -id3v2_version 0",
                                                 "anoisesrc=d=3:c=pink")));
    // A Xing header without the frame count.
    const std::string uncounted = (dir / "uncounted.mp3").string();
    {
        std::string b = FileBytes(Mp3File(dir, "c.mp3", "-ac 2 -ar 44100 -q:a 4"));
        const size_t xing = b.find("Xing", FirstFrame(b));
        ASSERT_NE(xing, std::string::npos);
        b[xing + 7] = static_cast<char>(b[xing + 7] & ~1);
        WriteBytes(uncounted, b);
    }
    const std::string junk = (dir / "junk.mp3").string();
    WriteBytes(junk, std::string(20000, '\x5a'));
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"VBR without a header", vbr},
        {"bit rate changes in the middle", changed},
        {"bit rate changes after the middle", lateChange},
        {"one bit rate throughout, without any header",
         Mp3File(dir, "bare.mp3", "-ac 2 -ar 44100 -b:a 128k -write_xing 0 -id3v2_version 0")},
        {"Xing header without a frame count", uncounted},
        {"no MPEG audio", junk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t frames = 7;
        uint32_t rate = 7;
        EXPECT_FALSE(audio::ReadLengthFromHeader(c.path, &frames, &rate));
        EXPECT_EQ(frames, 7u);
    }
}

} // namespace
