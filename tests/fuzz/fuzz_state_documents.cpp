// The state document and the export documents over arbitrary bytes: LoadState with every target pointed at an
// interface state, a save of what was read and a second load of that save (the writer may not throw and its
// document must read again), and the playlist, bank and settings imports of the same bytes.
#include "audio/engine/player.h"
#include "state/export_import.h"
#include "state/json_readers.h"
#include "state/state_document.h"
#include "state/ui_state_binding.h"
#include "ui/state/app_ui_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string Folder() {
    return std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/ulvo-fuzz-state-" +
           std::to_string(static_cast<long>(getpid()));
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

Player& ThePlayer() {
    static Player* player = [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        return new Player();
    }();
    return *player;
}

void ClearPlaylists(Player& player) {
    while (player.playlistCount() > 0)
        player.removePlaylist(player.playlistCount() - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Player& player = ThePlayer();
    const std::string folder = Folder();
    static const bool made = [&] { return system(("mkdir -p '" + folder + "'").c_str()) == 0; }();
    if (!made) std::abort();
    // The folder goes with the process, so that runs leave nothing behind.
    static const struct RemovedAtExit {
        std::string path;
        ~RemovedAtExit() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removed{folder};
    (void)removed;
    const std::string input = folder + "/state.json";
    const std::string saved = folder + "/saved.json";
    WriteBytes(input, data, size);

    auto ui = std::make_unique<AppUiState>();
    StateLoadTargets targets;
    PointStateTargets(*ui, targets);
    StateFileStatus status = StateFileStatus::Missing;
    const unsigned count = LoadState(player, input, targets, &status);
    if (status != StateFileStatus::Read && count != 0) std::abort();
    if (static_cast<int>(count) != player.playlistCount()) std::abort();
    StateSnapshot snapshot;
    FillStateSnapshot(*ui, snapshot);
    if (!SaveState(player, saved, snapshot)) std::abort();
    ClearPlaylists(player);
    // What was saved reads again, with as many playlists.
    auto again = std::make_unique<AppUiState>();
    StateLoadTargets againTargets;
    PointStateTargets(*again, againTargets);
    if (LoadState(player, saved, againTargets, &status) != count || status != StateFileStatus::Read) std::abort();
    ClearPlaylists(player);

    std::string error;
    if (Playlist* p = ImportPlaylist(player, input, &error)) {
        (void)p;
        ClearPlaylists(player);
    }
    SamplerBank bank;
    ImportSamplerBank(input, bank, &error);
    ImportSettings(input, folder + "/settings_tmp.json", &error);
    return 0;
}
