// The graphics-card VC-1 path with a recording device: the parameter and slice records built from our own header
// parsing, the reference order of shown pictures, and the refusals of the factory.
#include "video/decoders/vc1_dxva.h"
#include "video/decoders/vc1_stream_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace video;
using vc1test::BitWriter;

struct Submission {
    int surface;
    Vc1DxvaPictureParameters parameters;
    Vc1DxvaSliceInfo slice;
    std::vector<uint8_t> bitstream;
};

struct Record {
    std::vector<Submission> submissions;
    std::vector<std::pair<int, double>> shown; // surface, time
};

class RecordingDevice : public Vc1DxvaDevice {
public:
    RecordingDevice(Record& record, Vc1DxvaConfig config) : record_(record), config_(config) {}
    Vc1DxvaConfig config() const override { return config_; }
    bool beginFrame(int surface) override {
        current_ = surface;
        return true;
    }
    bool submit(const Vc1DxvaPictureParameters& p, const uint8_t* bitstream, size_t length,
                const Vc1DxvaSliceInfo& slice) override {
        record_.submissions.push_back({current_, p, slice, std::vector<uint8_t>(bitstream, bitstream + length)});
        return true;
    }
    void endFrame() override {}
    bool show(int surface, double pts, std::vector<VideoFrame>& out) override {
        record_.shown.emplace_back(surface, pts);
        VideoFrame frame;
        frame.pts = pts;
        out.push_back(std::move(frame));
        return true;
    }

private:
    Record& record_;
    Vc1DxvaConfig config_;
    int current_ = -1;
};

struct Stream {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    Stream() {
        s.PROFILE = 3;
        s.COLORDIFF_FORMAT = 1;
        s.maxCodedWidth = 1920;
        s.maxCodedHeight = 1088;
        s.PULLDOWN = true;
        s.FINTERPFLAG = true;
        e.LOOPFILTER = true;
        e.FASTUVMC = true;
        e.EXTENDED_MV = true;
        e.DQUANT = 1;
        e.VSTRANSFORM = true;
        e.OVERLAP = true;
        e.QUANTIZER = 2;
        e.codedWidth = 1920;
        e.codedHeight = 1088;
    }
    std::vector<uint8_t> codecPrivate(bool codedSize = false) const {
        return vc1test::AdvancedCodecPrivate(s, e, codedSize);
    }
};

enum class Kind { I, P, PIntensity, B, Skipped, Truncated };

// One frame unit. The layers use raw bitplanes (the card reads their bits in the macroblock layer).
std::vector<uint8_t> Frame(const Stream& st, Kind kind, int pqindex = 6) {
    BitWriter w;
    switch (kind) {
    case Kind::I:
        w.put(0b110, 3);
        break;
    case Kind::P:
    case Kind::PIntensity:
        w.put(0, 1);
        break;
    case Kind::B:
        w.put(0b10, 2);
        break;
    case Kind::Skipped:
        w.put(0b1111, 4);
        break;
    case Kind::Truncated:
        w.put(0, 1);
        break;
    }
    w.put(1, 2); // RPTFRM (PULLDOWN)
    if (kind != Kind::Skipped) {
        w.put(1, 1); // RNDCTRL
        w.put(0, 1); // INTERPFRM
        if (kind == Kind::B) vc1test::PutBFraction(w, 3);
        vc1test::PutQuantizer(w, st.s, st.e, pqindex);
    }
    switch (kind) {
    case Kind::I:
        w.put(0b00000, 5); // ACPRED raw
        w.put(0, 1);       // CONDOVER 0
        w.put(0, 1);       // TRANSACFRM
        w.put(0, 1);       // TRANSACFRM2
        w.put(0, 1);       // TRANSDCTAB
        w.put(0, 1);       // DQUANTFRM 0
        break;
    case Kind::P:
    case Kind::PIntensity:
        w.put(0, 1); // MVRANGE 0
        if (kind == Kind::PIntensity) {
            w.put(0b0001, 4); // intensity compensation
            w.put(0b01, 2);   // MVMODE2 mixed
            w.put(20, 6);
            w.put(5, 6);
            w.put(0b00000, 5); // MVTYPEMB raw
        } else {
            w.put(0b001, 3); // 1-MV half-sample
        }
        w.put(0b00000, 5); // SKIPMB raw
        w.put(1, 2);       // MVTAB
        w.put(1, 2);       // CBPTAB
        w.put(0, 1);       // DQUANTFRM
        w.put(0, 1);       // TTMBF 0
        w.put(0, 1);       // TRANSACFRM
        w.put(0, 1);       // TRANSDCTAB
        break;
    case Kind::B:
        w.put(0, 1);       // MVRANGE
        w.put(1, 1);       // MVMODE
        w.put(0b00000, 5); // DIRECTMB raw
        w.put(0b00000, 5); // SKIPMB raw
        w.put(0, 4);       // MVTAB, CBPTAB
        w.put(0, 1);       // DQUANTFRM
        w.put(1, 1);       // TTMBF
        w.put(0, 2);       // TTFRM
        w.put(0, 1);
        w.put(0, 1);
        break;
    default:
        break;
    }
    if (kind != Kind::Truncated)
        for (int i = 0; i < 40; ++i)
            w.put(0xA5, 8); // macroblock layer stand-in
    w.bit(1);
    std::vector<uint8_t> unit;
    vc1test::AppendUnit(unit, kVc1FrameStartCode, w.bytes());
    return unit;
}

std::unique_ptr<VideoDecoder> Make(const Stream& st, Record& record, Vc1DxvaConfig config = {}) {
    return CreateVc1DxvaDecoderWith(1920, 1080, st.codecPrivate(), [&](const Vc1DxvaStream& stream) {
        EXPECT_EQ(stream.codedHeight, 1088u);
        return std::make_unique<RecordingDevice>(record, config);
    });
}

TEST(Vc1Dxva, ParameterRecordsOfEachPictureType) {
    Stream st;
    Record record;
    auto decoder = Make(st, record, {true, false});
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->width(), 1920);
    EXPECT_EQ(decoder->height(), 1080);
    std::vector<VideoFrame> out;
    const Kind kinds[] = {Kind::I, Kind::PIntensity, Kind::B};
    for (Kind k : kinds)
        ASSERT_TRUE(decoder->decode(Frame(st, k).data(), Frame(st, k).size(), 0, false, out));
    ASSERT_EQ(record.submissions.size(), 3u);

    const Vc1DxvaPictureParameters& i = record.submissions[0].parameters;
    EXPECT_EQ(i.wDecodedPictureIndex, 0);
    EXPECT_EQ(i.wDeblockedPictureIndex, 0);
    EXPECT_EQ(i.wForwardRefPictureIndex, 0xFFFF);
    EXPECT_EQ(i.wBackwardRefPictureIndex, 0xFFFF);
    EXPECT_EQ(i.wPicWidthInMBminus1, 1919);
    EXPECT_EQ(i.wPicHeightInMBminus1, 1087);
    EXPECT_EQ(i.bPicIntra, 1);
    EXPECT_EQ(i.bBidirectionalAveragingMode, 0x80 | 0x08 | 0x40);
    EXPECT_EQ(i.bMVprecisionAndChromaRelation, 4);
    EXPECT_EQ(i.bPicScanFixed, 0);
    EXPECT_EQ(i.bPicScanMethod, 1);
    EXPECT_EQ(i.bRcontrol, 1);
    EXPECT_EQ(i.bPicSpatialResid8, 0x20 | 0x10 | 0x08 | 0x02 | 0x01);
    EXPECT_EQ(i.bPicOverflowBlocks, 2 << 6);
    EXPECT_EQ(i.bPicExtrapolation, 1);
    EXPECT_EQ(i.bPicDeblocked, 0x40 | 0x02);
    EXPECT_EQ(i.bPicDeblockConfined, 0x40 | 0x08 | 0x04);
    EXPECT_EQ(i.bReservedBits, 6);
    EXPECT_EQ(i.wBitstreamFcodes, 32);
    EXPECT_EQ(i.wBitstreamPCEelements, 0);

    const Vc1DxvaPictureParameters& p = record.submissions[1].parameters;
    EXPECT_EQ(record.submissions[1].surface, 1);
    EXPECT_EQ(p.wForwardRefPictureIndex, 0);
    EXPECT_EQ(p.wBackwardRefPictureIndex, 0xFFFF);
    EXPECT_EQ(p.bPicIntra, 0);
    EXPECT_EQ(p.bBidirectionalAveragingMode, 0x80 | 0x08 | 0x40 | 0x10) << "intensity compensation";
    EXPECT_EQ(p.bMVprecisionAndChromaRelation, 4) << "MVMODE2 mixed-MV";
    EXPECT_EQ(p.bPic4MVallowed, 1);
    EXPECT_EQ(p.wBitstreamFcodes, 20);
    EXPECT_EQ(p.wBitstreamPCEelements, 5);
    EXPECT_EQ(p.bPicScanMethod, 2);

    const Vc1DxvaPictureParameters& b = record.submissions[2].parameters;
    EXPECT_EQ(b.wForwardRefPictureIndex, 0);
    EXPECT_EQ(b.wBackwardRefPictureIndex, 1);
    EXPECT_EQ(b.bPicBackwardPrediction, 1);
    EXPECT_EQ(b.bPicDeblocked, 0x02) << "no overlap flag in B pictures";
    EXPECT_EQ(b.bPicDeblockConfined, 0x40 | 0x08);
    const Vc1DxvaSliceInfo& slice = record.submissions[2].slice;
    EXPECT_EQ(slice.bReservedBits, 3 + 9);
    EXPECT_EQ(slice.wNumberMBsInSlice, 120 * 68);
    EXPECT_EQ(slice.wQuantizerScaleCode, 6);
    EXPECT_EQ(slice.dwSliceBitsInBuffer % (128 * 8), 0u);
    EXPECT_EQ(record.submissions[2].bitstream.size() * 8, slice.dwSliceBitsInBuffer);
    EXPECT_EQ(
        std::vector<uint8_t>(record.submissions[2].bitstream.begin(), record.submissions[2].bitstream.begin() + 4),
        (std::vector<uint8_t>{0, 0, 1, 0x0D}));
    // Header bits: B type 2, RPTFRM 2, RNDCTRL, INTERPFRM, BFRACTION 3, PQINDEX 5, HALFQP 1 (no PQUANTIZER with
    // QUANTIZER 2), then MVRANGE 1, MVMODE 1, two raw planes 10, MVTAB+CBPTAB 4, DQUANTFRM 1, TTMBF 1, TTFRM 2,
    // TRANSACFRM, TRANSDCTAB: 37 bits, + 32 for the start code.
    EXPECT_EQ(slice.wMBbitOffset, 37 + 32);
}

TEST(Vc1Dxva, ReferenceOrderSkippedPicturesAndFlush) {
    Stream st;
    Record record;
    auto decoder = Make(st, record);
    ASSERT_TRUE(decoder);
    std::vector<VideoFrame> out;
    auto feed = [&](Kind k, double pts) {
        const std::vector<uint8_t> f = Frame(st, k);
        return decoder->decode(f.data(), f.size(), pts, false, out);
    };
    // Before any reference P and B are dropped quietly.
    EXPECT_TRUE(feed(Kind::P, 0.0));
    EXPECT_TRUE(feed(Kind::B, 0.0));
    EXPECT_TRUE(record.submissions.empty());
    // I P B P: shown I, B, P (when the next reference arrives), then the last P at drain.
    EXPECT_TRUE(feed(Kind::I, 0.0));
    EXPECT_TRUE(feed(Kind::P, 2.0));
    EXPECT_TRUE(feed(Kind::B, 1.0));
    EXPECT_TRUE(feed(Kind::P, 3.0));
    // A skipped picture shows the held reference and holds the same surface with its own time.
    EXPECT_TRUE(feed(Kind::Skipped, 4.0));
    decoder->drain(out);
    std::vector<double> times;
    for (const VideoFrame& f : out)
        times.push_back(f.pts);
    EXPECT_EQ(times, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0}));
    // Surfaces rotate and never overwrite a held reference.
    ASSERT_EQ(record.submissions.size(), 4u);
    EXPECT_EQ(record.submissions[3].parameters.wForwardRefPictureIndex, record.submissions[1].surface);

    // After flush P and B are dropped until an I picture; the first P after it shows the I picture.
    out.clear();
    decoder->flush();
    EXPECT_TRUE(feed(Kind::P, 5.0));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(feed(Kind::I, 6.0));
    EXPECT_TRUE(feed(Kind::P, 7.0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 6.0);

    // Discarded times are decoded but not shown.
    out.clear();
    decoder->setDiscardBefore(100.0);
    EXPECT_TRUE(feed(Kind::P, 8.0));
    EXPECT_TRUE(out.empty());
}

TEST(Vc1Dxva, PacketsAndStreamsRefused) {
    Stream st;
    Record record;
    auto decoder = Make(st, record);
    ASSERT_TRUE(decoder);
    std::vector<VideoFrame> out;
    const uint8_t tiny[] = {0, 0, 1};
    EXPECT_FALSE(decoder->decode(tiny, 3, 0, false, out));
    const uint8_t noFrame[] = {0, 0, 1, 0x0E, 0x12, 0x34};
    EXPECT_FALSE(decoder->decode(noFrame, sizeof noFrame, 0, false, out));
    EXPECT_FALSE(decoder->decode(nullptr, 100, 0, false, out));

    // A keyframe packet with sequence and entry-point units before the frame decodes the frame.
    std::vector<uint8_t> keyframe = st.codecPrivate();
    const std::vector<uint8_t> frame = Frame(st, Kind::I);
    keyframe.insert(keyframe.end(), frame.begin(), frame.end());
    EXPECT_TRUE(decoder->decode(keyframe.data(), keyframe.size(), 0, false, out));
    ASSERT_EQ(record.submissions.size(), 1u);
    EXPECT_EQ(record.submissions[0].bitstream[3], 0x0D);

    // A picture whose layer cannot be parsed goes to the card with the shared part and default values.
    const std::vector<uint8_t> cut = Frame(st, Kind::Truncated);
    EXPECT_TRUE(decoder->decode(cut.data(), cut.size(), 1, false, out));
    ASSERT_EQ(record.submissions.size(), 2u);
    EXPECT_EQ(record.submissions[1].parameters.bMVprecisionAndChromaRelation, 4);

    struct Case {
        const char* what;
        void (*change)(Stream&);
    } cases[] = {
        {"interlaced", [](Stream& s) { s.s.INTERLACE = true; }},
        {"main profile", [](Stream& s) { s.s.PROFILE = 1; }},
    };
    for (const Case& c : cases) {
        Stream changed;
        c.change(changed);
        bool asked = false;
        EXPECT_FALSE(CreateVc1DxvaDecoderWith(1920, 1080, changed.codecPrivate(), [&](const Vc1DxvaStream&) {
            asked = true;
            return std::unique_ptr<Vc1DxvaDevice>();
        })) << c.what;
        EXPECT_FALSE(asked) << c.what;
    }
    EXPECT_FALSE(CreateVc1DxvaDecoderWith(1920, 1080, {}, nullptr));
    // Without a device (this system) there is no decoder.
    EXPECT_FALSE(CreateVc1DxvaDecoderWith(1920, 1080, st.codecPrivate(),
                                          [](const Vc1DxvaStream&) { return std::unique_ptr<Vc1DxvaDevice>(); }));
}

} // namespace
