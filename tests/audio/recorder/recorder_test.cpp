#include "audio/recorder/recorder.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using audio::RecordChannel;
using audio::Recorder;

TEST(RecorderTest, StartChecksRunInOrder) {
    testsupport::TempDir dir;
    Recorder rec(nullptr, nullptr);
    const std::vector<RecordChannel> one = {{0, "Kick"}};
    const struct {
        std::vector<RecordChannel> channels;
        std::string folder;
        const char* message;
    } cases[] = {
        {{}, "", "Není vybraný žádný kanál k nahrávání."},
        {one, "", "Není nastavená cílová složka (Nastavení -> Nahrávání)."},
        {one, dir.str(), "Vstupní zařízení se nepodařilo otevřít."}, // no sound system: nothing opens
        {one, dir.str(), "Vstupní zařízení se nepodařilo otevřít."},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(rec.start(c.channels.empty() ? "" : "ASIO: none", c.folder, c.channels, 0, &error));
        EXPECT_EQ(error, c.message);
    }
    EXPECT_FALSE(rec.recording());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RecorderTest, SafeFileNames) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Kick/in:side. ", "Kick_in_side"},
        {"a<b>c\"d\\e|f?g*h", "a_b_c_d_e_f_g_h"},
        {" . .", ""},
        {"Vokál Jana", "Vokál Jana"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Recorder::SafeFileName(c.in), c.out) << c.in;
}

TEST(RecorderTest, CreatesNestedFolders) {
    testsupport::TempDir dir;
    EXPECT_TRUE(Recorder::CreateFolder((dir / "a" / "b" / "c").string()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(Recorder::CreateFolder(dir.str())); // existing is fine
    EXPECT_FALSE(Recorder::CreateFolder(""));
    std::FILE* f = std::fopen((dir / "file").string().c_str(), "wb");
    std::fclose(f);
    EXPECT_FALSE(Recorder::CreateFolder((dir / "file").string()));
}

TEST(RecorderTest, PeaksAreTakenOnceAndOutOfRangeIsZero) {
    Recorder rec(nullptr, nullptr);
    EXPECT_EQ(rec.takePeak(64), 0.0f);
    EXPECT_EQ(rec.takePeak(-1), 0.0f);
    EXPECT_EQ(rec.recordedSeconds(), 0.0);
    rec.stop(); // not recording: nothing happens
    rec.closeDevice();
}

} // namespace
