// How long a user waits for sound, measured through the playlist engine's own calls with an audio thread that
// pulls 512-frame blocks at 48 kHz in real time, as a sound device would:
//   (a) the interface thread's time in AudioEngine::load for a 1, 5 and 20-minute MP3 (goal: under 2 ms, flat in
//       the length);
//   (b) from the start command to the first non-silent output frame of a 5-minute MP3, pre-opened (loaded and
//       decoded before) and not opened before (load and start in one go) (goal: the next audio block);
//   (c) from a seek crossfade to 280 s in a playing 5-minute MP3 to the incoming deck's first sound (goal: under
//       20 ms). The file's right channel is digital silence before 270 s, so the first non-zero right sample is
//       the incoming deck's.
// Latencies count output frames from the first block the device pulls once the command is about to be given, so they
// include up to one block of waiting for the device's next pull; the time the command itself held the interface
// thread is shown beside them.
//
// Run by hand:
//   bench-start-latency [--runs N] [FOLDER]          N rounds in this process's build (default 5)
//   bench-start-latency --round FOLDER               one round, one "key value" line per figure (the worker)
//   bench-start-latency --compare BEFORE AFTER [--runs N] [FOLDER]
//                                                    two builds of this benchmark (before and after a change), run
//                                                    alternately round by round, both columns side by side
// FOLDER holds the generated MP3 files (made on first use, kept for later runs; default /tmp/ulvo-start-latency).
// bench/start_latency/compare.sh builds the two sides and runs --compare.

#include "audio/engine/audio_engine.h"
#include "bench_support.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRate = 48000;
constexpr uint64_t kBlock = 512;
constexpr double kBlockMs = 1000.0 * kBlock / kRate;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The generated material: pink noise MP3s at 48 kHz, plain stereo (not joint), so that a silent channel decodes to
// exact zeros.
struct Media {
    std::string min1, min5, min20;
};

Media MakeMedia(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    Media m{folder + "/noise-1min.mp3", folder + "/xfade-5min.mp3", folder + "/noise-20min.mp3"};
    const std::string encode = " -c:a libmp3lame -b:a 192k -joint_stereo 0 ";
    auto noise = [&](const std::string& path, int seconds) {
        if (access(path.c_str(), R_OK) == 0) return;
        bench::MustRun("ffmpeg -nostdin -y -v error -f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.3:"
                       "duration=" +
                       std::to_string(seconds) + " -ac 2" + encode + "-f mp3 '" + path + ".part' && mv '" + path +
                       ".part' '" + path + "'");
    };
    noise(m.min1, 60);
    noise(m.min20, 1200);
    if (access(m.min5.c_str(), R_OK) != 0) {
        // Left: noise for all 5 minutes. Right: silence, then noise from 270 s on.
        bench::MustRun("ffmpeg -nostdin -y -v error -f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.3:"
                       "duration=300 -f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.3:duration=30:"
                       "seed=7 -filter_complex '[1]adelay=270000[r];[0][r]join=inputs=2:channel_layout=stereo'" +
                       encode + "-f mp3 '" + m.min5 + ".part' && mv '" + m.min5 + ".part' '" + m.min5 + "'");
    }
    return m;
}

// A sound device stand-in: pulls one block every block period from its own thread and notes the first frame at or
// after a mark whose sample in the watched channels is not zero.
class PacedPuller {
public:
    explicit PacedPuller(AudioEngine& engine) : engine_(engine), thread_([this] { run(); }) {}
    ~PacedPuller() {
        stop_ = true;
        thread_.join();
    }

    // Starts watching from the block the device pulls next (or is pulling now); channel -1 watches both.
    void watch(int channel) {
        found_.store(-1);
        channel_.store(channel);
        mark_.store(pulled_.load());
        watching_.store(true);
    }
    // Frames from the mark to the first sound, or -1 when none came within the limit.
    int64_t waitForSound(int limitMs, AudioEngine* tickCrossfade) {
        const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
        while (found_.load() < 0 && Clock::now() < until) {
            if (tickCrossfade != nullptr) tickCrossfade->tickCrossfade(); // what the interface's tick does
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        watching_.store(false);
        const int64_t f = found_.load();
        return f < 0 ? -1 : f - static_cast<int64_t>(mark_.load());
    }
    // Lets the audio run for a while (the interface thread idles).
    static void Idle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    void run() {
        std::vector<float> buf(kBlock * 2);
        const auto start = Clock::now();
        const auto period = std::chrono::duration<double>(static_cast<double>(kBlock) / kRate);
        for (uint64_t k = 0; !stop_.load(); ++k) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * k));
            engine_.read(buf.data(), kBlock);
            const uint64_t first = pulled_.load();
            if (watching_.load() && found_.load() < 0 && first >= mark_.load()) {
                const int ch = channel_.load();
                for (uint64_t i = 0; i < kBlock; ++i) {
                    const bool sound = (ch != 1 && buf[2 * i] != 0.0f) || (ch != 0 && buf[2 * i + 1] != 0.0f);
                    if (sound) {
                        found_.store(static_cast<int64_t>(first + i));
                        break;
                    }
                }
            }
            pulled_.store(first + kBlock);
        }
    }

    AudioEngine& engine_;
    std::atomic<bool> stop_{false}, watching_{false};
    std::atomic<int> channel_{-1};
    std::atomic<uint64_t> pulled_{0}, mark_{0};
    std::atomic<int64_t> found_{-1};
    std::thread thread_;
};

double FramesToMs(int64_t frames) {
    return frames < 0 ? -1.0 : 1000.0 * static_cast<double>(frames) / kRate;
}

// One round of every figure, as key → milliseconds (-1: no sound within the limit).
std::vector<std::pair<std::string, double>> Round(const Media& media) {
    std::vector<std::pair<std::string, double>> out;
    AudioEngine engine;
    if (!engine.openWithoutDevice(kRate, 2)) {
        std::fprintf(stderr, "bench-start-latency: cannot open the engine\n");
        std::exit(1);
    }
    {
        PacedPuller device(engine);
        PacedPuller::Idle(50);

        // (a) The interface thread's time in load; the decode that follows is waited for, untimed, so that it does
        // not weigh on the next figure.
        const std::pair<const char*, const std::string*> loads[] = {
            {"a_load_1min_ms", &media.min1}, {"a_load_5min_ms", &media.min5}, {"a_load_20min_ms", &media.min20}};
        for (const auto& [key, path] : loads) {
            const auto t0 = Clock::now();
            const bool ok = engine.load(*path);
            out.push_back({key, ok ? MsSince(t0) : -1.0});
            engine.waitUntilDecoded(120000);
            engine.unload();
        }

        // (b) Pre-opened: loaded and decoded, then started.
        if (engine.load(media.min5) && engine.waitUntilDecoded(120000)) {
            PacedPuller::Idle(30);
            device.watch(-1);
            const auto t0 = Clock::now();
            engine.startWithFadeIn(0.02, 0);
            out.push_back({"b_start_preopened_call_ms", MsSince(t0)});
            out.push_back({"b_start_preopened_ms", FramesToMs(device.waitForSound(10000, nullptr))});
        }
        engine.stopNow();
        engine.unload();
        PacedPuller::Idle(30);

        // (b) Not opened before: load and start as one command.
        {
            device.watch(-1);
            const auto t0 = Clock::now();
            const bool ok = engine.load(media.min5);
            if (ok) engine.startWithFadeIn(0.02, 0);
            out.push_back({"b_start_not_opened_call_ms", MsSince(t0)});
            out.push_back({"b_start_not_opened_ms", ok ? FramesToMs(device.waitForSound(10000, nullptr)) : -1.0});
        }
        engine.waitUntilDecoded(120000);
        engine.stopNow();
        engine.unload();
        PacedPuller::Idle(30);

        // (c) Seek crossfade into the playing file at 280 s; only the incoming deck has sound on the right.
        if (engine.load(media.min5) && engine.waitUntilDecoded(120000)) {
            engine.startWithFadeIn(0.02, 0);
            PacedPuller::Idle(200);
            device.watch(1);
            const auto t0 = Clock::now();
            const bool ok = engine.crossfadeToPosition(280.0, 0.1, 0);
            out.push_back({"c_seek_crossfade_call_ms", MsSince(t0)});
            out.push_back({"c_seek_crossfade_ms", ok ? FramesToMs(device.waitForSound(10000, &engine)) : -1.0});
        }
        engine.stopNow();
    }
    engine.shutdown();
    return out;
}

struct Figure {
    const char* key;
    const char* label;
    const char* goal;
};
const Figure kFigures[] = {
    {"a_load_1min_ms", "(a) load, 1-minute MP3: interface thread", "< 2 ms"},
    {"a_load_5min_ms", "(a) load, 5-minute MP3: interface thread", "< 2 ms"},
    {"a_load_20min_ms", "(a) load, 20-minute MP3: interface thread", "< 2 ms"},
    {"b_start_preopened_ms", "(b) start pre-opened: to first sound", "next block"},
    {"b_start_preopened_call_ms", "    start command: interface thread", ""},
    {"b_start_not_opened_ms", "(b) start not opened: to first sound", "next block"},
    {"b_start_not_opened_call_ms", "    load + start: interface thread", ""},
    {"c_seek_crossfade_ms", "(c) seek crossfade to 280 s: to sound", "< 20 ms"},
    {"c_seek_crossfade_call_ms", "    crossfade command: interface thread", ""},
};

using Samples = std::map<std::string, std::vector<double>>;

void Collect(const std::vector<std::pair<std::string, double>>& round, Samples& into) {
    for (const auto& [key, value] : round)
        into[key].push_back(value);
}

std::string Column(const Samples& s, const char* key) {
    const auto it = s.find(key);
    if (it == s.end()) return "-";
    for (double v : it->second)
        if (v < 0) return "no sound / failed";
    return bench::FormatSummary(bench::Summarise(it->second), "%.1f");
}

// Runs a worker build for one round and parses its "key value" lines.
std::vector<std::pair<std::string, double>> RunWorker(const std::string& binary, const std::string& folder) {
    const std::string cmd = "'" + binary + "' --round '" + folder + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        std::fprintf(stderr, "bench-start-latency: cannot run %s\n", binary.c_str());
        std::exit(1);
    }
    std::vector<std::pair<std::string, double>> out;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char key[256];
        double v = 0;
        if (std::sscanf(line, "%255s %lf", key, &v) == 2) out.push_back({key, v});
    }
    if (pclose(p) != 0) {
        std::fprintf(stderr, "bench-start-latency: %s failed\n", binary.c_str());
        std::exit(1);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder = "/tmp/ulvo-start-latency", before, after;
    int runs = 5;
    bool round = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--round")
            round = true;
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(5, std::atoi(argv[++i]));
        else if (a == "--compare" && i + 2 < argc) {
            before = argv[++i];
            after = argv[++i];
        } else
            folder = a;
    }
    const Media media = MakeMedia(folder);
    if (round) {
        for (const auto& [key, value] : Round(media))
            std::printf("%s %.3f\n", key.c_str(), value);
        return 0;
    }

    Samples first, second;
    if (!before.empty()) {
        RunWorker(before, folder); // warm-up: page cache, first-run costs
        RunWorker(after, folder);
        for (int r = 0; r < runs; ++r) {
            // Alternate which build goes first.
            if (r % 2 == 0) {
                Collect(RunWorker(before, folder), first);
                Collect(RunWorker(after, folder), second);
            } else {
                Collect(RunWorker(after, folder), second);
                Collect(RunWorker(before, folder), first);
            }
        }
    } else {
        Round(media); // warm-up
        for (int r = 0; r < runs; ++r)
            Collect(Round(media), first);
    }

    std::printf("Start latency, 48 kHz stereo, %llu-frame blocks pulled in real time (one block = %.1f ms);\n"
                "milliseconds, median (min-max) of %d rounds%s\n\n",
                static_cast<unsigned long long>(kBlock), kBlockMs, runs,
                before.empty() ? "" : ", the two builds alternating");
    if (before.empty()) {
        std::printf("%-42s %-24s %s\n", "figure", "this build", "goal");
        for (const Figure& f : kFigures)
            std::printf("%-42s %-24s %s\n", f.label, Column(first, f.key).c_str(), f.goal);
    } else {
        std::printf("before: %s\nafter:  %s\n\n", before.c_str(), after.c_str());
        std::printf("%-42s %-24s %-24s %s\n", "figure", "before", "after", "goal");
        for (const Figure& f : kFigures)
            std::printf("%-42s %-24s %-24s %s\n", f.label, Column(first, f.key).c_str(), Column(second, f.key).c_str(),
                        f.goal);
    }
    return 0;
}
