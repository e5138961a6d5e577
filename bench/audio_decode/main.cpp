// Audio decoding of every format, whole processes side by side, run by hand:
//   bench-audio-decode [--runs N] [--ulvo-decode PATH] [--only TEXT]... [--minutes M] [SCRATCH_FOLDER]
// ulvo-decode (file to 32-bit float, written to /dev/null) against `ffmpeg -threads 1 -i F -f f32le -` (its output
// to /dev/null), one
// process each, alternated A B A B after a warm-up pair. Run it pinned to one core (taskset -c N): the CPU time of
// each whole process (user + system) is what is compared. Each file is timed twice, with the same work on both
// sides: in its own channels and rate (ulvo-decode as it is, ffmpeg without -ac/-ar), and as stereo at 48 kHz
// (ulvo-decode --channels 2 --rate 48000 against ffmpeg -ac 2 -ar 48000). ffmpeg converts the rate with its own
// resampler's default filter: 32 taps (Kaiser window, beta 9), -6 dB at 0.97 of the Nyquist frequency; from 44.1 kHz
// that is -0.5 dB at 20 kHz and images in the audible band about 96 dB down, a lighter filter than the program's
// (48 taps, beta 12.27, -6 dB at the Nyquist frequency: -0.17 dB at 20 kHz, images in the audible band at least
// 120 dB down). So a file not at 48 kHz is timed a third time ("2ch same") against ffmpeg's resampler set to the
// program's filter (aresample=filter_size=48:cutoff=1:kaiser_beta=12.27; measured alike to 0.01 dB): the same work
// at the same quality on both sides.
//
// The material is made with sox and ffmpeg in SCRATCH_FOLDER (reused when already there): M minutes (default 10)
// of pink noise with a tremolo tone, 5.1 for AC-3 and E-AC-3, stereo for the rest; and M minutes of plain pink
// noise (another content, another cost) for the formats whose cost depends most on it. Printed per file and mode:
// each side's CPU seconds and the ratio ours/ffmpeg, median and range of N runs (at least 5). Goal: at most 1.0.

#include "bench_support.h"
#include "platform/build_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct File {
    const char* label;
    const char* name;
    const char* source;     // the sox-made WAV it is encoded from
    const char* encode;     // ffmpeg's output options
    bool resampled = false; // not at 48 kHz: the stereo 48 kHz output is converted in rate
};

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int minutes = 10;
    std::string dir;
    std::string ours = ULVO_DECODE_PATH;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--ulvo-decode") == 0 && i + 1 < argc)
            ours = argv[++i];
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only.emplace_back(argv[++i]);
        else
            dir = argv[i];
    }
    if (dir.empty())
        dir = bench::MakeScratchFolder("ulvo-bench-audio");
    else
        mkdir(dir.c_str(), 0755); // files already made there are reused

    const std::string length = std::to_string(minutes * 60);
    struct Source {
        const char* name;
        std::string sox;
    } sources[] = {
        {"tremolo51.wav",
         "-c 6 -b 16 %s synth " + length + " pinknoise synth " + length + " sine mix 440 tremolo 5 80 vol 0.5"},
        {"tremolo2.wav",
         "-c 2 -b 16 %s synth " + length + " pinknoise synth " + length + " sine mix 440 tremolo 5 80 vol 0.5"},
        {"pink51.wav", "-c 6 -b 16 %s synth " + length + " pinknoise vol 0.5"},
        {"pink2.wav", "-c 2 -b 16 %s synth " + length + " pinknoise vol 0.5"},
    };
    const File files[] = {
        {"AC-3 5.1", "tremolo.ac3", "tremolo51.wav", "-c:a ac3 -b:a 448k"},
        {"E-AC-3 5.1", "tremolo.eac3", "tremolo51.wav", "-c:a eac3 -b:a 640k"},
        {"Opus", "tremolo.opus", "tremolo2.wav", "-c:a libopus -b:a 128k"},
        {"MP3", "tremolo.mp3", "tremolo2.wav", "-c:a libmp3lame -b:a 192k"},
        {"AAC", "tremolo.m4a", "tremolo2.wav", "-c:a aac -b:a 192k"},
        {"Vorbis", "tremolo.ogg", "tremolo2.wav", "-c:a libvorbis -q:a 5"},
        {"FLAC", "tremolo.flac", "tremolo2.wav", "-c:a flac"},
        {"AC-3 5.1 pink", "pink.ac3", "pink51.wav", "-c:a ac3 -b:a 448k"},
        {"E-AC-3 5.1 pink", "pink.eac3", "pink51.wav", "-c:a eac3 -b:a 640k"},
        {"Opus pink", "pink.opus", "pink2.wav", "-c:a libopus -b:a 128k"},
        {"MP3 pink", "pink.mp3", "pink2.wav", "-c:a libmp3lame -b:a 192k"},
        {"MP3 44.1k", "tremolo44.mp3", "tremolo2.wav", "-ar 44100 -c:a libmp3lame -b:a 192k", true},
    };
    auto wanted = [&](const File& f) {
        if (only.empty()) return true;
        for (const std::string& o : only)
            if (std::strstr(f.label, o.c_str()) != nullptr) return true;
        return false;
    };

    std::printf("Making the material in %s ...\n", dir.c_str());
    for (const File& f : files) {
        if (!wanted(f)) continue;
        const std::string path = dir + "/" + f.name;
        if (access(path.c_str(), R_OK) == 0) continue;
        const std::string wav = dir + "/" + f.source;
        if (access(wav.c_str(), R_OK) != 0) {
            for (const Source& s : sources) {
                if (std::strcmp(s.name, f.source) != 0) continue;
                char line[512];
                std::snprintf(line, sizeof line, s.sox.c_str(), ("'" + wav + "'").c_str());
                bench::MustRun(std::string("sox -n -r 48000 ") + line);
            }
        }
        bench::MustRun("ffmpeg -nostdin -y -v error -i '" + wav + "' " + f.encode + " '" + path + "'");
    }

    std::printf("\nDecoding to f32 on /dev/null: whole processes, alternated, %d runs after a warm-up pair;\n"
                "CPU seconds (user + system) and the ratio ours/ffmpeg: median (min-max)\n",
                runs);
    std::printf("%-16s %-8s %-22s %-22s %s\n", "file", "output", "ulvo-decode [s]", "ffmpeg [s]", "ratio");
    double worst = 0;
    for (const File& f : files) {
        if (!wanted(f)) continue;
        const std::string path = dir + "/" + f.name;
        // Modes: 0 own channels and rate, 1 stereo 48 kHz, 2 the same with ffmpeg's rate conversion set to the
        // program's filter (only for a file whose rate is converted).
        for (const int mode : {0, 1, 2}) {
            if (mode == 2 && !f.resampled) continue;
            const bool stereo48 = mode > 0;
            std::vector<std::string> a = {ours, path, "/dev/null"};
            std::vector<std::string> b = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path};
            if (mode == 2) b.insert(b.end(), {"-af", "aresample=filter_size=48:cutoff=1:kaiser_beta=12.27"});
            if (stereo48) {
                a.insert(a.end(), {"--channels", "2", "--rate", "48000"});
                b.insert(b.end(), {"-ac", "2", "-ar", "48000"});
            }
            b.insert(b.end(), {"-f", "f32le", "-"});
            const bench::PairResult r = bench::ComparePair(a, b, runs);
            const bench::Summary ratio = bench::Summarise(r.ratio);
            worst = std::max(worst, ratio.median);
            std::printf("%-16s %-8s %-22s %-22s %s%s\n", f.label,
                        mode == 2  ? "2ch same"
                        : stereo48 ? "2ch 48k"
                                   : "own",
                        bench::FormatSummary(bench::Summarise(r.cpuA), "%.3f").c_str(),
                        bench::FormatSummary(bench::Summarise(r.cpuB), "%.3f").c_str(),
                        bench::FormatSummary(ratio).c_str(), ratio.median > 1.0 ? "  (over the 1.0x goal)" : "");
            std::fflush(stdout);
        }
    }
    std::printf("worst median ratio: %.2f\n", worst);
    return 0;
}
