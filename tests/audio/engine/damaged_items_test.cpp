// Items whose files met damage while they played are marked on the playlist (what their rows show), whichever way the
// playlist leaves them (a gapless hand-over, a crossfade, the end of the list) and whichever way the engine reads them
// (decoded into memory, streamed); an undamaged item between them is not, and the list plays on to its end.

#include "engine_media.h"
#include "media/containers/decoder_backends.h"
#include "playlist_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using enginetest::PlaylistRig;

struct DamagedItemsRow {
    const char* name;
    const char* ext;
    const char* encode; // ffmpeg's output options
    bool crossfade;
};

const DamagedItemsRow kDamagedItemsRows[] = {
    {"Mp3HandedOver", "mp3", "-c:a libmp3lame -b:a 128k", false},
    {"Mp3Crossfaded", "mp3", "-c:a libmp3lame -b:a 128k", true},
    {"VorbisStreamed", "ogg", "-c:a libvorbis", false},
};

class DamagedItems : public ::testing::TestWithParam<DamagedItemsRow> {
protected:
    void SetUp() override { audio::RegisterProgramDecoderBackends(); }
    void TearDown() override {
        audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
        audio::core::RegisterDecoderRouting(nullptr);
    }
    testsupport::TempDir dir_{"damageditems"};
};

TEST_P(DamagedItems, TheirRowsSayTheyWereDamagedAndTheListPlaysOn) {
    const DamagedItemsRow& row = GetParam();
    auto make = [&](const std::string& name, int seed) {
        const std::string path = (dir_ / (name + "." + row.ext)).string();
        // Noise, as music is to a codec: a tone codes into so few bytes that the junk below would reach past the
        // middle of the file.
        EXPECT_TRUE(enginetest::Run("ffmpeg -nostdin -y -f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=3:"
                                    "amplitude=0.2:seed=" +
                                    std::to_string(seed) + " -ac 2 " + row.encode + " '" + path + "'"));
        return path;
    };
    // Junk in the middle of a file, as a bad copy leaves it.
    auto damage = [](const std::string& path) {
        std::string bytes = testsupport::ReadFile(path);
        std::string junk(2000, '\0');
        uint32_t s = 3;
        for (char& c : junk) {
            s = s * 1103515245u + 12345u;
            c = static_cast<char>(s >> 16);
        }
        bytes.insert(bytes.size() / 2, junk);
        testsupport::WriteFile(path, bytes);
    };
    const std::string first = make("first", 1), clean = make("clean", 2), last = make("last", 3);
    damage(first);
    damage(last);

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    rig.pl.crossfade = row.crossfade;
    rig.pl.crossfadeSeconds = 1.0f;
    for (const std::string& path : {first, clean, last})
        rig.pl.addFile(path);
    rig.pl.playTrack(0, false, true);
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.pl.playing; }, 20.0));
    // Every item played: the list reached its last one.
    EXPECT_TRUE(rig.pl.tracks[2].played);
    EXPECT_TRUE(rig.pl.tracks[0].damaged);
    EXPECT_FALSE(rig.pl.tracks[1].damaged);
    EXPECT_TRUE(rig.pl.tracks[2].damaged);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rig.pl.tracks[static_cast<size_t>(i)].failure.empty()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, DamagedItems, ::testing::ValuesIn(kDamagedItemsRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
