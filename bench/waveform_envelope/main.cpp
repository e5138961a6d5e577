// What a waveform costs against decoding alone: the background worker's whole computation of a file's four-band
// envelope (decode to mono, two filters, condensing to 2000 points) as one process, against `ffmpeg -f null`
// decoding the same file as another, per minute of audio (goal: within 1.3x of decoding alone).
//
// Both sides are whole processes started alternately (A B, B A, ...) after a warm-up pair, so that both see the same
// machine while its load drifts; the figures are CPU seconds (user + system) per minute of audio, median and spread
// of the runs, and the median and spread of the per-pair ratios envelope / decoding.
//
// Run by hand:
//   bench-waveform-envelope [--runs N] [--minutes M] [FOLDER]   N pairs per file (at least 5, default 7) over
//                                                                 generated M-minute files (default 10)
//   bench-waveform-envelope --envelope FILE                      one computation (the worker side)
// FOLDER holds the generated MP3, FLAC and WAV files (made on first use, kept; default /tmp/ulvo-bench-envelope).

#include "audio/engine/waveform_envelope.h"
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int ComputeOnce(const std::string& path) {
    const audio::WaveformEnvelope env =
        audio::ComputeWaveformEnvelope(path, audio::kWaveformPoints, 250.0f, 4000.0f, nullptr);
    if (env.empty()) {
        std::fprintf(stderr, "no envelope for %s\n", path.c_str());
        return 1;
    }
    return 0;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int minutes = 10;
    std::string folder = "/tmp/ulvo-bench-envelope";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--envelope") == 0 && i + 1 < argc) return ComputeOnce(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else
            folder = argv[i];
    }
    ::mkdir(folder.c_str(), 0755);
    const std::string seconds = std::to_string(minutes * 60);
    const std::string source =
        "-f lavfi -i \"anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:duration=" + seconds + "\" -ac 2 ";
    struct Format {
        const char* name;
        const char* codec;
    } formats[] = {{"mp3", "-c:a libmp3lame -b:a 192k"}, {"flac", "-c:a flac"}, {"wav", "-c:a pcm_s16le"}};
    std::printf("envelope of %d-minute stereo files at 44.1 kHz against ffmpeg -f null; %d pairs each after a "
                "warm-up pair; CPU seconds per minute of audio, median (range)\n",
                minutes, runs);
    for (const Format& f : formats) {
        const std::string path = folder + "/noise-" + seconds + "s." + f.name;
        if (!Exists(path)) bench::MustRun("ffmpeg -nostdin -loglevel error -y " + source + f.codec + " '" + path + "'");
        const bench::PairResult r =
            bench::ComparePair({bench::SelfPath(), "--envelope", path},
                               {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "null", "-"}, runs);
        std::vector<double> envelope, decode;
        for (double v : r.cpuA)
            envelope.push_back(v / minutes);
        for (double v : r.cpuB)
            decode.push_back(v / minutes);
        std::printf("%-5s envelope %s s/min   decode alone %s s/min   ratio %s\n", f.name,
                    bench::FormatSummary(bench::Summarise(envelope), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(decode), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(r.ratio)).c_str());
    }
    return 0;
}
