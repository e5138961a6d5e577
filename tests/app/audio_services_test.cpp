// The audio services at start-up: a take the previous run never stopped gets its headers written before anything
// else records.
#include "app/audio_services.h"
#include "audio/engine/player.h"
#include "audio/recorder/recorder.h"
#include "audio/recorder/wav_files.h"
#include "audio/recorder/wav_writer.h"
#include "platform/app_folders.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// In a child process that then ends without closing: a 24-bit take of 0.25 in two parts (the first holds 3000
// samples), and a finished take that must stay as it is.
void RecordAndDie(const std::string& cut, const std::string& finished) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<float> s(4800, 0.25f);
        audio::WavWriter done;
        if (!done.open(finished, 48000, 0) || !done.write(s.data(), 100)) _exit(1);
        done.close();
        auto* w = new audio::WavWriter;
        if (!w->open(cut, 48000, 0)) _exit(1);
        w->setMaxDataBytesForTest(3000 * 3);
        if (!w->write(s.data(), s.size())) _exit(1);
        std::fflush(nullptr);
        _exit(0); // no close: the open part keeps its zero sizes
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(AudioServicesTest, ATakeThePreviousRunNeverStoppedIsRepairedAtStart) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir takes("ulvo-takes");
    const std::string cut = (takes / "01 Kick.wav").string(), finished = (takes / "02 Snare.wav").string();
    RecordAndDie(cut, finished);
    const std::string second = audio::WavWriter::PartPath(cut, 2);
    ASSERT_EQ(rectest::Le32(rectest::ReadBytes(second), 40), 0u);
    const std::vector<uint8_t> finishedBefore = rectest::ReadBytes(finished);
    const std::string list = platform::DataFolder() + "/nahravka-bezi.txt";
    std::ofstream(list) << cut << "\n" << finished << "\n" << (takes / "gone.wav").string() << "\n";

    Player player;
    StartAudioServices(player);
    CloseAudioServices();

    // Both parts declare the samples on disk and play all of them; the finished take is untouched; the list is gone.
    for (const auto& [path, samples] : {std::pair{cut, 3000u}, std::pair{second, 1800u}}) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = rectest::ReadBytes(path);
        EXPECT_EQ(rectest::Le32(bytes, 40), samples * 3);
        EXPECT_EQ(rectest::Le32(bytes, 4), 36 + samples * 3);
        const std::vector<float> decoded = rectest::DecodeWithFfmpeg(path);
        ASSERT_EQ(decoded.size(), samples);
        EXPECT_NEAR(decoded.back(), 0.25f, 1e-6);
    }
    EXPECT_EQ(rectest::ReadBytes(finished), finishedBefore);
    EXPECT_FALSE(std::filesystem::exists(list));
}

} // namespace
