// File names that are not UTF-8 (Latin-1 and CP1250 bytes from old sticks and shares, broken sequences) survive the
// state document, exports, packed exports and the sampler's record byte for byte, and the files play.

#include "audio/engine/engine_media.h"
#include "audio/engine/playlist.h"
#include "audio/engine/waveform_cache_file.h"
#include "state/export_import.h"
#include "state/json_readers.h"
#include "state/sampler_json.h"
#include "state/ui_state_binding.h"
#include "state_test_support.h"
#include "ui/state/app_ui_state.h"

#include <filesystem>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// name (as bytes on disk), whether it is UTF-8 already.
const struct {
    const char* bytes;
    bool utf8;
} kNames[] = {
    {"caf\xe9 na n\xe1m\xec" "st\xed.wav", false}, // Latin-1 / CP1250 letters
    {"p\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd.wav", false}, // CP1250 "příliš žluťoučký"
    {"bad \xc3\x28 seq \x80\xbf end \xed\xa0\x80.wav", false}, // broken, stray and surrogate sequences
    {"Příliš žluťoučký kůň.wav", true},
};

struct RawNames : ::testing::Test {
    testsupport::TempDir dir{"ulvo-rawpath"};
    std::vector<std::string> paths;
    void SetUp() override {
        const std::string source = enginetest::MakeDc(dir, "source.wav", 1.0, 0.25);
        std::filesystem::create_directory(dir / "média");
        for (const auto& n : kNames) {
            const std::string path = (dir / "média" / n.bytes).string();
            std::filesystem::copy_file(source, path);
            paths.push_back(path);
        }
    }
};

TEST_F(RawNames, StateDocumentKeepsEveryByteAndOldPathsReadTheSame) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("Stick", true);
    for (const std::string& path : paths)
        p->addFile(path);
    StateSnapshot snapshot;
    snapshot.sampler.pads[0].path = paths[1];
    std::string text;
    const json doc = statetest::SaveAndParse(*player, snapshot, &text);
    ASSERT_TRUE(doc.is_object());
    for (size_t i = 0; i < paths.size(); ++i) {
        const json& track = doc["playlists"][0]["tracks"][i];
        // A UTF-8 path is written as before; any other keeps a readable form beside its exact bytes.
        EXPECT_EQ(track.contains("pathBytes"), !kNames[i].utf8) << i;
        EXPECT_TRUE(platform::IsWellFormedUtf8(track["path"].get<std::string>())) << i;
    }

    auto loadedPlayer = statetest::MakePlayer();
    SamplerSettings sampler;
    StateLoadTargets targets;
    targets.sampler = &sampler;
    ASSERT_EQ(statetest::LoadText(*loadedPlayer, text, targets), 1u);
    const Playlist& back = *loadedPlayer->playlist(0);
    ASSERT_EQ(back.count(), static_cast<int>(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(back.tracks[i].path, paths[i]) << i;
    EXPECT_EQ(sampler.pads[0].path, paths[1]);

    // An unusable exact form falls back to the text.
    json element = {{"path", "/a/b.wav"}, {"pathBytes", 5}};
    EXPECT_EQ(ReadPathJson(element, "path", ""), "/a/b.wav");
}

// Paths kept as settings (the skin, the external decoder, the recording folder, stem models, plug-in folders) and as
// keys of per-file settings (picture and DJ records) come back byte for byte; UTF-8 ones are written as they always
// were, so older documents read the same.
TEST_F(RawNames, SettingPathsAndPathKeysKeepEveryByte) {
    auto player = statetest::MakePlayer();
    AppUiState ui;
    for (size_t i = 0; i < paths.size(); ++i) {
        ui.djStemModels[i] = paths[i];
        ui.videoPicture[paths[i]] = VideoPictureSettings{static_cast<int>(i), 1.0f, 1.0f, true};
        ui.djTracks[paths[i]].bpm = 100.0 + static_cast<double>(i);
    }
    // Names that differ only in bytes that are not UTF-8 meet in their readable form, also with a UTF-8 name that
    // reads the same.
    const std::string latin1 = (dir / "caf\xe9.wav").string(), cp1250 = (dir / "caf\xe8.wav").string();
    const std::string replaced = (dir / "caf\xef\xbf\xbd.wav").string();
    ui.videoPicture[latin1].fit = 1;
    ui.videoPicture[cp1250].fit = 2;
    ui.videoPicture[replaced].fit = 3;
    ui.vstScanFolders = paths;

    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        ui.activeSkinPath = paths[i];
        ui.ffmpegPath = paths[i];
        ui.recording.folder = paths[i];
        StateSnapshot snapshot;
        FillStateSnapshot(ui, snapshot);
        std::string text;
        const json doc = statetest::SaveAndParse(*player, snapshot, &text);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc.contains("activeSkinPathBytes"), !kNames[i].utf8);
        EXPECT_EQ(doc.contains("ffmpegPathBytes"), !kNames[i].utf8);
        EXPECT_EQ(doc["recording"].contains("folderBytes"), !kNames[i].utf8);
        if (kNames[i].utf8) {
            EXPECT_EQ(doc["activeSkinPath"], paths[i]);
            EXPECT_EQ(doc["recording"]["folder"], paths[i]);
            EXPECT_EQ(doc["djStemModels"][i], paths[i]);
            EXPECT_TRUE(doc["videoPicture"].contains(paths[i]));
            EXPECT_FALSE(doc["videoPicture"][paths[i]].contains("pathBytes"));
        }

        auto loadedPlayer = statetest::MakePlayer();
        AppUiState loaded;
        StateLoadTargets targets;
        PointStateTargets(loaded, targets);
        statetest::LoadText(*loadedPlayer, text, targets);
        EXPECT_EQ(loaded.activeSkinPath, paths[i]);
        EXPECT_EQ(loaded.ffmpegPath, paths[i]);
        EXPECT_EQ(loaded.recording.folder, paths[i]);
        EXPECT_EQ(loaded.vstScanFolders, paths);
        for (size_t k = 0; k < paths.size(); ++k) {
            EXPECT_EQ(loaded.djStemModels[k], paths[k]) << k;
            ASSERT_EQ(loaded.videoPicture.count(paths[k]), 1u) << k;
            EXPECT_EQ(loaded.videoPicture[paths[k]].fit, static_cast<int>(k)) << k;
            ASSERT_EQ(loaded.djTracks.count(paths[k]), 1u) << k;
            EXPECT_EQ(loaded.djTracks[paths[k]].bpm, 100.0 + static_cast<double>(k)) << k;
        }
        EXPECT_EQ(loaded.videoPicture[latin1].fit, 1);
        EXPECT_EQ(loaded.videoPicture[cp1250].fit, 2);
        EXPECT_EQ(loaded.videoPicture[replaced].fit, 3);
        EXPECT_EQ(loaded.videoPicture.size(), ui.videoPicture.size());
    }
}

TEST_F(RawNames, ExportsAndPackedExportsKeepEveryByte) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("Stick", true);
    for (const std::string& path : paths)
        p->addFile(path);
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        const std::string target = (dir / (packed ? "balik.ulvoplaylist" : "ples.ulvoplaylist")).string();
        std::string error;
        ASSERT_TRUE(ExportPlaylist(*player, p, target, &error, packed)) << error;
        const std::string document = packed ? (dir / "balik" / "balik.ulvoplaylist").string() : target;
        Playlist* imported = ImportPlaylist(*player, document, &error);
        ASSERT_NE(imported, nullptr) << error;
        ASSERT_EQ(imported->count(), static_cast<int>(paths.size()));
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string expected =
                packed ? (dir / "balik" / "media" / kNames[i].bytes).string() : paths[i];
            EXPECT_EQ(imported->tracks[i].path, expected) << i;
            EXPECT_TRUE(std::filesystem::exists(imported->tracks[i].path)) << i;
        }
    }
}

TEST_F(RawNames, FilesPlayAndTheirWaveformsAreCachedUnderTheirBytes) {
    auto player = statetest::MakePlayer();
    Playlist* p = player->createPlaylist("Stick", false);
    p->parallel = true;
    for (const std::string& path : paths)
        p->addFile(path);
    for (int i = 0; i < p->count(); ++i) {
        SCOPED_TRACE(i);
        p->playTrack(i, false, true);
        EXPECT_TRUE(p->engine.deckLoaded());
        EXPECT_NEAR(p->engine.length(), 1.0, 0.05);
    }
    p->stop();

    const std::string cache = (dir / "waveform_cache.bin").string();
    audio::WaveformEnvelope envelope;
    envelope.pointCount = 1;
    envelope.peak = envelope.low = envelope.mid = envelope.high = {0.5f};
    for (const std::string& path : paths)
        AppendWaveformRecord(cache, path, FileFingerprint{}, envelope);
    const std::vector<WaveformRecord> records = ReadWaveformCacheFile(cache);
    ASSERT_EQ(records.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(records[i].key, paths[i]) << i;
}

} // namespace
