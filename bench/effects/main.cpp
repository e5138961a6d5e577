// Cost of each built-in effect against FFmpeg's nearest filter on the same stereo 48 kHz material, both measured
// as whole single-threaded processes doing the same work: read the raw f32 file, run the effect over all of it in
// 512-frame blocks (FFmpeg: its filter, f32 out, thrown away). The two sides run in alternation after a warm-up;
// printed are each side's CPU seconds and the ratio ours/FFmpeg of each pair, median and range of the runs. The
// "none" row (no effect against FFmpeg's anull) shows what reading the file and starting each process cost alone:
// it is shown, never subtracted.
// Run by hand: bench-effects [seconds-of-audio] [runs]   (defaults 60 and 5; at least 5 runs)
//              bench-effects --run EFFECT FILE            (the worker: our side of one row)
#include "audio/effects/builtin_effects.h"
#include "audio/effects/graphic_eq31.h"
#include "bench_support.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

std::vector<float> PinkishNoise(double seconds) {
    std::mt19937 rng(1234);
    std::normal_distribution<float> n(0.0f, 0.1f);
    std::vector<float> x(static_cast<size_t>(seconds * kRate) * 2);
    float l = 0, r = 0;
    for (size_t i = 0; i < x.size(); i += 2) {
        l = 0.97f * l + n(rng);
        r = 0.97f * r + n(rng);
        x[i] = 0.25f * l;
        x[i + 1] = 0.25f * r;
    }
    return x;
}

std::string EqualizerChain(const std::vector<std::pair<double, double>>& bands, const char* width) {
    std::string chain;
    for (auto [f, g] : bands) {
        if (!chain.empty()) chain += ",";
        char item[128];
        std::snprintf(item, sizeof item, "equalizer=f=%.1f:t=q:w=%s:g=%.1f", f, width, g);
        chain += item;
    }
    return chain;
}

struct LimiterOnly : audio::BuiltinEffect {
    audio::TruePeakLimiter limiter;
    const char* typeId() const override { return "limiter"; }
    void prepare(double rate, int channels) override { limiter.prepare(rate, channels); }
    void reset() override { limiter.reset(); }
    void process(float* x, int channels, size_t frames) override { limiter.process(x, channels, frames); }
};

// One row: our effect, set up as its FFmpeg counterpart is, and that counterpart.
struct Row {
    std::unique_ptr<audio::BuiltinEffect> effect; // null for "none"
    std::string filter;
    const char* label;
};

Row MakeRow(const std::string& name) {
    Row row;
    if (name == "none") {
        row.filter = "anull";
        row.label = "reading and start-up only";
    } else if (name == "eq31") {
        auto eq = audio::Eq31Effect::create();
        std::vector<std::pair<double, double>> bands;
        for (int i = 0; i < audio::GraphicEq31::kBands; ++i) {
            const double g = (i % 5) - 2.0;
            eq->core().setBandGainDb(i, static_cast<float>(g));
            bands.push_back({audio::GraphicEq31::bandCentreHz(i), g});
        }
        row.filter = EqualizerChain(bands, "4.318");
        row.label = "31 x equalizer";
        row.effect = std::move(eq);
    } else if (name == "peq6") {
        auto peq = audio::ParamEq6Effect::create();
        const double freqs[6] = {80, 250, 800, 2500, 6000, 12000};
        std::vector<std::pair<double, double>> bands;
        for (int i = 0; i < 6; ++i) {
            peq->core().setBandFreq(i, static_cast<float>(freqs[i]));
            peq->core().setBandGainDb(i, 3.0f);
            bands.push_back({freqs[i], 3.0});
        }
        row.filter = EqualizerChain(bands, "1");
        row.label = "6 x equalizer";
        row.effect = std::move(peq);
    } else if (name == "limiter") {
        row.effect = std::make_unique<LimiterOnly>();
        row.filter = "alimiter=limit=0.891";
        row.label = "alimiter";
    } else if (name == "normaliser") {
        row.effect = audio::NormalizerEffect::create();
        row.filter = "loudnorm=I=-16:TP=-1";
        row.label = "loudnorm (with its limiter)";
    } else {
        std::fprintf(stderr, "bench-effects: unknown effect %s\n", name.c_str());
        std::exit(2);
    }
    return row;
}

int RunWorker(const std::string& name, const char* path) {
    Row row = MakeRow(name);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return 1;
    std::vector<float> x(static_cast<size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)))) return 1;
    if (row.effect) {
        row.effect->prepare(kRate, 2);
        for (size_t pos = 0; pos + kBlock <= x.size() / 2; pos += kBlock)
            row.effect->process(x.data() + pos * 2, 2, kBlock);
    }
    // Keep the result observable so that the work cannot be optimised away.
    double sum = 0;
    for (size_t i = 0; i < x.size(); i += 4096)
        sum += x[i];
    return std::isfinite(sum) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return RunWorker(argv[2], argv[3]);
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) seconds = 60.0;
    const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    const std::vector<float> input = PinkishNoise(seconds);
    const std::string folder = bench::MakeScratchFolder("ulvo-bench-effects");
    const std::string path = folder + "/noise.f32";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 4));
        if (!out) {
            std::fprintf(stderr, "cannot write the test material\n");
            return 1;
        }
    }

    std::printf("%.0f s of stereo 48 kHz noise, %d-frame blocks; whole processes, one thread each, alternated,\n"
                "%d runs after a warm-up; CPU seconds and ratio ours/FFmpeg: median (min-max)\n\n",
                seconds, kBlock, runs);
    std::printf("%-10s %-22s %-22s %-20s %s\n", "effect", "ours [s]", "ffmpeg [s]", "ratio", "ffmpeg filter");
    const std::string self = bench::SelfPath();
    for (const char* name : {"none", "eq31", "peq6", "limiter", "normaliser"}) {
        const Row row = MakeRow(name);
        const std::vector<std::string> ffmpeg = {
            "ffmpeg", "-nostdin", "-v",    "error",    "-threads", "1",         "-filter_threads",
            "1",      "-f",       "f32le", "-ar",      "48000",    "-ac",       "2",
            "-i",     path,       "-af",   row.filter, "-c:a",     "pcm_f32le", "-f",
            "null",   "-"};
        const bench::PairResult r = bench::ComparePair({self, "--run", name, path}, ffmpeg, runs);
        std::printf("%-10s %-22s %-22s %-20s %s\n", name,
                    bench::FormatSummary(bench::Summarise(r.cpuA), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(r.cpuB), "%.3f").c_str(),
                    bench::FormatSummary(bench::Summarise(r.ratio)).c_str(), row.label);
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
    return 0;
}
