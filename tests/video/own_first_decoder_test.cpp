// The hand-over from the program's own decoder to a second one when the own decoder refuses a stream: which
// packets the second decoder gets (the pictures since the key frame again, unless there were too many), which
// pictures come out, and that damage alone never hands over.

#include "video/own_first_decoder.h"

#include <gtest/gtest.h>

namespace {

// Decodes every packet into a picture whose pts is the packet's; packet byte 'R' is refused as unsupported, 'D'
// fails as damage.
struct FakeOwn : video::VideoDecoder {
    bool refused = false;
    bool decode(const uint8_t* data, size_t, double pts, bool, std::vector<video::VideoFrame>& out) override {
        refused = data[0] == 'R';
        if (data[0] == 'R' || data[0] == 'D') return false;
        video::VideoFrame f;
        f.pts = pts;
        out.push_back(f);
        return true;
    }
    void flush() override {}
    void setDiscardBefore(double) override {}
    int width() const override { return 16; }
    int height() const override { return 16; }
    bool refusesStream() const override { return refused; }
};

// Records what it is given; hands out a picture per packet unless it lies before the discard threshold.
struct FakeFallback : video::VideoDecoder {
    std::vector<double>* seen;
    double discard = -1;
    explicit FakeFallback(std::vector<double>* s) : seen(s) {}
    bool decode(const uint8_t*, size_t, double pts, bool, std::vector<video::VideoFrame>& out) override {
        seen->push_back(pts);
        if (discard >= 0 && pts < discard) return true;
        video::VideoFrame f;
        f.pts = pts;
        out.push_back(f);
        return true;
    }
    void flush() override {}
    void setDiscardBefore(double t) override { discard = t; }
    int width() const override { return 16; }
    int height() const override { return 16; }
};

struct Outcome {
    std::vector<double> fallbackPackets, shown;
};

// packets: one letter each ('K' key frame, 'P' inter, 'R' refused, 'D' damaged); pts = position.
Outcome Play(const std::string& packets, size_t replayLimit) {
    Outcome run;
    video::OwnFirstDecoder decoder(
        std::make_unique<FakeOwn>(), [&run] { return std::make_unique<FakeFallback>(&run.fallbackPackets); },
        replayLimit);
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<video::VideoFrame> out;
        const uint8_t byte = static_cast<uint8_t>(packets[i]);
        decoder.decode(&byte, 1, double(i), packets[i] == 'K', out);
        for (const auto& f : out)
            run.shown.push_back(f.pts);
    }
    return run;
}

TEST(OwnFirstDecoder, HandsOverAtTheRefusedPictureWithThePicturesSinceTheKeyFrame) {
    const struct {
        const char* name;
        std::string packets;
        size_t replayLimit;
        std::vector<double> fallbackPackets, shown;
    } cases[] = {
        {"refused after a key frame", "KPPKPRPP", 100, {3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"damage does not hand over", "KPDPKP", 100, {}, {0, 1, 3, 4, 5}},
        {"too much to replay: from the refused picture on", "KPPPRP", 2, {4, 5}, {0, 1, 2, 3, 4, 5}},
        {"refused at once", "RPKP", 100, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Play(c.packets, c.replayLimit);
        EXPECT_EQ(run.fallbackPackets, c.fallbackPackets);
        EXPECT_EQ(run.shown, c.shown);
    }
}

} // namespace
