// Decoding a film and converting every picture to RGBA, as whole processes side by side in one run: ulvo-frames
// (the video engine with its system decoder, writing RGBA to /dev/null) against
// `ffmpeg -threads N -i FILE -f rawvideo -pix_fmt rgba -y /dev/null` with the same decoder threads.
//
//   bench-film-rgba [--runs N] [--threads N] [--seconds S] [FILE ...]
//   default: 5 runs, 4 threads, over a 1920x1080 25 fps H.264 film and a 1280x720 25 fps MPEG-2 film of 10 s each,
//   made with ffmpeg into a scratch folder.
//
// One warm-up pair is not counted; the sides alternate which goes first. Prints, per film, the processor time
// (user + system) and wall time of both sides and the ratios ulvo-frames / ffmpeg (goal: at most 1.1) as median and
// spread (lowest..highest).
#include "bench_support.h"
#include "platform/build_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: bench-film-rgba [--runs N] [--threads N] [--seconds S] [FILE ...]\n");
    return 2;
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(b[i] > 0 ? a[i] / b[i] : 0.0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, threads = 4;
    double seconds = 10.0;
    std::vector<std::string> films;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--threads") == 0 && hasValue) {
            threads = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (argv[i][0] == '-') {
            return Usage();
        } else {
            films.push_back(argv[i]);
        }
    }
    if (runs < 1 || threads < 1 || !(seconds > 0)) return Usage();
    if (films.empty()) {
        const std::string dir = bench::MakeScratchFolder("bench-film-rgba");
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.2f", seconds);
        films = {dir + "/h264-1080p.mp4", dir + "/mpeg2-720p.mpg"};
        bench::MustRun("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" +
                       std::string(duration) + " -c:v libx264 -pix_fmt yuv420p -bf 2 -g 50 " + films[0]);
        bench::MustRun("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=" +
                       std::string(duration) + " -c:v mpeg2video -q:v 4 -bf 2 -g 12 -f mpeg " + films[1]);
    }
    const std::string threadText = std::to_string(threads);
    std::printf("decode + conversion to RGBA, %d runs, %d decoder threads; ulvo-frames / ffmpeg\n", runs, threads);
    for (const std::string& film : films) {
        const std::vector<std::string> ours = {ULVO_FRAMES_PATH, film, "/dev/null", "--threads", threadText};
        const std::vector<std::string> theirs = {"ffmpeg",   "-nostdin", "-v", "error",    "-threads",
                                                 threadText, "-i",       film, "-f",       "rawvideo",
                                                 "-pix_fmt", "rgba",     "-y", "/dev/null"};
        const bench::PairResult r = bench::ComparePair(ours, theirs, runs);
        std::printf("%s\n", film.c_str());
        std::printf("  processor s: ulvo-frames %s, ffmpeg %s, ratio %s\n",
                    bench::FormatSummary(bench::Summarise(r.cpuA)).c_str(),
                    bench::FormatSummary(bench::Summarise(r.cpuB)).c_str(),
                    bench::FormatSummary(bench::Summarise(r.ratio)).c_str());
        std::printf("  wall s:      ulvo-frames %s, ffmpeg %s, ratio %s\n",
                    bench::FormatSummary(bench::Summarise(r.wallA)).c_str(),
                    bench::FormatSummary(bench::Summarise(r.wallB)).c_str(),
                    bench::FormatSummary(bench::Summarise(Ratios(r.wallA, r.wallB))).c_str());
    }
    return 0;
}
