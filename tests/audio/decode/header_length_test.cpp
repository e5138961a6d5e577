// The length read from a WAV or FLAC header against the built-in decoder's count for the same file: equal wherever
// the header is taken, and the header refused wherever it could say something else than the decoder.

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

} // namespace
