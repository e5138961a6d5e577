// The AVI reader on files made by ffmpeg: the three ways of indexing, stream
// choice, refusals, and the packet interface of the video side.

#include "container_media.h"
#include "media/containers/avi_reader.h"
#include "platform/log.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;

// Renames every chunk of the given id, so that the reader no longer sees it.
std::string HideChunks(const testsupport::TempDir& dir, const std::string& from, const std::string& name,
                       const std::vector<std::string>& ids) {
    std::string bytes = testsupport::ReadFile(from);
    for (const std::string& id : ids)
        for (size_t at = bytes.find(id); at != std::string::npos; at = bytes.find(id, at + 4))
            bytes.replace(at, 4, "JUNK");
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

uint32_t Le32(const std::string& b, size_t at) {
    return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
           (uint32_t(uint8_t(b[at + 3])) << 24);
}
void PutLe(std::string& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}
std::string Le(uint64_t v, int bytes) {
    std::string s(static_cast<size_t>(bytes), '\0');
    PutLe(s, 0, v, bytes);
    return s;
}

// ffmpeg writes OpenDML indexes only past 1 GiB; this gives a small file the
// same: for each of the two streams a standard index chunk (offsets pointing
// at the chunk data, as usual) appended to the file and a super index written
// into the JUNK placeholder of its stream list; then idx1 is hidden.
std::string AddOpenDmlIndex(const testsupport::TempDir& dir, const std::string& from) {
    std::string b = testsupport::ReadFile(from);
    const size_t movi = b.find("movi"), idx1 = b.find("idx1");
    const uint32_t entries = Le32(b, idx1 + 4) / 16;
    size_t strl = 0;
    for (int stream = 0; stream < 2; ++stream) {
        const std::string id = stream == 0 ? "00dc" : "01wb";
        std::string table;
        uint32_t count = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const size_t e = idx1 + 8 + i * 16;
            if (b.compare(e, 4, id) != 0) continue;
            const uint32_t flags = Le32(b, e + 4), offset = Le32(b, e + 8), size = Le32(b, e + 12);
            table += Le(offset + 8, 4) + Le(size | ((flags & 0x10) ? 0u : 0x80000000u), 4);
            ++count;
        }
        const size_t ixPosition = b.size();
        const std::string ix = std::string("ix0") + char('0' + stream) + Le(24 + table.size(), 4) + Le(2, 2) +
                               Le(0, 1) + Le(1, 1) + Le(count, 4) + id + Le(movi, 8) + Le(0, 4) + table;
        b += ix;
        strl = b.find("strl", strl + 4);
        const size_t junk = b.find("JUNK", strl);
        b.replace(junk, 4, "indx");
        const std::string super = Le(4, 2) + Le(0, 1) + Le(0, 1) + Le(1, 4) + id + std::string(12, '\0') +
                                  Le(ixPosition, 8) + Le(ix.size(), 4) + Le(count, 4);
        b.replace(junk + 8, super.size(), super);
    }
    b.replace(idx1, 4, "JUNK");
    const std::string path = (dir / "opendml.avi").string();
    std::ofstream(path, std::ios::binary) << b;
    return path;
}

TEST(AviReader, Idx1OpenDmlAndDataWalkIndexTheSameChunks) {
    testsupport::ScopedAppFolders folders;
    platform::OpenLog("avi test");
    testsupport::TempDir dir("aviindex");
    const std::string original = (dir / "v.avi").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=s=64x48:d=2:r=25 " + containertest::ToneInput(2, 48000) +
                       "-c:v mpeg4 -c:a ac3 " + original));
    // The last picture's idx1 entry says it is over 32 MiB (the file is long enough to hold it): that picture alone
    // is left out, the rest of idx1 is used.
    const std::string hugePicture = (dir / "huge_picture.avi").string();
    {
        std::string b = testsupport::ReadFile(original);
        const size_t idx1 = b.find("idx1");
        size_t last = std::string::npos;
        for (size_t e = idx1 + 8; e + 16 <= idx1 + 8 + Le32(b, idx1 + 4); e += 16)
            if (b.compare(e, 4, "00dc") == 0) last = e;
        ASSERT_NE(last, std::string::npos);
        PutLe(b, last + 12, 33554433, 4);
        b.append(33554433, '\0');
        std::ofstream(hugePicture, std::ios::binary) << b;
    }
    struct Variant {
        std::string path;
        const char* logged;
        int packets = 50;
    };
    const Variant variants[] = {
        {original, "AVI: rejstrik idx1"},
        {hugePicture, "AVI: rejstrik idx1", 49},
        {AddOpenDmlIndex(dir, original), "AVI: rejstrik OpenDML"},
        {HideChunks(dir, original, "no_index.avi", {"idx1", "indx"}), "AVI: rejstrik nepouzitelny -> prochazka dat"},
    };
    const auto reference = DecodeWithProgram(original);
    ASSERT_TRUE(reference.ok);
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.path);
        const auto audio = DecodeWithProgram(v.path);
        ASSERT_TRUE(audio.ok);
        EXPECT_EQ(audio.frames(), reference.frames());
        EXPECT_GT(SnrDb(reference.samples, audio.samples, 2), 150);
        EXPECT_NE(platform::ReadLogTail(0).find(v.logged), std::string::npos);

        // The video side: 50 frames of 0.04 s (one fewer where one is left out) with their keyframe flags.
        auto reader = std::make_unique<audio::AviReader>();
        ASSERT_TRUE(reader->openVideoStream(v.path, 0));
        std::vector<uint8_t> packet;
        int packets = 0, keyframes = 0;
        double lastTime = -1;
        while (reader->readPacket(packet)) {
            EXPECT_GT(reader->lastPacketTime, lastTime);
            lastTime = reader->lastPacketTime;
            keyframes += reader->lastPacketKeyframe;
            ++packets;
        }
        EXPECT_EQ(packets, v.packets);
        double landed = -1;
        ASSERT_TRUE(reader->seekVideo(1.0, &landed));
        if (std::string(v.logged).find("prochazka") != std::string::npos) {
            EXPECT_EQ(keyframes, 0) << "a data walk knows no keyframes";
            EXPECT_DOUBLE_EQ(landed, 1.0) << "and lands exactly on the frame";
        } else {
            EXPECT_GE(keyframes, 1);
            EXPECT_LE(landed, 1.0);
        }
    }
    platform::CloseLog();
}

TEST(AviReader, StreamChoiceAndRefusals) {
    testsupport::TempDir dir("avichoice");
    const std::string pcmFirst = (dir / "pcm_ac3.avi").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -f lavfi -i sine=f=1000:r=48000:d=1 -map 0 -map 1 "
                       "-c:a:0 pcm_s16le -c:a:1 ac3 " +
                       pcmFirst));
    const auto tracks = audio::ListAviAudioTracks(pcmFirst);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].codec, "PCM");
    EXPECT_FALSE(tracks[0].decodable);
    EXPECT_EQ(tracks[1].codec, "AC-3");
    EXPECT_TRUE(tracks[1].decodable);
    auto reader = std::make_unique<audio::AviReader>();
    EXPECT_FALSE(reader->openAudio(pcmFirst, -1)) << "PCM first: the file belongs to the system decoder";
    // A chosen PCM stream is the system decoder's: playing the AC-3 stream in its place would be the wrong track.
    EXPECT_FALSE(reader->openAudio(pcmFirst, 0)) << "chosen PCM: the file belongs to the system decoder";
    ASSERT_TRUE(reader->openAudio(pcmFirst, 1));
    EXPECT_EQ(reader->selectedAudio, 1);
    reader->close();

    const std::string two = (dir / "mp3_ac3.avi").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -f lavfi -i sine=f=1000:r=48000:d=1 -map 0 -map 1 "
                       "-c:a:0 libmp3lame -c:a:1 ac3 " +
                       two));
    for (int chosen : {0, 1}) {
        ASSERT_TRUE(reader->openAudio(two, chosen));
        EXPECT_EQ(reader->selectedAudio, chosen);
        EXPECT_EQ(reader->mpegInUse, chosen == 0);
    }

    const std::string dts = (dir / "dts.avi").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=r=48000:d=1 -ac 2 -c:a dca -strict -2 " + dts));
    EXPECT_FALSE(reader->openAudio(dts, -1)) << "DTS is not decoded by the program";
    EXPECT_FALSE(reader->openAudio((dir / "missing.avi").string(), -1));
}

TEST(AviReader, GarbageBeforeTheFirstAc3FramePlaysAsSilence) {
    testsupport::TempDir dir("avijunk");
    // An AC-3 stream after 1000 bytes of zeros, stored as if it were PCM and
    // then relabelled AC-3 at 192 kbit/s.
    const std::string ac3 = (dir / "a.ac3").string();
    ASSERT_TRUE(Ffmpeg(containertest::ToneInput(2, 48000, 1.0) + "-c:a ac3 -b:a 192k " + ac3));
    const std::string junky = (dir / "junky.raw").string();
    std::ofstream(junky, std::ios::binary) << std::string(1000, '\0') << testsupport::ReadFile(ac3);
    const std::string pcm = (dir / "pcm.avi").string();
    ASSERT_TRUE(Ffmpeg("-f s16le -ar 48000 -ac 2 -i " + junky + " -c:a copy " + pcm));
    std::string b = testsupport::ReadFile(pcm);
    const size_t strf = b.find("strf");
    PutLe(b, strf + 8, 0x2000, 2);
    PutLe(b, strf + 16, 24000, 4);
    const std::string avi = (dir / "junky.avi").string();
    std::ofstream(avi, std::ios::binary) << b;

    auto reader = std::make_unique<audio::AviReader>();
    ASSERT_TRUE(reader->openAudio(avi, -1));
    EXPECT_EQ(reader->startByte, 1000u);
    EXPECT_FALSE(reader->constantFrameSize) << "1000 + n x 768 bytes: timed by the byte rate";
    EXPECT_EQ(reader->startCursor, 2000u) << "1000 bytes at 24000 bytes/s";
    reader.reset();

    const auto ours = DecodeWithProgram(avi);
    auto plain = DecodeWithProgram(ac3);
    ASSERT_TRUE(ours.ok && plain.ok);
    for (size_t i = 0; i < 2000 * 2; ++i)
        ASSERT_EQ(ours.samples[i], 0.0f) << i;
    EXPECT_GT(SnrDb(plain.samples, ours.samples, 2, 2000), 150);
    // A seek into the silence plays the rest of it, then the stream.
    const auto sought = DecodeWithProgram(avi, 1500, 4000);
    EXPECT_EQ(sought.samples[499 * 2], 0.0f);
    std::vector<float> tail(plain.samples.begin(), plain.samples.begin() + 3500 * 2);
    EXPECT_GT(SnrDb(tail, sought.samples, 2, 500), 150);
}

} // namespace
