// Cost of the Vyx normaliser per second of stereo 48 kHz audio in each of its
// eight modes, side by side in one run with FFmpeg's loudnorm (one pass) and
// ebur128 filters on the same material. Run by hand:
//   bench-vyx [seconds of material, default 60] [rounds, default 5]
// One warm-up round is not counted; in every round our runs and FFmpeg's
// alternate. FFmpeg runs single-threaded and its cost is taken less that of
// reading the same material through "anull" in the same round. Prints the
// median and the spread (lowest..highest) over the rounds, as ms per second
// of audio and as ratios ours / FFmpeg's.
#include "audio/effects/vyx_normalizer_effect.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Music-like material: low-passed noise with a beat and slow level changes.
std::vector<float> Material(double seconds) {
    std::mt19937 rng(1234);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(seconds * kRate) * 2);
    float l = 0, r = 0;
    for (size_t i = 0; i < x.size() / 2; ++i) {
        const double t = i / kRate;
        l = 0.8f * l + 0.2f * n(rng);
        r = 0.8f * r + 0.2f * n(rng);
        const double beat = 0.6 + 0.8 * std::exp(-std::fmod(t, 0.5) / 0.06);
        const double level = std::pow(10.0, (-12.0 + 8.0 * std::sin(t / 7.0)) / 20.0) * beat;
        x[2 * i] = static_cast<float>(level * l);
        x[2 * i + 1] = static_cast<float>(level * r);
    }
    return x;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double TimeOurs(int mode, const std::vector<float>& input, std::vector<float>& work) {
    auto effect = audio::VyxNormalizerEffect::create();
    audio::VyxParams p;
    p.mode = mode;
    p.compOn = true;
    effect->setParams(p);
    effect->prepare(kRate, 2);
    work = input;
    const size_t frames = work.size() / 2;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos < frames; pos += kBlock)
        effect->process(work.data() + pos * 2, 2, std::min<size_t>(kBlock, frames - pos));
    return Seconds(t0);
}

double TimeFfmpeg(const std::string& path, const std::string& filter) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -f f32le "
                            "-ar 48000 -ac 2 -i '" +
                            path + "' -af '" + filter + "' -f null - >/dev/null 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1.0;
    return Seconds(t0);
}

struct Stats {
    double median, low, high;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (!(seconds > 0)) seconds = 60.0;
    rounds = std::max(rounds, 5);
    const std::vector<float> input = Material(seconds);
    std::vector<float> work;
    char path[] = "/tmp/ulvo-bench-vyx-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, input.data(), input.size() * 4) != static_cast<ssize_t>(input.size() * 4)) {
        std::fprintf(stderr, "cannot write the test material\n");
        return 1;
    }
    close(fd);

    const char* loudnorm = "loudnorm=I=-14:TP=-1:LRA=11";
    const char* ebur128 = "ebur128=peak=true";
    // ours[mode][round], and FFmpeg's net cost per round.
    std::vector<std::vector<double>> ours(8);
    std::vector<double> loud, scan;
    for (int round = -1; round < rounds; ++round) {
        double ourTimes[8], null = 0, l = 0, e = 0;
        int nulls = 0, ls = 0, es = 0;
        // Alternate: one of ours, one of FFmpeg's (anull, loudnorm, ebur128 in turn).
        for (int mode = 0; mode < 8; ++mode) {
            ourTimes[mode] = TimeOurs(mode, input, work);
            switch (mode % 3) {
            case 0:
                null += TimeFfmpeg(path, "anull"), ++nulls;
                break;
            case 1:
                l += TimeFfmpeg(path, loudnorm), ++ls;
                break;
            default:
                e += TimeFfmpeg(path, ebur128), ++es;
                break;
            }
        }
        if (l < 0 || e < 0 || null < 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            unlink(path);
            return 1;
        }
        if (round < 0) continue; // warm-up
        null /= nulls;
        for (int mode = 0; mode < 8; ++mode)
            ours[mode].push_back(ourTimes[mode]);
        loud.push_back(l / ls - null);
        scan.push_back(e / es - null);
    }
    unlink(path);

    auto perSecond = [&](double t) { return t * 1000.0 / seconds; };
    const Stats ln = Summarise(loud), eb = Summarise(scan);
    std::printf("%.0f s of stereo 48 kHz music-like noise, %d-frame blocks, compressor on; %d rounds after one "
                "warm-up.\nFFmpeg single-threaded, its cost less reading the material (anull).\n\n",
                seconds, kBlock, rounds);
    std::printf("ms per second of audio, median [lowest..highest]:\n");
    std::printf("  ffmpeg loudnorm (one pass): %7.2f [%.2f..%.2f]\n", perSecond(ln.median), perSecond(ln.low),
                perSecond(ln.high));
    std::printf("  ffmpeg ebur128 (true peak): %7.2f [%.2f..%.2f]\n\n", perSecond(eb.median), perSecond(eb.low),
                perSecond(eb.high));
    std::printf("%-6s %24s %26s %26s\n", "mode", "ours ms/s", "ours / loudnorm", "ours / ebur128");
    for (int mode = 0; mode < 8; ++mode) {
        std::vector<double> toLoud, toScan;
        for (int r = 0; r < rounds; ++r) {
            toLoud.push_back(ours[mode][r] / loud[r]);
            toScan.push_back(ours[mode][r] / scan[r]);
        }
        const Stats o = Summarise(ours[mode]), a = Summarise(toLoud), b = Summarise(toScan);
        std::printf("%-6d %7.2f [%6.2f..%6.2f] %8.3f [%6.3f..%6.3f] %8.3f [%6.3f..%6.3f]\n", mode, perSecond(o.median),
                    perSecond(o.low), perSecond(o.high), a.median, a.low, a.high, b.median, b.low, b.high);
    }
    return 0;
}
