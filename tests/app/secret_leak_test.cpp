// A whole session with a media server leaves its sign-in nowhere a person reads or sends: the player signs in, plays
// an item, fails a request, a child crashes with an address in its record, the log is copied, the playlist and the
// settings are exported and the decoding tool fails on an address; the token then appears in no log, crash record,
// log snapshot, export or tool output, and the files that must hold it are their owner's only.

#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "net/emby/emby_client.h"
#include "net/emby/emby_login_store.h"
#include "net/emby/emby_urls.h"
#include "platform/build_paths.h"
#include "platform/crash_guard.h"
#include "platform/log.h"
#include "state/export_import.h"
#include "state/state_document.h"
#include "support/emby_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::EmbyTestServer;

// A short WAV: 0.2 s of 16-bit stereo silence at 48 kHz.
std::string SilentWav() {
    const uint32_t frames = 9600, bytes = frames * 4;
    std::string w = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](uint16_t v) {
        w.push_back(static_cast<char>(v & 0xFF));
        w.push_back(static_cast<char>(v >> 8));
    };
    u32(36 + bytes);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    w += "data";
    u32(bytes);
    w.append(bytes, '\0');
    return w;
}

// Every token form the session could leak.
bool HoldsToken(const std::string& text) {
    return text.find(EmbyTestServer::kToken) != std::string::npos ||
           text.find(EmbyTestServer::kTokenEncoded) != std::string::npos;
}

TEST(SecretLeak, TheTokenAppearsInNoLogCrashRecordSnapshotExportOrToolOutput) {
    testsupport::ScopedAppFolders folders;
    platform::OpenLog("tajemstvi");
    EmbyTestServer server;
    EmbyTestServer& emby = server;
    testsupport::HttpScript song;
    song.body = SilentWav();
    song.honourRange = true;
    song.acceptRanges = true;
    emby.answer("/Audio/a1b2/stream.wav", song);

    // Sign in and keep the sign-in.
    net::EmbyClient client;
    ASSERT_TRUE(client.setServerUrl(emby.baseUrl()));
    ASSERT_TRUE(client.authenticateByName(EmbyTestServer::kUserName, EmbyTestServer::kPassword));
    ASSERT_EQ(client.accessToken, EmbyTestServer::kToken);
    ASSERT_TRUE(net::SaveEmbyLogin(client.accessToken, client.userId, client.serverUrl));

    // Play an item, then fail a request (an item the server does not have).
    const std::string good = net::EmbyStreamUrl(client, "a1b2", client.accessToken, "wav", "", true);
    const std::string missing = net::EmbyStreamUrl(client, "dead", client.accessToken, "wav", "", true);
    ASSERT_NE(good.find(EmbyTestServer::kTokenEncoded), std::string::npos);
    Playlist pl("Emby");
    ASSERT_TRUE(pl.engine.openWithoutDevice(48000, 2));
    pl.addStream(missing, "Chybi", 0.0, false, "EMBY", "dead");
    pl.addStream(good, "Pisen", 0.0, false, "EMBY", "a1b2");
    pl.playTrack(0, false, true);
    std::vector<float> buffer(4096);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(pl.current == 1 && pl.isPlaying()) && std::chrono::steady_clock::now() < deadline) {
        pl.engine.read(buffer.data(), 2048);
        pl.tick(1000.0);
        if (pl.current == 0 && !pl.tracks[0].failure.empty() && !pl.isPlaying() && pl.pendingSwitch < 0)
            pl.playTrack(1, false, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(pl.tracks[0].failure.empty());
    EXPECT_TRUE(pl.current == 1 && pl.isPlaying());
    platform::Log("emby: polozka %s, odpoved %s", good.c_str(), "{\"AccessToken\":\"tok+en/42\"}");

    // A child crashes inside a section named after the address, with an exception text that carries it too.
    const std::string crashLog = platform::CrashLogPath();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::InstallCrashGuard(nullptr);
        platform::LogGuardedException(("prehravani " + good).c_str(), ("adresa " + missing + " selhala").c_str());
        platform::RunGuarded([] { std::raise(SIGSEGV); }, ("prehravani " + good).c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string crashText = testsupport::ReadFile(crashLog);
    EXPECT_NE(crashText.find("adresa http://127.0.0.1"), std::string::npos) << crashText;

    // The log copied for a bug report, the exports, the state.
    const std::string snapshot = platform::ReadLogTail(0);
    EXPECT_FALSE(snapshot.empty());
    const std::string exported = (folders.root() / "emby.ulvoplaylist").string();
    std::string error;
    Player player;
    Playlist* copy = player.createPlaylist("Kopie", true);
    copy->tracks = pl.tracks;
    ASSERT_TRUE(ExportPlaylist(player, copy, exported, &error, false)) << error;
    const std::string state = (folders.configFolder() / "state.json").string();
    ASSERT_TRUE(SaveState(player, state, StateSnapshot{}));
    const std::string settings = (folders.root() / "nastaveni.ulvosettings").string();
    ASSERT_TRUE(ExportSettings(state, settings, &error)) << error;

    // The tool, on the address that fails.
    std::string toolOutput;
#ifdef ULVO_DECODE_PATH
    const std::string out = (folders.root() / "out.wav").string();
    const std::string said = (folders.root() / "tool.txt").string();
    EXPECT_NE(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + missing + "\" \"" + out + "\" > \"" +
                                      said + "\" 2>&1"),
              0);
    toolOutput = testsupport::ReadFile(said);
    EXPECT_NE(toolOutput.find("server odpovedel 404"), std::string::npos) << toolOutput;
#endif
    platform::CloseLog();

    const std::string log = testsupport::ReadFile((folders.dataFolder() / "ulvo.log").string());
    EXPECT_NE(log.find("api_key="), std::string::npos) << "the addresses were logged, redacted";
    for (const auto& [what, text] : {std::pair<std::string, std::string>{"ulvo.log", log},
                                     {"crash.log", crashText},
                                     {"log snapshot", snapshot},
                                     {"playlist export", testsupport::ReadFile(exported)},
                                     {"settings export", testsupport::ReadFile(settings)},
                                     {"state.json", testsupport::ReadFile(state)},
                                     {"tool output", toolOutput}}) {
        EXPECT_FALSE(HoldsToken(text)) << what << ":\n" << text;
    }
    // Every file the session left in the program's folders: none holds the token in clear, and the sign-in and
    // the state are their owner's only.
    for (const fs::path& folder : {folders.dataFolder(), folders.configFolder()}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            EXPECT_FALSE(HoldsToken(testsupport::ReadFile(entry.path().string())));
        }
    }
    for (const std::string& path : {net::EmbyTokenFilePath(), state}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

} // namespace
