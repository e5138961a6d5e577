// The CAF reader on hand-made headers and the raw AC-3/DTS reader on
// generated streams: sample conversion, refusals, measuring and seeking.

#include "container_media.h"
#include "media/containers/caf_reader.h"
#include "media/containers/raw_ac3_dts_reader.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;

// Writes the highest byte first, the order CAF uses for its header fields: Be(32, 8) is seven zero
// bytes and then 0x20.
std::string Be(uint64_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// The tests fill this by position, so the order of the fields matters. Nothing ties bytesPerPacket
// to channels and bits, which lets a test describe a contradictory format.
struct CafDesc {
    double rate = 48000;
    const char* format = "lpcm";
    uint32_t flags = 0; // 1 float, 2 little-endian
    uint32_t bytesPerPacket = 2;
    uint32_t channels = 1;
    uint32_t bits = 16;
};

// A dataSize of -2 stands for the true size, which includes the 4 bytes written before the
// samples. Other values go into the file unchanged, so -1 becomes eight 0xff bytes and 1000 can
// overstate a short file.
std::string MakeCaf(const CafDesc& d, const std::string& samples, int64_t dataSize = -2) {
    uint64_t rateBits;
    // The rate is stored as the bit pattern of a double; copying it into an integer lets Be() put
    // its bytes in order.
    std::memcpy(&rateBits, &d.rate, 8);
    // The fields add up to the 32 bytes declared for the chunk only while `format` has exactly
    // four characters, hence the trailing space in "aac ".
    std::string desc = Be(rateBits, 8) + d.format + Be(d.flags, 4) + Be(d.bytesPerPacket, 4) + Be(1, 4) +
                       Be(d.channels, 4) + Be(d.bits, 4);
    const uint64_t size = dataSize == -2 ? samples.size() + 4 : static_cast<uint64_t>(dataSize);
    // The 3-byte "free" chunk makes the reader step over a chunk it does not need, and one of odd
    // length without padding, before it finds the data.
    return std::string("caff") + Be(1, 2) + Be(0, 2) + "desc" + Be(32, 8) + desc + "free" + Be(3, 8) + "xyz" + "data" +
           Be(size, 8) + Be(0, 4) + samples;
}

struct CafRead {
    bool opened = false;
    uint32_t rate = 0;
    std::vector<float> samples;
};

// Each call overwrites the same t.caf. When the file is refused, the rate stays 0 and the samples
// stay empty.
CafRead ReadCaf(const testsupport::TempDir& dir, const std::string& bytes) {
    const std::string path = (dir / "t.caf").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    CafRead out;
    auto reader = std::make_unique<audio::CafReader>();
    out.opened = reader->open(path);
    if (!out.opened) return out;
    out.rate = reader->sampleRate;
    std::vector<float> buffer(64 * reader->channels);
    uint64_t got = 0;
    // Reads in blocks of 64 frames and keeps only the `got` frames delivered, so a short last
    // block adds no stale samples. Any result other than Success ends the loop, an error just like
    // the end of data.
    while (reader->readFrames(buffer.data(), 64, &got) == audio::core::Result::Success)
        out.samples.insert(out.samples.end(), buffer.begin(), buffer.begin() + got * reader->channels);
    return out;
}

TEST(CafReader, ConvertsEverySampleKindAndRefusesWhatItCannotPlay) {
    testsupport::TempDir dir("caf");
    struct Case {
        const char* what;
        CafDesc desc;
        std::string bytes;
        std::vector<float> expected;
    };
    const float f = 0.25f;
    std::string floatLe(4, '\0');
    // Copies the float in the machine's own byte order, so the bytes are little-endian only on a
    // little-endian host.
    std::memcpy(floatLe.data(), &f, 4);
    // Integers are divided by their full negative range: 0x7f gives 127/128 = 0.9921875 and 0x4000
    // gives 16384/32768 = 0.5. These values are exact in a float, so they can be compared for
    // equality. Data with zero bytes needs an explicit length, or the string would end at the
    // first of them.
    const std::vector<Case> cases = {
        {"8-bit is signed", {48000, "lpcm", 0, 1, 1, 8}, "\x80\x7f", {-1.0f, 0.9921875f}},
        {"16-bit big-endian", {48000, "lpcm", 0, 2, 1, 16}, std::string("\x80\x00\x40\x00", 4), {-1.0f, 0.5f}},
        {"24-bit big-endian", {48000, "lpcm", 0, 3, 1, 24}, std::string("\x80\x00\x00", 3), {-1.0f}},
        {"24-bit little-endian", {48000, "lpcm", 2, 3, 1, 24}, "\xff\xff\x7f", {8388607.0f / 8388608.0f}},
        {"32-bit float little-endian", {48000, "lpcm", 3, 4, 1, 32}, floatLe, {0.25f}},
        {"64-bit integers play silence", {48000, "lpcm", 0, 8, 1, 64}, std::string(8, '\x7f'), {0.0f}},
    };
    for (const Case& c : cases) {
        const CafRead r = ReadCaf(dir, MakeCaf(c.desc, c.bytes));
        ASSERT_TRUE(r.opened) << c.what;
        EXPECT_EQ(r.samples, c.expected) << c.what;
    }
    struct Refusal {
        const char* what;
        std::string bytes;
    };
    // Each entry breaks one thing. Two 16-bit channels need 4 bytes per packet, not 3. The cut at
    // 30 bytes leaves 20 bytes of file and chunk heads and only 10 of the 32 description bytes.
    const std::vector<Refusal> refusals = {
        {"16-bit float", MakeCaf({48000, "lpcm", 1, 2, 1, 16}, "ab")},
        {"3 bytes per packet for 2 x 16 bits", MakeCaf({48000, "lpcm", 0, 3, 2, 16}, "abc")},
        {"compressed", MakeCaf({48000, "aac ", 0, 2, 1, 16}, "ab")},
        {"empty data chunk", MakeCaf({48000, "lpcm", 0, 2, 1, 16}, "")},
        {"no file header", "riff" + MakeCaf({}, "ab").substr(4)},
        {"cut inside the description", MakeCaf({}, "ab").substr(0, 30)},
    };
    for (const Refusal& r : refusals)
        EXPECT_FALSE(ReadCaf(dir, r.bytes).opened) << r.what;

    // Rates round to the nearest integer; a data size of -1 runs to the end.
    EXPECT_EQ(ReadCaf(dir, MakeCaf({22049.5, "lpcm", 0, 2, 1, 16}, "ab")).rate, 22050u);
    EXPECT_EQ(ReadCaf(dir, MakeCaf({22049.4, "lpcm", 0, 2, 1, 16}, "ab")).rate, 22049u);
    // Ten bytes are five 16-bit samples; the 4 bytes ahead of them must not be counted as sound.
    EXPECT_EQ(ReadCaf(dir, MakeCaf({}, std::string(10, '\0'), -1)).samples.size(), 5u);
    // A data size larger than the file delivers what is there.
    EXPECT_EQ(ReadCaf(dir, MakeCaf({}, std::string(10, '\0'), 1000)).samples.size(), 5u);
}

TEST(CafReader, SeekBeyondTheEndLandsOnTheEnd) {
    testsupport::TempDir dir("cafseek");
    const std::string path = (dir / "t.caf").string();
    // Twenty bytes of 16-bit mono are 10 frames, which is where the cursor must stop.
    std::ofstream(path, std::ios::binary) << MakeCaf({}, std::string(20, '\x10'));
    auto reader = std::make_unique<audio::CafReader>();
    ASSERT_TRUE(reader->open(path));
    EXPECT_EQ(reader->seekFrames(1000), audio::core::Result::Success);
    EXPECT_EQ(reader->cursor, 10u);
    float out[4];
    // Starts at a wrong value so that the 0 expected below proves readFrames wrote it.
    uint64_t got = 9;
    EXPECT_EQ(reader->readFrames(out, 4, &got), audio::core::Result::AtEnd);
    EXPECT_EQ(got, 0u);
    reader->close();
    // A closed reader must report misuse, which differs from the AtEnd it gave just before.
    EXPECT_EQ(reader->readFrames(out, 4, &got), audio::core::Result::InvalidOperation);
}

TEST(RawAc3Reader, MeasuresSeeksAndRefuses) {
    testsupport::TempDir dir("rawac3");
    const std::string ac3 = (dir / "a.ac3").string();
    // 100 frames of 1536 bytes at 48 kHz (384 kbit/s).
    ASSERT_TRUE(Ffmpeg("-f lavfi -i \"sine=f=300:r=48000:d=3.2\" -ac 2 -c:a ac3 -b:a 384k -frames:a 100 " + ac3));
    const std::string frames = testsupport::ReadFile(ac3);
    // Bytes and samples happen to agree here: an AC-3 frame holds 1536 samples and at this bit
    // rate also takes 1536 bytes. The 153600 expected for lengthFrames below counts samples.
    ASSERT_EQ(frames.size(), 153600u);
    const std::string junky = (dir / "junky.AC3").string();
    // 0x0b is the first byte of the AC-3 sync word 0b 77, so the junk offers ten false starts
    // right up to the real one.
    std::ofstream(junky, std::ios::binary) << std::string(10, '\x0b') << frames;

    auto reader = std::make_unique<audio::RawAc3DtsReader>();
    ASSERT_TRUE(reader->open(junky));
    EXPECT_EQ(reader->dataStart, 10);
    EXPECT_TRUE(reader->exactFrames);
    EXPECT_EQ(reader->lengthFrames, 153600u);
    // 5000 = 3 x 1536 + 392 lies in the fourth frame. Decoding starts one frame earlier, so 1536 +
    // 392 samples are dropped. Frame 1000 lies in the first frame, which has none before it, so
    // only 1000 are dropped.
    ASSERT_EQ(reader->seekFrames(5000), audio::core::Result::Success);
    EXPECT_EQ(reader->pendingSkipFrames, 1536u + 392u) << "one frame of lead-in";
    ASSERT_EQ(reader->seekFrames(1000), audio::core::Result::Success);
    EXPECT_EQ(reader->pendingSkipFrames, 1000u);
    // Seeking matches continuous reading.
    const auto all = DecodeWithProgram(junky);
    ASSERT_EQ(all.frames(), 153600u);
    // The targets are inside a frame, exactly on a frame boundary, and 600 frames before the end,
    // where fewer than 4096 remain.
    for (uint64_t target : {uint64_t(5000), uint64_t(1536 * 50), uint64_t(153000)}) {
        const auto part = DecodeWithProgram(junky, target, 4096);
        std::vector<float> expected(all.samples.begin() + target * 2, all.samples.end());
        expected.resize(std::min(expected.size(), part.samples.size()));
        EXPECT_GT(SnrDb(expected, part.samples, 2), 60) << target;
    }

    // Two trailing bytes: no longer exact, timed by the byte rate.
    const std::string trailing = (dir / "trailing.ac3").string();
    std::ofstream(trailing, std::ios::binary) << frames << "xy";
    // The reader is opened again without close(), so open() must replace everything the last file
    // left behind.
    ASSERT_TRUE(reader->open(trailing));
    EXPECT_FALSE(reader->exactFrames);
    EXPECT_NEAR(static_cast<double>(reader->lengthFrames), 153600.0, 2.0);

    // A seek into a region without frames succeeds and then reads nothing.
    const std::string hole = (dir / "hole.ac3").string();
    // Four real frames are enough for the file to open. At 48000 bytes per second the seek to 10 s
    // aims at about byte 480000, well inside the zeros.
    std::ofstream(hole, std::ios::binary) << frames.substr(0, 1536 * 4) << std::string(2 * 1024 * 1024, '\0');
    ASSERT_TRUE(reader->open(hole));
    EXPECT_EQ(reader->seekFrames(48000 * 10), audio::core::Result::Success);
    float out[64];
    uint64_t got = 1;
    EXPECT_EQ(reader->readFrames(out, 32, &got), audio::core::Result::AtEnd);

    struct Refusal {
        const char* what;
        std::string bytes;
    };
    // The second entry is filled with the first sync byte but never has the 0x77 that must follow
    // it.
    const std::vector<Refusal> refusals = {
        {"two frames only", frames.substr(0, 1536 * 2)},
        {"no frames in the first 8 MiB", std::string(9 * 1024 * 1024, '\x0b')},
        {"empty", ""},
    };
    for (const Refusal& r : refusals) {
        const std::string path = (dir / "refused.ac3").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << r.bytes;
        EXPECT_FALSE(reader->open(path)) << r.what;
    }
    const std::string dts = (dir / "a.dts").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -ac 2 -c:a dca -strict -2 " + dts));
    EXPECT_FALSE(reader->open(dts)) << "DTS frames give no samples here";
    const std::string eac3 = (dir / "a.eac3").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -ac 2 -c:a eac3 " + eac3));
    // E-AC-3 begins with the same sync word as AC-3, so that word alone cannot decide the refusal.
    EXPECT_FALSE(reader->open(eac3));

    // The extension is compared without regard to case, ignores a URL's query and fragment, and
    // counts only at the end of the name.
    EXPECT_TRUE(audio::HasRawAc3DtsExtension("/x/FILM.AC3"));
    EXPECT_TRUE(audio::HasRawAc3DtsExtension("http://host/a.ac3?token=1#x"));
    EXPECT_FALSE(audio::HasRawAc3DtsExtension("/x/a.ac3.mp4"));
}

} // namespace
