// What an autosave costs the interface thread with a large library, side by side in one run:
//   A  the document's text made there (taking the save, then its text with the tracks' text kept between saves:
//      the autosave as it was)
//   B  the save taken there only (the autosave now; the writer's thread makes the text)
// Both sides run on one player with a playlist of the given number of tracks, in alternating order, after one
// track changed (the playing track does that every frame). Timed in the thread's processor time. Prints the median
// and spread of each side over the runs, and the ratio A/B; the first save of each side (every track copied and, for
// A, written) is reported beside them.
//
//   bench-autosave [runs=9] [tracks=60000]

#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "bench_support.h"
#include "state/state_document.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60000;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    std::vector<PlaylistTrack> tracks(static_cast<size_t>(count));
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string n = std::to_string(i);
        tracks[i].path = "/srv/hudba/sbirka/Interpret " + n + "/Album " + n + " (reedice)/" + n + " Skladba.flac";
        tracks[i].startOffset = i % 3 ? -1.0 : 1.5;
    }
    Playlist& library = *player.createPlaylist("Knihovna", true);
    library.tracks = std::move(tracks);
    const StateSnapshot snapshot;

    TrackCopies copiesA, copiesB;
    TracksText textA;
    size_t bytes = 0;
    auto sideA = [&] {
        const double start = ThreadCpuMs();
        bytes = StateSaveText(TakeStateSave(player, snapshot, &copiesA), &textA).size();
        return ThreadCpuMs() - start;
    };
    auto sideB = [&] {
        const double start = ThreadCpuMs();
        const StateSave save = TakeStateSave(player, snapshot, &copiesB);
        const double ms = ThreadCpuMs() - start;
        return ms;
    };
    const double firstA = sideA(), firstB = sideB();
    std::vector<double> a, b, ratio;
    for (int run = -1; run < runs; ++run) { // run -1 warms up
        library.tracks[static_cast<size_t>(run + 1) * 97 % library.tracks.size()].played ^= true;
        double msA, msB;
        if (run % 2 == 0) {
            msA = sideA();
            msB = sideB();
        } else {
            msB = sideB();
            msA = sideA();
        }
        if (run < 0) continue;
        a.push_back(msA);
        b.push_back(msB);
        ratio.push_back(msA / msB);
    }
    std::printf("%d tracks, a document of %.1f MB, %d runs (median and range, ms of the interface thread)\n", count,
                static_cast<double>(bytes) / 1e6, runs);
    std::printf("first save: A %.1f ms, B %.1f ms\n", firstA, firstB);
    std::printf("A text made on the interface thread: %s\n", bench::FormatSummary(bench::Summarise(a), "%.2f").c_str());
    std::printf("B save taken only:                   %s\n", bench::FormatSummary(bench::Summarise(b), "%.3f").c_str());
    std::printf("A/B: %s\n", bench::FormatSummary(bench::Summarise(ratio), "%.0f").c_str());
    return 0;
}
