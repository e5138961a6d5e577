// Through the program: films of the VC-1 test encoder (WMV3 in ASF and in Matroska, WVC1 in Matroska), opened by
// the video engine, which picks the program's own WMV3 decoder (WVC1 goes to the system decoder); every handed-out
// picture equals ffmpeg's (libavcodec's, with its exact arithmetic) decoding of the same file, in order and with its
// time.
#include "support/temp_dir.h"
#include "video/decoders/vc1_inter_writer.h"
#include "video/decoders/vc1_switch_film.h"
#include "video/engine_support.h"
#include "video/film_walker.h"
#include "video/picture/nv12_convert.h"
#include "video/video_stream.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using vc1test::BitWriter;

constexpr uint32_t kWidth = 176, kHeight = 120;
constexpr int kPictures = 30;

struct Stream {
    std::vector<uint8_t> structC; // WMV3; WVC1: the sequence header and entry point units
    std::vector<std::vector<uint8_t>> packets;
    std::vector<bool> keyframes;
};

// Intra pictures every tenth picture, P pictures between them (1-MV and 4-MV, intra blocks, variable transforms,
// loop filter).
Stream MakeStream() {
    Stream st;
    vc1test::StructC sc;
    sc.profile = 1;
    sc.loopFilter = true;
    sc.vstransform = true;
    sc.quantizer = 3;
    st.structC = vc1test::StructCBytes(sc);
    video::Vc1SequenceHeader s;
    video::Vc1EntryPoint e;
    EXPECT_TRUE(video::ParseWmv3SequenceHeader(st.structC.data(), st.structC.size(), s, e));
    const int mbCols = (kWidth + 15) / 16, mbRows = (kHeight + 15) / 16;
    const int pquant = 8;
    vc1test::Random rng;
    rng.state = 99;
    for (int i = 0; i < kPictures; ++i) {
        BitWriter w;
        w.put(static_cast<uint32_t>(i & 3), 2); // FRMCNT
        const bool intra = i % 10 == 0;
        if (intra) {
            w.bit(0);
            w.put(0, 7);
            vc1test::PutQuantizer(w, s, e, pquant);
            vc1test::IntraOptions o;
            o.pqindex = o.pquant = pquant;
            vc1test::PutTransAcFrm(w, 0);
            vc1test::PutTransAcFrm(w, 0);
            w.bit(0);
            vc1test::PutIntraMacroblocks(w, rng, o, mbCols, mbRows);
        } else {
            w.bit(1);
            vc1test::PutQuantizer(w, s, e, pquant);
            w.put(0b01, 2); // MVMODE: mixed-MV
            w.put(0, 5);    // MVTYPEMB raw
            w.put(0, 5);    // SKIPMB raw
            w.put(1, 2);    // MVTAB
            w.put(2, 2);    // CBPTAB
            w.bit(0);       // TTMBF: transform types per macroblock
            w.bit(0);       // TRANSACFRM
            w.bit(0);       // TRANSDCTAB
            vc1test::POptions o;
            o.pqindex = o.pquant = pquant;
            o.mvMode = video::kVc1MvMixed;
            o.mvtab = 1;
            o.cbptab = 2;
            o.ttmbf = false;
            o.mix.fourMvPercent = 30;
            o.mix.skipPercent = 20;
            o.mix.intraPercent = 5;
            o.mix.mix.maxCoefficients = 3;
            vc1test::PWriter writer(o, mbCols, mbRows, true);
            writer.write(w, rng);
        }
        w.put(0, 8);
        st.packets.push_back(w.bytes());
        st.keyframes.push_back(intra);
    }
    return st;
}

// WVC1: intra pictures every tenth picture, P pictures between them, each behind a frame start code.
Stream MakeAdvancedStream() {
    Stream st;
    video::Vc1SequenceHeader s;
    video::Vc1EntryPoint e;
    s.PROFILE = 3;
    s.LEVEL = 1;
    s.COLORDIFF_FORMAT = 1;
    s.maxCodedWidth = kWidth;
    s.maxCodedHeight = kHeight;
    e.CLOSED_ENTRY = true;
    e.FASTUVMC = true;
    e.LOOPFILTER = true;
    e.QUANTIZER = 3;
    e.codedWidth = kWidth;
    e.codedHeight = kHeight;
    st.structC = vc1test::AdvancedCodecPrivate(s, e, true);
    const int mbCols = (kWidth + 15) / 16, mbRows = (kHeight + 15) / 16;
    const int pquant = 7;
    vc1test::Random rng;
    rng.state = 5;
    for (int i = 0; i < kPictures; ++i) {
        BitWriter w;
        const bool intra = i % 10 == 0;
        if (intra) {
            w.put(0b110, 3);
            w.bit(0);
            vc1test::PutQuantizer(w, s, e, pquant);
            w.put(0, 5); // ACPRED raw
            vc1test::PutTransAcFrm(w, 0);
            vc1test::PutTransAcFrm(w, 0);
            w.bit(0);
            vc1test::IntraOptions o;
            o.pqindex = o.pquant = pquant;
            vc1test::PutIntraMacroblocks(w, rng, o, mbCols, mbRows, [](BitWriter& bw, vc1test::Random& r, int, int) {
                bw.bit(r.chance(50));
                return 7;
            });
        } else {
            w.bit(0);
            w.bit(static_cast<uint32_t>(i & 1)); // RNDCTRL
            vc1test::PutQuantizer(w, s, e, pquant);
            w.put(0b1, 1); // MVMODE: 1-MV
            w.put(0, 5);   // SKIPMB raw
            w.put(3, 2);   // MVTAB
            w.put(1, 2);   // CBPTAB
            w.bit(0);      // TRANSACFRM
            w.bit(0);      // TRANSDCTAB
            vc1test::POptions o;
            o.pqindex = o.pquant = pquant;
            o.mvtab = 3;
            o.cbptab = 1;
            o.mix.skipPercent = 20;
            o.mix.mix.maxCoefficients = 3;
            vc1test::PWriter writer(o, mbCols, mbRows, false);
            writer.write(w, rng);
        }
        w.put(0, 8);
        std::vector<uint8_t> unit;
        vc1test::AppendUnit(unit, video::kVc1FrameStartCode, w.bytes());
        st.packets.push_back(unit);
        st.keyframes.push_back(intra);
    }
    return st;
}

void Le32(std::ofstream& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.write(b, 4);
}

// The stream in the RCV file layout of VC-1 test streams (ffmpeg reads it and copies the packets into other
// containers): frame count and 0xC5, STRUCT_C, the size, STRUCT_B, then per picture its size with the key-frame
// flag, its time in milliseconds and its bytes.
void WriteRcv(const std::string& path, const Stream& st, uint32_t width = kWidth, uint32_t height = kHeight) {
    std::ofstream out(path, std::ios::binary);
    Le32(out, static_cast<uint32_t>(st.packets.size()) | 0xC5000000u);
    Le32(out, 4);
    out.write(reinterpret_cast<const char*>(st.structC.data()), 4);
    Le32(out, height);
    Le32(out, width);
    Le32(out, 12);
    Le32(out, 0);  // level, HRD buffer
    Le32(out, 0);  // HRD rate
    Le32(out, 25); // frames a second
    for (size_t i = 0; i < st.packets.size(); ++i) {
        Le32(out, static_cast<uint32_t>(st.packets[i].size()) | (st.keyframes[i] ? 0x80000000u : 0));
        Le32(out, static_cast<uint32_t>(i * 40));
        out.write(reinterpret_cast<const char*>(st.packets[i].data()),
                  static_cast<std::streamsize>(st.packets[i].size()));
    }
}

// The elementary-stream layout ffmpeg reads as raw VC-1: the sequence header and entry point, then the pictures.
void WriteElementary(const std::string& path, const Stream& st) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(st.structC.data()), static_cast<std::streamsize>(st.structC.size()));
    for (const std::vector<uint8_t>& p : st.packets)
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
}

class Vc1Films : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { video::SetGpuConvertsNv12(false); }
};

TEST_P(Vc1Films, OwnDecoderPicturesEqualFfmpegInOrderWithTheirTimes) {
    testsupport::TempDir dir;
    const std::string kind = GetParam();
    const bool advanced = kind == "wvc1.mkv";
    const std::string source = (dir / (advanced ? "film.vc1" : "film.rcv")).string();
    const std::string path = (dir / ("film." + kind)).string();
    if (advanced)
        WriteElementary(source, MakeAdvancedStream());
    else
        WriteRcv(source, MakeStream());
    videotest::Capture("ffmpeg -nostdin -v error -y " + std::string(advanced ? "-f vc1 -r 25 " : "") + "-i \"" +
                       source + "\" -c copy \"" + path + "\" 2>/dev/null");
    const std::string raw = videotest::Capture("ffmpeg -nostdin -v error -flags bitexact -threads 1 -i \"" + path +
                                               "\" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt nv12 -");
    const size_t size = size_t{kWidth} * kHeight * 3 / 2;
    ASSERT_EQ(raw.size(), size * kPictures);

    video::SetGpuConvertsNv12(true);
    video::VideoStream engine;
    ASSERT_TRUE(engine.open(path, -1));
    ASSERT_TRUE(video::WaitForOpen(engine)) << static_cast<int>(engine.openStatus());
    std::vector<video::VideoFrame> shown;
    const video::FilmWalk walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame& f) {
        shown.push_back(f);
        return true;
    });
    EXPECT_TRUE(walk.reachedEnd);
    ASSERT_EQ(shown.size(), static_cast<size_t>(kPictures));
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        ASSERT_EQ(shown[i].width, kWidth);
        ASSERT_EQ(shown[i].height, kHeight);
        const std::string reference = raw.substr(i * size, size);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), shown[i].nv12.begin(), shown[i].nv12.end(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
        EXPECT_NEAR(shown[i].pts, i * 0.04, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, Vc1Films, ::testing::Values("asf", "mkv", "wvc1.mkv"), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// A WMV3 film with B pictures (I P B P B in decoding order) in containers that give the pictures no times of their own
// (AVI numbers its frames; the Matroska copy carries the decoding order's): the own decoder puts them in display
// order. Whatever the timing of the engine's threads, every run hands out the same pictures at the same times, as
// many as ffmpeg decodes.
class Vc1FilmsWithB : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { video::SetGpuConvertsNv12(false); }
};

TEST_P(Vc1FilmsWithB, EveryRunGivesTheSamePicturesAtTheSameTimes) {
    testsupport::TempDir dir;
    const vc1test::SwitchFilm film = vc1test::MakeSwitchFilm();
    Stream st;
    st.structC = film.codecPrivate;
    st.packets = film.packets;
    for (size_t i = 0; i < st.packets.size(); ++i)
        st.keyframes.push_back(i == 0);
    const std::string source = (dir / "film.rcv").string();
    const std::string path = (dir / (std::string("film.") + GetParam())).string();
    WriteRcv(source, st, film.width, film.height);
    videotest::Capture("ffmpeg -nostdin -v error -y -i \"" + source + "\" -c copy \"" + path + "\" 2>/dev/null");
    const std::string raw = videotest::Capture("ffmpeg -nostdin -v error -flags bitexact -threads 1 -i \"" + path +
                                               "\" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt nv12 -");
    const size_t size = size_t{film.width} * film.height * 3 / 2;
    ASSERT_EQ(raw.size(), size * film.packets.size());

    video::SetGpuConvertsNv12(true);
    std::vector<double> firstTimes;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        video::VideoStream engine;
        ASSERT_TRUE(engine.open(path, -1));
        ASSERT_TRUE(video::WaitForOpen(engine)) << static_cast<int>(engine.openStatus());
        std::vector<video::VideoFrame> shown;
        const video::FilmWalk walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame& f) {
            shown.push_back(f);
            return true;
        });
        EXPECT_TRUE(walk.reachedEnd);
        ASSERT_EQ(shown.size(), film.packets.size());
        std::vector<double> times;
        for (size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            const std::string reference = raw.substr(i * size, size);
            EXPECT_TRUE(std::equal(reference.begin(), reference.end(), shown[i].nv12.begin(), shown[i].nv12.end(),
                                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
            times.push_back(shown[i].pts);
        }
        if (run == 0) {
            firstTimes = times;
            for (size_t i = 0; i < times.size(); ++i)
                EXPECT_NEAR(times[i], i * 0.04, 0.002) << "picture " << i; // a frame slot each, as ffmpeg's
        } else {
            EXPECT_EQ(times, firstTimes);
        }
        engine.close();
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, Vc1FilmsWithB, ::testing::Values("avi", "mkv"));

} // namespace
