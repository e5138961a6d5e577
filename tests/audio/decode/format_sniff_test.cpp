#include "audio/decode/format_sniff.h"
#include "media_gen.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testmedia::Ffmpeg;
using testsupport::TempDir;

const char* Sniff(const std::string& bytes) {
    return audio::SniffFormatFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Str(const char* s) {
    return s ? s : "(null)";
}

struct SniffCase {
    const char* name;    // file name, often with a misleading extension
    const char* options; // ffmpeg output options; empty = written by the test
    const char* expected;
};

TEST(FormatSniff, GeneratedFilesUnderWrongNames) {
    const SniffCase cases[] = {
        {"film.mkv", "-c:a aac -f mp4", ".mp4"},         {"film.avi", "-c:a ac3 -f matroska", ".mkv"},
        {"film.mp4", "-c:a mp2 -f mpegts", ".ts"},       {"clip.ts", "-c:a libmp3lame -f flv", ".flv"},
        {"song.mp3", "-c:a libopus -f ogg", ".opus"},    {"song.flac", "-c:a pcm_s16le -f wav", ".wav"},
        {"song.wav", "-c:a pcm_s16be -f caf", ".caf"},   {"film.mkv", "-c:a pcm_s16le -f avi", ".avi"},
        {"track.mp3", "-c:a ac3 -f ac3", ".ac3"},        {"track.wav", "-strict -2 -c:a dca -f dts", ".dts"},
        {"song.ogg", "-c:a flac -f flac", ".flac"},      {"noext", "-c:a libmp3lame -f mp3", ".mp3"},
        {"song.mp3", "-c:a pcm_s16be -f aiff", ".aiff"},
    };
    TempDir dir("sniff");
    // Each file in a folder of its own (names repeat), all made by one ffmpeg run.
    std::vector<std::string> paths;
    std::string make = testmedia::ToneInput("stereo", 2, 48000, 0.5);
    for (const SniffCase& c : cases) {
        const std::string sub = (dir / std::to_string(paths.size())).string();
        std::filesystem::create_directories(sub);
        paths.push_back(sub + "/" + c.name);
        make += std::string("-map 0 ") + c.options + " \"" + paths.back() + "\" ";
    }
    ASSERT_TRUE(Ffmpeg(make));
    for (const SniffCase& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.options);
        const std::string& path = paths[static_cast<size_t>(&c - cases)];
        EXPECT_EQ(Str(audio::SniffFormat(path)), c.expected);
        EXPECT_FALSE(audio::LooksLikeWebPage(path));
    }

    // A saved web page under a media name is no media.
    const std::string page = (dir / "stream.mp3").string();
    testsupport::WriteFile(page, "\xEF\xBB\xBF\r\n  \n<!DOCTYPE HTML>\n<html><head><title>x</title></head></html>");
    EXPECT_EQ(audio::SniffFormat(page), nullptr);
    EXPECT_TRUE(audio::LooksLikeWebPage(page));
    const std::string xml = (dir / "feed.mp3").string();
    testsupport::WriteFile(xml, "<?xml version=\"1.0\"?><rss><channel>x</channel></rss>");
    EXPECT_FALSE(audio::LooksLikeWebPage(xml));
    EXPECT_FALSE(audio::LooksLikeWebPage((dir / "missing.mp3").string()));

    // A FIFO under a media name is looked at without waiting for a writer.
    testsupport::ScopedFifo fifo(dir / "pipe.mp3");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(audio::SniffFormat(fifo.str()), nullptr);
    EXPECT_FALSE(audio::LooksLikeWebPage(fifo.str()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(FormatSniff, MislabelledContainerReachesItsReader) {
    TempDir dir("sniff");
    const std::string mp4AsMkv = (dir / "film.MKV").string();
    ASSERT_TRUE(Ffmpeg(testmedia::ToneInput("stereo", 2, 48000, 0.3) + "-c:a aac -f mp4 " + mp4AsMkv));
    EXPECT_TRUE(audio::SniffedContainerIs(mp4AsMkv, ".mp4"));
    EXPECT_FALSE(audio::SniffedContainerIs(mp4AsMkv, ".mkv"));
    EXPECT_EQ(audio::SniffLastPath(mp4AsMkv), ".mp4");
    // A known audio extension is trusted, an unknown one is sniffed.
    EXPECT_TRUE(audio::MatchesFormat(mp4AsMkv, {".mkv"}));
    const std::string unknown = (dir / "download.bin").string();
    std::filesystem::copy_file(mp4AsMkv, unknown);
    EXPECT_TRUE(audio::MatchesFormat(unknown, {".mp4", ".m4a"}));
    EXPECT_FALSE(audio::MatchesFormat(unknown, {".mkv"}));
    const std::string wav = (dir / "x.wav").string();
    std::filesystem::copy_file(mp4AsMkv, wav);
    EXPECT_FALSE(audio::MatchesFormat(wav, {".mp4"}));
    // A non-container extension is never sniffed for the container test.
    EXPECT_FALSE(audio::SniffedContainerIs(wav, ".mp4"));
}

TEST(FormatSniff, ByteRules) {
    EXPECT_EQ(Str(Sniff("fLaC")), ".flac");
    EXPECT_EQ(Sniff("fLa"), nullptr);
    EXPECT_EQ(Sniff("RIFF"), nullptr);
    EXPECT_EQ(Str(Sniff(std::string("RIFF\0\0\0\0WAVE", 12))), ".wav");
    EXPECT_EQ(Str(Sniff(std::string("RIFF\0\0\0\0AVI ", 12))), ".avi");
    // Another RIFF form decides null even when TS packets follow.
    std::string cdxa("RIFF\0\0\0\0CDXA", 12);
    std::string ts(188 * 10, '\0');
    for (int i = 0; i < 10; ++i)
        ts[static_cast<size_t>(i) * 188] = 0x47;
    EXPECT_EQ(Sniff(cdxa + ts), nullptr);
    // Ogg without a known codec header.
    std::string ogg = "OggS" + std::string(60, 'x');
    EXPECT_EQ(Sniff(ogg), nullptr);
    std::string vorbis = "OggS" + std::string(25, '\0') + "\x01vorbis" + std::string(20, '\0');
    EXPECT_EQ(Str(Sniff(vorbis)), ".ogg");
    // TS starting mid-packet, 192-byte M2TS packets, and a buffer one packet short.
    std::string mid(100, '\x01');
    for (int i = 0; i < 9; ++i) {
        std::string packet(188, '\x02');
        packet[0] = 0x47;
        mid += packet;
    }
    EXPECT_EQ(Str(Sniff(mid)), ".ts");
    std::string m2ts;
    for (int i = 0; i < 9; ++i) {
        std::string packet(192, '\x02');
        packet[0] = 0x47;
        m2ts += packet;
    }
    EXPECT_EQ(Str(Sniff(m2ts)), ".ts");
    std::string shortTs = m2ts.substr(0, 192 * 8);
    EXPECT_EQ(Sniff(shortTs), nullptr);
    EXPECT_EQ(Str(Sniff(std::string("\x1A\x45\xDF\xA3", 4))), ".mkv");
    EXPECT_EQ(Str(Sniff(std::string("FLV\x01\x05\0\0\0\x09", 9))), ".flv");
    EXPECT_EQ(Sniff(std::string("FLV\x01\x06\0\0\0\x09", 9)), nullptr);
    EXPECT_EQ(Str(Sniff("ID3\x04")), ".mp3");
}

TEST(FormatSniff, ExtensionsAndCodecNames) {
    EXPECT_EQ(audio::LowerExtension("C:\\a.b\\file"), "");
    EXPECT_EQ(audio::LowerExtension("/music/a.b/file"), "");
    EXPECT_EQ(audio::LowerExtension("http://host/x.MP3?sig=1.txt"), "mp3");
    EXPECT_EQ(audio::LowerExtension("HTTPS://host/x.Flac#frag.wav"), "flac");
    EXPECT_EQ(audio::LowerExtension("/music/song."), "");
    EXPECT_EQ(audio::LowerExtension("/music/song.Mp3"), "mp3");
    EXPECT_EQ(audio::LowerExtension("/music/a?b.ogg"), "ogg");
    EXPECT_TRUE(audio::HasKnownMediaExtension("/a/b.M2TS"));
    EXPECT_TRUE(audio::HasKnownMediaExtension("/a/b.ec3"));
    EXPECT_FALSE(audio::HasKnownMediaExtension("/a/b.txt"));
    EXPECT_FALSE(audio::HasKnownMediaExtension("/a/b"));
    EXPECT_TRUE(audio::IsAc3OrDtsCodec("E-AC-3"));
    EXPECT_FALSE(audio::IsAc3OrDtsCodec("AC3"));
    EXPECT_TRUE(audio::NeedsSystemDecoder("AAC"));
    EXPECT_FALSE(audio::NeedsSystemDecoder("DTS"));
    EXPECT_FALSE(audio::NeedsSystemDecoder(""));
}

} // namespace
