// Decoding a film and converting every picture to RGBA, as whole processes side by side in one run: ulvo-frames
// (the video engine with its own or its system decoder, writing RGBA to /dev/null) against
// `ffmpeg -threads N -i FILE -pix_fmt rgba -f null -` with the same decoder threads.
//
//   bench-film-rgba [--runs N] [--threads N] [--seconds S] [--only TEXT]... [--ulvo-frames PATH] [FILE ...]
//   default: 5 runs, 1 thread, over 25 fps films of 10 s at 1280x720 and 1920x1080 made with ffmpeg's encoders into
//   a scratch folder: FLV1, MS-MPEG4 v3, WMV1 and MS Video 1 (the program's own decoders), H.264, MPEG-2, VP9 and
//   8- and 10-bit HEVC (libavcodec; HEVC only when ffmpeg has libx265). --only keeps the made films whose name holds
//   one of the TEXTs (e.g. --only 1920x1080-h264 --only hevc); --ulvo-frames times another build of the tool.
//
// Pin it to one core (taskset -c N): both sides then run there in turn. One warm-up pair is not counted; the sides
// alternate which goes first. Prints, per film, the processor time (user + system, children included) and wall time
// of both sides and the ratios ulvo-frames / ffmpeg (goal: at most 1.05) as median and spread (lowest..highest).
#include "bench_support.h"
#include "platform/build_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: bench-film-rgba [--runs N] [--threads N] [--seconds S] [--only TEXT]... "
                         "[--ulvo-frames PATH] [FILE ...]\n");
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
    int runs = 5, threads = 1;
    double seconds = 10.0;
    std::vector<std::string> films, only;
    std::string ours = ULVO_FRAMES_PATH;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--threads") == 0 && hasValue) {
            threads = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--ulvo-frames") == 0 && hasValue) {
            ours = argv[++i];
        } else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
            only.emplace_back(argv[++i]);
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
        struct Kind {
            const char* name;
            const char* encoder;
        };
        const Kind kinds[] = {
            {"flv1.flv", "-c:v flv -q:v 4"},
            {"msmpeg4v3.avi", "-c:v msmpeg4 -q:v 4"},
            {"wmv1.avi", "-c:v wmv1 -q:v 4"},
            {"msvideo1.avi", "-c:v msvideo1"},
            {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p -bf 2 -g 50"},
            {"mpeg2.mpg", "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -f mpeg"},
            {"vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 2M"},
            {"hevc8.mkv", "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none"},
            {"hevc10.mkv", "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=none"},
        };
        const bool haveX265 = std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") == 0;
        for (const char* size : {"1280x720", "1920x1080"})
            for (const Kind& kind : kinds) {
                if (std::strncmp(kind.name, "hevc", 4) == 0 && !haveX265) continue;
                const std::string film = dir + "/" + size + "-" + kind.name;
                bool wanted = only.empty();
                for (const std::string& o : only)
                    wanted = wanted || film.find(o) != std::string::npos;
                if (!wanted) continue;
                bench::MustRun("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::string(size) +
                               ":rate=25:duration=" + duration + " " + kind.encoder + " " + film);
                films.push_back(film);
            }
    }
    const std::string threadText = std::to_string(threads);
    std::printf("decode + conversion to RGBA, %d runs, %d decoder threads; ulvo-frames / ffmpeg\n", runs, threads);
    for (const std::string& film : films) {
        const std::vector<std::string> ourSide = {ours, film, "/dev/null", "--threads", threadText};
        const std::vector<std::string> theirs = {"ffmpeg", "-nostdin", "-v",       "error", "-threads", threadText,
                                                 "-i",     film,       "-pix_fmt", "rgba",  "-f",       "null",
                                                 "-"};
        const bench::PairResult r = bench::ComparePair(ourSide, theirs, runs);
        std::printf("%s\n", film.c_str());
        std::printf("  processor s: ulvo-frames %s, ffmpeg %s, ratio %s\n",
                    bench::FormatSummary(bench::Summarise(r.cpuA)).c_str(),
                    bench::FormatSummary(bench::Summarise(r.cpuB)).c_str(),
                    bench::FormatSummary(bench::Summarise(r.ratio)).c_str());
        std::printf("  wall s:      ulvo-frames %s, ffmpeg %s, ratio %s\n",
                    bench::FormatSummary(bench::Summarise(r.wallA)).c_str(),
                    bench::FormatSummary(bench::Summarise(r.wallB)).c_str(),
                    bench::FormatSummary(bench::Summarise(Ratios(r.wallA, r.wallB))).c_str());
        std::fflush(stdout);
    }
    return 0;
}
