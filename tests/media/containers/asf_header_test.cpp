// The ASF header summary a playlist uses for films without sound: which streams a header declares and its length,
// on headers built here byte by byte (damaged ones included) and on files made by ffmpeg.

#include "container_media.h"
#include "media/containers/asf_header.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using containertest::Ffmpeg;

// Appends the low `bytes` bytes of `value`, lowest first: PutLe(out, 0x0201, 2) adds 01 02. Higher
// bytes are dropped silently, and `bytes` must not exceed 8, because a shift by 64 bits is
// undefined.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutGuid(std::vector<uint8_t>& out, const audio::AsfGuid& guid) {
    out.insert(out.end(), guid.bytes, guid.bytes + 16);
}

// One child object with a body of `body` bytes; `declaredSize` (when not 0) overrides the size it gives.
std::vector<uint8_t> Child(const audio::AsfGuid& guid, const std::vector<uint8_t>& body, uint64_t declaredSize = 0) {
    std::vector<uint8_t> out;
    PutGuid(out, guid);
    // An object's size counts its own head, 16 GUID bytes plus these 8, so an empty body gives 24.
    // A declared size of 0 cannot be produced here, since 0 selects the real size.
    PutLe(out, declaredSize != 0 ? declaredSize : 24 + body.size(), 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Both values are little-endian 64-bit fields at fixed places in the body, which is 24 bytes less
// than their offset in the whole object. They use different units, 100 ns for the duration and
// milliseconds for the preroll; everything else stays zero.
std::vector<uint8_t> FileProperties(uint64_t playDuration100ns, uint64_t prerollMs) {
    std::vector<uint8_t> body(80, 0);
    for (int i = 0; i < 8; ++i) {
        body[40 + i] = static_cast<uint8_t>(playDuration100ns >> (8 * i));
        body[56 + i] = static_cast<uint8_t>(prerollMs >> (8 * i));
    }
    return Child(audio::kAsfFileProperties, body);
}

std::vector<uint8_t> StreamProperties(const audio::AsfGuid& kind) {
    std::vector<uint8_t> body;
    PutGuid(body, kind);
    // Only the leading GUID tells the kind of stream; zeros fill the rest of the body, so the
    // whole object is 102 bytes.
    body.resize(78, 0);
    return Child(audio::kAsfStreamProperties, body);
}

std::vector<uint8_t> Header(const std::vector<std::vector<uint8_t>>& children) {
    std::vector<uint8_t> out;
    PutGuid(out, audio::kAsfHeaderObject);
    // The header's own head is 16 GUID bytes, 8 of size, 4 of child count and 2 more, 30 in all.
    // The total has to be summed first because it is written ahead of the children.
    size_t size = 30;
    for (const auto& c : children)
        size += c.size();
    PutLe(out, size, 8);
    PutLe(out, children.size(), 4);
    PutLe(out, 0x0201, 2);
    for (const auto& c : children)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST(AsfHeader, StreamsAndLengthFromTheHeaderObject) {
    const auto video = StreamProperties(audio::kAsfVideoMedia);
    const auto sound = StreamProperties(audio::kAsfAudioMedia);
    // 8 s of play duration, of which 3 s are the preroll the times begin with.
    const auto props = FileProperties(80000000, 3000);
    const std::vector<uint8_t> before = Header({props, video});
    // Sound stands before video so that the cut reaches only the video object. The header still
    // declares its full 338 bytes while 328 are handed over.
    std::vector<uint8_t> cut = Header({props, sound, video});
    cut.resize(cut.size() - 10); // the video stream's object runs past what was read
    // A 24-byte object claims 1 GiB. The intact video object behind it must stay unseen, since its
    // position depends on the false size.
    std::vector<uint8_t> overlong = Header({props, Child(audio::kAsfStreamProperties, {}, 1u << 30), video});
    std::vector<uint8_t> notAsf = Header({props, video});
    notAsf[0] ^= 0xff;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok, video, audio;
        double seconds;
    };
    // The length is 80000000 x 100 ns = 8 s less 3 s of preroll, so 5.0. A zero duration must give
    // 0.0 and not -3. Without file properties the parse returns false, yet the video flag is still
    // expected to be set.
    const Case cases[] = {
        {"a film without sound", before, true, true, false, 5.0},
        {"a film with sound", Header({sound, props, video}), true, true, true, 5.0},
        {"sound alone", Header({props, sound}), true, false, true, 5.0},
        {"a broadcast without a length", Header({FileProperties(0, 3000), video}), true, true, false, 0.0},
        {"a header cut inside its last object", cut, true, false, true, 5.0},
        {"an object claiming more than the header", overlong, true, false, false, 5.0},
        {"no file properties", Header({video}), false, true, false, 0.0},
        {"not a header object", notAsf, false, false, false, 0.0},
        {"fewer bytes than a header object's head", std::vector<uint8_t>(before.begin(), before.begin() + 20), false,
         false, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new summary for each case keeps flags of the previous one from leaking in. The fields
        // are checked after a failed parse too.
        audio::AsfStreamSummary summary;
        EXPECT_EQ(audio::ParseAsfHeader(c.bytes.data(), c.bytes.size(), summary), c.ok);
        EXPECT_EQ(summary.video, c.video);
        EXPECT_EQ(summary.audio, c.audio);
        EXPECT_DOUBLE_EQ(summary.seconds, c.seconds);
    }
}

// Checks the same summary on real files, through the functions that take a path. The ffmpeg calls
// are asserted because the later checks mean nothing without their files.
TEST(AsfHeader, FilesMadeByFfmpeg) {
    testsupport::TempDir dir("asfheader");
    const std::string silent = (dir / "silent.wmv").string();
    const std::string sound = (dir / "sound.wmv").string();
    const std::string wma = (dir / "sound.wma").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=s=64x48:d=2:r=25 -c:v wmv2 -an " + silent));
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=s=64x48:d=2:r=25 -f lavfi -i sine=d=2 -c:v wmv1 -c:a wmav2 -shortest " + sound));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=d=2 -c:a wmav2 " + wma));
    audio::AsfStreamSummary summary;
    ASSERT_TRUE(audio::ReadAsfStreamSummary(silent, summary));
    EXPECT_TRUE(summary.video);
    EXPECT_FALSE(summary.audio);
    // The tolerance is a little more than one picture, which lasts 0.04 s at 25 per second.
    EXPECT_NEAR(audio::AsfVideoDurationSeconds(silent), 2.0, 0.05);
    ASSERT_TRUE(audio::ReadAsfStreamSummary(sound, summary));
    EXPECT_TRUE(summary.video);
    EXPECT_TRUE(summary.audio);
    EXPECT_EQ(audio::AsfVideoDurationSeconds(wma), 0.0) << "sound alone has no pictures to last";
    // A file that cannot be opened gives the same 0.0 as one without pictures, so callers cannot
    // tell the two apart by this value.
    EXPECT_EQ(audio::AsfVideoDurationSeconds((dir / "missing.wmv").string()), 0.0);
}

} // namespace
