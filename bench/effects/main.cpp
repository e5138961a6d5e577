// Cost of each built-in effect per second of stereo 48 kHz audio, measured side
// by side with FFmpeg's nearest filters on the same material in one run.
// Run by hand: bench-effects [seconds]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/effects/builtin_effects.h"
#include "audio/effects/graphic_eq31.h"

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

double TimeOurs(audio::BuiltinEffect& effect, const std::vector<float>& input) {
    effect.prepare(kRate, 2);
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        std::vector<float> x = input;
        effect.reset();
        auto t0 = std::chrono::steady_clock::now();
        for (size_t pos = 0; pos + kBlock <= x.size() / 2; pos += kBlock) effect.process(x.data() + pos * 2, 2, kBlock);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

double TimeFfmpeg(const std::string& input, const std::string& filter) {
    std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f f32le -ar 48000 -ac 2 -i '" +
                      input + "' -af '" + filter + "' -f null - 2>/dev/null";
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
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

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) seconds = 60.0;
    std::vector<float> input = PinkishNoise(seconds);
    char path[] = "/tmp/ulvo-bench-effects-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, input.data(), input.size() * 4) != static_cast<ssize_t>(input.size() * 4)) {
        std::fprintf(stderr, "cannot write the test material\n");
        return 1;
    }
    close(fd);

    double baseline = TimeFfmpeg(path, "anull");
    std::printf("%.0f s of stereo 48 kHz noise, %d-frame blocks, best of 3; FFmpeg single-threaded,\n", seconds, kBlock);
    std::printf("its cost less its own reading (anull: %.1f ms per second of audio)\n\n", baseline * 1000 / seconds);
    std::printf("%-10s %12s %12s %12s %8s   %s\n", "effect", "ours", "ffmpeg net", "ffmpeg raw", "ratio",
                "ffmpeg filter (ms per second of audio)");

    auto row = [&](const char* name, audio::BuiltinEffect& effect, const std::string& filter, const char* label) {
        double ours = TimeOurs(effect, input) * 1000 / seconds;
        double theirs = TimeFfmpeg(path, filter);
        double raw = theirs * 1000 / seconds;
        double net = theirs < 0 ? -1 : (theirs - baseline) * 1000 / seconds;
        if (net <= 0) std::printf("%-10s %12.2f %12s %12.2f %8s   %s\n", name, ours, "~0", raw, "n/a", label);
        else std::printf("%-10s %12.2f %12.2f %12.2f %7.2fx   %s\n", name, ours, net, raw, ours / net, label);
    };

    auto eq = audio::Eq31Effect::create();
    std::vector<std::pair<double, double>> eqBands;
    for (int i = 0; i < audio::GraphicEq31::kBands; ++i) {
        double g = (i % 5) - 2.0;
        eq->core().setBandGainDb(i, static_cast<float>(g));
        eqBands.push_back({audio::GraphicEq31::bandCentreHz(i), g});
    }
    row("eq31", *eq, EqualizerChain(eqBands, "4.318"), "31 x equalizer");

    auto peq = audio::ParamEq6Effect::create();
    const double freqs[6] = {80, 250, 800, 2500, 6000, 12000};
    std::vector<std::pair<double, double>> peqBands;
    for (int i = 0; i < 6; ++i) {
        peq->core().setBandFreq(i, static_cast<float>(freqs[i]));
        peq->core().setBandGainDb(i, 3.0f);
        peqBands.push_back({freqs[i], 3.0});
    }
    row("peq6", *peq, EqualizerChain(peqBands, "1"), "6 x equalizer");

    struct LimiterOnly : audio::BuiltinEffect {
        audio::TruePeakLimiter limiter;
        const char* typeId() const override { return "limiter"; }
        void prepare(double rate, int channels) override { limiter.prepare(rate, channels); }
        void reset() override { limiter.reset(); }
        void process(float* x, int channels, size_t frames) override { limiter.process(x, channels, frames); }
    } limiter;
    row("limiter", limiter, "alimiter=limit=0.891", "alimiter");

    auto norm = audio::NormalizerEffect::create();
    row("normaliser", *norm, "loudnorm=I=-16:TP=-1", "loudnorm (with its limiter)");

    unlink(path);
    return 0;
}
