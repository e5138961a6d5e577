// A film's own sound fed into a clip audio while its picture is read, against
// ffmpeg's decoding of the same track.

#include "audio/engine/clip_audio.h"
#include "film_fixtures.h"
#include "media/containers/container_media.h"
#include "platform/process_monitor.h"
#include "video/clip_audio_feed.h"
#include "video/container_sources.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// A film to make and what to expect of it: the arguments choose how ffmpeg encodes the sound, and
// codec is the name the opened track must report. That name depends on the container too, as AC-3
// reads differently from a transport stream.
struct ClipCase {
    const char* name;
    const char* file;
    const char* audioArguments;
    const char* codec;
};

TEST(ClipAudioFeed, FilmSoundMatchesTheAudioDecoding) {
    testsupport::TempDir dir("ulvo-video-clip");
    const ClipCase cases[] = {
        {"AacInMp4", "aac.mp4", "-c:a aac -b:a 192k", "A_AAC"},
        {"Ac3InMkv", "ac3.mkv", "-c:a ac3 -b:a 384k", "A_AC3"},
        {"Ac3InAvi", "ac3.avi", "-c:a ac3 -b:a 384k", "A_AC3"},
        {"Mp3InAvi", "mp3.avi", "-c:a libmp3lame -b:a 192k", "A_MPEG/L3"},
        {"Ac3InTs", "ac3.ts", "-c:a ac3 -b:a 384k", "AC-3"},
    };
    for (const ClipCase& c : cases) {
        const std::string film = (dir / c.file).string();
        // Two seconds of test picture and a 330 Hz tone, made stereo at 48 kHz, so the track
        // figures checked below are known in advance.
        ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                                      "sine=frequency=330:sample_rate=48000:duration=2 -ac 2 -c:v libx264 -preset "
                                      "ultrafast -g 12 " +
                                      std::string(c.audioArguments) + " \"" + film + "\""))
            << c.name;
        video::VideoTrackInfo info;
        video::VideoOpenStatus status;
        auto source = video::OpenVideoPacketSource(film, info, status);
        ASSERT_TRUE(source) << c.name;
        const std::vector<video::AudioTrack> tracks = source->audioTracks();
        ASSERT_EQ(tracks.size(), 1u) << c.name;
        EXPECT_EQ(tracks[0].codec, c.codec) << c.name;
        EXPECT_TRUE(tracks[0].supported) << c.name;
        // For a sound track value1 carries the channel count and value2 the sample rate.
        EXPECT_EQ(tracks[0].value1, 2) << c.name;
        EXPECT_EQ(tracks[0].value2, 48000) << c.name;

        // The counter belongs to the whole process, so the test compares differences from this
        // point.
        const int64_t tallyBefore = platform::MemoryUsage(platform::MemoryCounter::ClipAudio);
        audio::ClipAudio clip;
        ASSERT_TRUE(clip.setup(48000, 48000 * 8));
        clip.setPlaying(true);
        // The film has a single track, so an id 7 higher matches none and must be refused.
        EXPECT_FALSE(source->attachClipAudio(&clip, tracks[0].id + 7)) << c.name;
        ASSERT_TRUE(source->attachClipAudio(&clip, tracks[0].id)) << c.name;
        EXPECT_TRUE(source->hasClipAudio());
        std::vector<uint8_t> packet;
        // The pictures are thrown away. Reading them is what moves the sound packets into the clip
        // along the way.
        while (source->readPacket(packet)) {
        }
        EXPECT_TRUE(source->hasClipAudio()) << c.name << ": the feed gave up";
        // The memory tally counts the packets still queued (never the decoded sound in the clip), and the memory
        // line shows it under its own name.
        const int64_t held = platform::MemoryUsage(platform::MemoryCounter::ClipAudio) - tallyBefore;
        EXPECT_GE(held, 0) << c.name;
        // The bound is 576000 bytes, 1.5 s of stereo floats. Two decoded seconds would take
        // 768000, so counting them by mistake would fail here.
        EXPECT_LT(held, 48000 * 3 / 2 * 2 * 4) << c.name;
        const std::string line = platform::MemoryUsageText();
        const size_t named = line.find("zvuk klipu ");
        ASSERT_NE(named, std::string::npos) << line;
        // 11 is the length of the label with its trailing space, so atof starts at the number. It
        // is in units of 1048576 bytes, and the tolerance leaves room for rounding to one decimal.
        EXPECT_NEAR(std::atof(line.c_str() + named + 11), (tallyBefore + held) / 1048576.0, 0.051) << line;

        // 2 s of 48000 frames with 2 channels is 192000 floats, fetched in blocks of 1000 frames.
        // read() counts frames while the index counts floats, hence the factors of 2.
        std::vector<float> ours(2 * 48000 * 2);
        for (size_t at = 0; at < ours.size(); at += 2 * 1000)
            clip.read(ours.data() + at, std::min<size_t>(1000, (ours.size() - at) / 2));
        const std::vector<float> reference =
            testmedia::FfmpegDecode(film, (dir / (std::string(c.name) + ".raw")).string());
        ASSERT_FALSE(reference.empty());
        // Two seconds read from the clip, not the whole track: its length is not compared.
        const testmedia::Comparison match =
            testmedia::CompareSignals(ours, reference, 2, 2048, static_cast<long>(reference.size()));
        EXPECT_LT(match.relativeRms, 0.05) << c.name << " lag " << match.lag;
        // Within one codec frame of priming (1024 AAC, 1152 MP3 samples) of the reference.
        EXPECT_LE(std::abs(match.lag), 1152) << c.name << ": the sound is not aligned with the picture";

        // A null clip detaches and counts as success. Packets still queued are dropped with it,
        // which the tally check below relies on.
        EXPECT_TRUE(source->attachClipAudio(nullptr, 0));
        EXPECT_FALSE(source->hasClipAudio());
        EXPECT_EQ(platform::MemoryUsage(platform::MemoryCounter::ClipAudio), tallyBefore)
            << c.name << ": a detached feed left its bytes in the tally";
    }
}

// A track whose packets decode to nothing 200 times in a row is given up and
// the clip marked ended.
TEST(ClipAudioFeed, GivesUpAfterTwoHundredFailedPacketsInARow) {
    audio::ClipAudio clip;
    ASSERT_TRUE(clip.setup(48000, 48000));
    video::ClipAudioFeed feed;
    // Attaching null succeeds but leaves the feed detached, while an unknown codec is refused
    // outright.
    EXPECT_TRUE(feed.attach(nullptr, "A_AC3", 2, 48000, {}, 0));
    EXPECT_FALSE(feed.isAttached());
    EXPECT_FALSE(feed.attach(&clip, "A_NOTHING", 2, 48000, {}, 0));
    ASSERT_TRUE(feed.attach(&clip, "A_AC3", 2, 48000, {}, 0));
    // Three bytes are too short for an AC-3 frame, so decoding fails every time. This stops one
    // short of the limit.
    for (int i = 0; i < 199; ++i) {
        feed.push({1, 2, 3});
        feed.service();
    }
    EXPECT_TRUE(feed.isAttached());
    feed.push({});
    feed.service();
    EXPECT_TRUE(feed.isAttached()) << "an empty packet is not counted";
    // The 200th failure. The empty packet before it neither added to the run nor broke it.
    feed.push({1, 2, 3});
    feed.service();
    EXPECT_FALSE(feed.isAttached());

    // The queue limit; the memory tally follows the queued packets.
    const int64_t tallyBefore = platform::MemoryUsage(platform::MemoryCounter::ClipAudio);
    // A feed that gave up can be attached again.
    ASSERT_TRUE(feed.attach(&clip, "A_AC3", 2, 48000, {}, 0));
    // Without service() the packets stay queued. Three quarters of the limit still ask for more,
    // and the fourth reaches it exactly, which already counts as full.
    for (int i = 0; i < 3; ++i)
        feed.push(std::vector<uint8_t>(video::ClipAudioFeed::kQueueLimitBytes / 4));
    EXPECT_TRUE(feed.needsMore());
    feed.push(std::vector<uint8_t>(video::ClipAudioFeed::kQueueLimitBytes / 4));
    EXPECT_FALSE(feed.needsMore());
    EXPECT_EQ(platform::MemoryUsage(platform::MemoryCounter::ClipAudio) - tallyBefore,
              static_cast<int64_t>(video::ClipAudioFeed::kQueueLimitBytes));
    // Moving to another time empties the queue, since its packets belong to the old place, and
    // takes their bytes off the tally.
    feed.reposition(1.0);
    EXPECT_TRUE(feed.needsMore());
    EXPECT_EQ(platform::MemoryUsage(platform::MemoryCounter::ClipAudio), tallyBefore);
}

} // namespace
