// Background metadata and waveform work never delays playback: while a playlist plays on SDL's disk driver, the
// metadata of a folder of 200 files fills in and their waveforms are computed, and the played sound has no gap.

#include "audio/engine/audio_busy.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/meta_loader.h"
#include "audio/engine/player.h"
#include "audio/engine/waveform_cache.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(BackgroundWorkDisk, MetadataOfTwoHundredFilesFillsInWhilePlaybackHasNoGap) {
    testsupport::TempDir dir("ulvo-background-work");
    const std::string model = (dir / "model.flac").string();
    ASSERT_TRUE(enginetest::Run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 "
                                "-metadata title=Skladba -metadata artist=Kapela " +
                                enginetest::Quote(model)));
    const std::filesystem::path folder = dir / "folder";
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
        files.push_back((folder / ("track" + std::to_string(i) + ".flac")).string());
        std::filesystem::copy_file(model, files.back());
    }
    const std::string program = enginetest::MakeDc(dir, "program.wav", 60.0, 0.5);
    const std::string out = (dir / "out.raw").string();
    const std::string folderOut = (dir / "folder.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY");

    WaveformCache& cache = WaveformCache::instance();
    cache.setCacheFilePath((dir / "waveform_cache.bin").string());
    bool filled = false, computed = false;
    {
        Player player;
        ASSERT_TRUE(player.isAudioReady());
        // Every playlist opens a device of its own, and the disk driver creates the file named at the opening. Two
        // devices on one file write over each other's periods (the silent playlist's periods replace the playing
        // one's wherever its thread reaches an offset later, which the machine's load decides), so each gets a file.
        setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
        Playlist* playing = player.createPlaylist("Program", false);
        setenv("SDL_DISKAUDIOFILE", folderOut.c_str(), 1);
        Playlist* folderList = player.createPlaylist("Folder", false);
        cache.start();
        folderList->parallel = playing->parallel = true;
        playing->addFile(program);
        playing->playTrack(0, false, true);
        ASSERT_TRUE(playing->playing);
        // The program file opens on the playlist's worker and decodes whole in the background first; only the
        // background work is under test here.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                player.tick(1000.0);
                return playing->engine.deckLoaded();
            },
            20000));
        ASSERT_TRUE(playing->engine.waitUntilDecoded(20000));
        for (const auto& f : files)
            folderList->addFile(f);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(58);
        while (std::chrono::steady_clock::now() < deadline && playing->playing && !(filled && computed)) {
            // As the frame body does once per pass.
            audio::SetAudioBusy(player.anyPlaying());
            player.tick(1000.0);
            filled = std::all_of(folderList->tracks.begin(), folderList->tracks.end(), [](const PlaylistTrack& t) {
                return t.title == "Skladba" && t.length > 0.49 && t.bitrateKbps > 0 && t.availability == 1;
            });
            computed =
                std::all_of(files.begin(), files.end(), [&](const std::string& f) { return cache.get(f) != nullptr; });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(playing->playing) << "the program ended before the background work was done";
        playing->stop();
        audio::SetAudioBusy(false);
        player.removePlaylist(1);
        player.removePlaylist(0);
    }
    cache.stop();
    unsetenv("SDL_DISKAUDIOFILE");
    EXPECT_TRUE(filled);
    EXPECT_TRUE(computed);

    // Between the first and the last full-level sample every sample is at full level: no dropout.
    const std::string bytes = testsupport::ReadFile(out);
    std::vector<float> raw(bytes.size() / sizeof(float));
    std::memcpy(raw.data(), bytes.data(), raw.size() * sizeof(float));
    size_t first = raw.size(), last = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == 0.5f) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last);
    size_t off = 0;
    for (size_t i = first; i <= last; ++i)
        if (raw[i] != 0.5f) ++off;
    EXPECT_EQ(off, 0u) << "samples off level between " << first << " and " << last;
    EXPECT_GT(last - first, static_cast<size_t>(48000 * 2 * 5)); // played for seconds, not a blip
    // The folder's device wrote its own file, all silence.
    const std::string folderBytes = testsupport::ReadFile(folderOut);
    EXPECT_FALSE(folderBytes.empty());
    EXPECT_EQ(folderBytes.find_first_not_of('\0'), std::string::npos);
}

} // namespace
