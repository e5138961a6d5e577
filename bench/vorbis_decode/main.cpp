// Ogg Vorbis decoding, whole processes side by side, run by hand:
//   bench-vorbis-decode [--runs N] [--ulvo-decode PATH] [SCRATCH_FOLDER]
// ulvo-decode (the program's own decoder: file to 32-bit float, written to /dev/null) against
// `ffmpeg -threads 1 -i x.ogg -f f32le -y /dev/null`, one thread each, alternated A B A B after a warm-up pair, on
// Vorbis files that ffmpeg makes (stereo 44.1 kHz at quality 5, 10 minutes and 1 minute; a 5.1 file of 2 minutes;
// a 0.1 s file shows what starting each process costs by itself). Printed per file: each side's CPU seconds and the
// ratio ours/ffmpeg, median and range of N runs (at least 5). Goal: at most 1.0.

#include "bench_support.h"
#include "platform/build_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    int runs = 7;
    std::string dir;
    std::string ours = ULVO_DECODE_PATH;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--ulvo-decode") == 0 && i + 1 < argc)
            ours = argv[++i];
        else
            dir = argv[i];
    }
    if (dir.empty())
        dir = bench::MakeScratchFolder("ulvo-bench-vorbis");
    else
        mkdir(dir.c_str(), 0755); // files already made there are reused
    struct File {
        const char* label;
        const char* name;
        const char* source;
    } files[] = {
        {"start-up", "short.ogg", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.1 -ac 2"},
        {"stereo 10 min", "long.ogg",
         "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 -f lavfi -i "
         "anoisesrc=color=pink:sample_rate=44100:amplitude=0.1:duration=600 -filter_complex "
         "amix=inputs=2,aformat=channel_layouts=stereo"},
        {"stereo 1 min", "minute.ogg",
         "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -f lavfi -i "
         "anoisesrc=color=pink:sample_rate=44100:amplitude=0.1:duration=60 -filter_complex "
         "amix=inputs=2,aformat=channel_layouts=stereo"},
        {"5.1 2 min", "surround.ogg",
         "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:duration=120 -filter_complex "
         "aformat=channel_layouts=5.1"},
    };
    std::printf("Generating Vorbis files in %s ...\n", dir.c_str());
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        if (access(path.c_str(), R_OK) == 0) continue;
        bench::MustRun(std::string("ffmpeg -nostdin -y -v error ") + f.source + " -c:a libvorbis -q:a 5 '" + path +
                       "'");
    }
    std::printf("\nOgg Vorbis to f32 on /dev/null: whole processes, one thread each, alternated, %d runs after a\n"
                "warm-up; CPU seconds and the ratio ours/ffmpeg: median (min-max)\n",
                runs);
    std::printf("%-14s %-22s %-22s %s\n", "file", "ulvo-decode [s]", "ffmpeg [s]", "ratio");
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        const bench::PairResult r =
            bench::ComparePair({ours, path, "/dev/null"},
                               {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-f", "f32le", "-y",
                                "/dev/null"},
                               runs);
        const bench::Summary ratio = bench::Summarise(r.ratio);
        std::printf("%-14s %-22s %-22s %s%s\n", f.label,
                    bench::FormatSummary(bench::Summarise(r.cpuA), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(r.cpuB), "%.3f").c_str(), bench::FormatSummary(ratio).c_str(),
                    std::strcmp(f.label, "start-up") != 0 && ratio.median > 1.0 ? "  (over the 1.0x goal)" : "");
    }
    return 0;
}
