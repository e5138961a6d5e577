// drop_target_child STATE_FILE
// Opens a window titled "ulvo-drop-target" at (100, 100), 400 x 300, pumps
// its events and after every pass writes the window's drop record to
// STATE_FILE (replaced whole, never half-written):
//   line 1: pass dragOver x y pending dropY pathCount
//   then one dropped path per line.
// Dropped files are never taken, as when the interface has not got to them
// yet. Ends when the window is asked to close, or after 60 s.
#include "platform/gui_window.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string statePath = argv[1];
    const std::string temporary = statePath + ".tmp";
    platform::GuiWindow window;
    if (!window.create("ulvo-drop-target", 400, 300, true)) return 3;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (long pass = 1; !window.closeRequested && std::chrono::steady_clock::now() < until; ++pass) {
        platform::PumpWindowEvents();
        const platform::PendingFileDrop& drop = window.drop;
        if (FILE* f = std::fopen(temporary.c_str(), "w")) {
            std::fprintf(f, "%ld %d %d %d %d %d %zu\n", pass, drop.dragOver ? 1 : 0, drop.x, drop.y,
                         drop.pending ? 1 : 0, drop.dropY, drop.paths.size());
            for (const std::string& path : drop.paths)
                std::fprintf(f, "%s\n", path.c_str());
            std::fclose(f);
            std::rename(temporary.c_str(), statePath.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    window.destroy();
    platform::ShutdownWindowSystem();
    return 0;
}
