// Decoding and hand-out of a 1080p H.264 film through the video engine, side by side in one run with
// `ffmpeg -threads 1 -i FILE -f null -` (FFmpeg decoding the same film on one thread, writing nothing).
//
//   bench-video-engine [--runs N] [--seconds S] [FILE]
//   default: 7 runs over a 1920x1080 25 fps H.264 film of 10 s made with ffmpeg into a scratch folder.
//
// The engine runs with its system decoder on one thread (the same decoding work as FFmpeg's) and hands out every
// picture to a synthetic clock, in two forms: NV12 (what a window that converts on the graphics card gets) and RGBA
// (converted on the processor, split over threads as the engine does). One warm-up round is not counted; in every
// round the sides alternate (engine first in even rounds, FFmpeg first in odd ones). Prints frames per second and
// the ratios engine time / FFmpeg time (goal: at most 1.2 for NV12), as median and spread (lowest..highest), and
// the memory the frame queue held at most.
#include "bench_support.h"
#include "video/film_walker.h"
#include "video/picture/nv12_convert.h"
#include "video/system_decoder.h"
#include "video/video_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct EngineRun {
    double seconds = 0;
    long pictures = 0;
    uint64_t peakQueueBytes = 0;
    size_t capacity = 0;
};

EngineRun RunEngine(const std::string& film, bool nv12) {
    video::SetGpuConvertsNv12(nv12);
    EngineRun run;
    const auto t0 = Clock::now();
    video::VideoStream engine;
    if (!engine.open(film, -1) || !video::WaitForOpen(engine)) {
        std::fprintf(stderr, "bench-video-engine: the engine cannot open %s\n", film.c_str());
        std::exit(1);
    }
    const auto walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame&) {
        run.peakQueueBytes = std::max(run.peakQueueBytes, engine.queuedBytes());
        return true;
    });
    run.pictures = walk.pictures;
    run.capacity = engine.queueCapacity();
    engine.close();
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!walk.reachedEnd) {
        std::fprintf(stderr, "bench-video-engine: the film did not play to its end\n");
        std::exit(1);
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    double seconds = 10;
    std::string film;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1.0, std::atof(argv[++i]));
        else
            film = argv[i];
    }
    if (film.empty()) {
        const std::string folder = bench::MakeScratchFolder("bench-video-engine");
        film = folder + "/film1080.mp4";
        std::printf("making a %.0f s 1920x1080 H.264 film ...\n", seconds);
        bench::MustRun("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" +
                       std::to_string(seconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + film + "'");
    }
    video::SetSystemDecoderThreads(1);
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1",
                                             "-i",     film,       "-f", "null",  "-"};

    std::vector<double> ffmpegFps, nv12Fps, rgbaFps, nv12Ratio, rgbaRatio;
    uint64_t peakNv12 = 0, peakRgba = 0;
    size_t capNv12 = 0, capRgba = 0;
    long pictures = 0;
    for (int round = 0; round <= runs; ++round) {
        EngineRun nv12, rgba;
        bench::ProcessCost reference;
        if (round % 2 == 0) {
            nv12 = RunEngine(film, true);
            rgba = RunEngine(film, false);
            reference = bench::RunProcess(ffmpeg);
        } else {
            reference = bench::RunProcess(ffmpeg);
            rgba = RunEngine(film, false);
            nv12 = RunEngine(film, true);
        }
        if (round == 0) continue; // warm-up
        pictures = nv12.pictures;
        ffmpegFps.push_back(pictures / reference.wall);
        nv12Fps.push_back(nv12.pictures / nv12.seconds);
        rgbaFps.push_back(rgba.pictures / rgba.seconds);
        nv12Ratio.push_back(nv12.seconds / reference.wall);
        rgbaRatio.push_back(rgba.seconds / reference.wall);
        peakNv12 = std::max(peakNv12, nv12.peakQueueBytes);
        peakRgba = std::max(peakRgba, rgba.peakQueueBytes);
        capNv12 = nv12.capacity;
        capRgba = rgba.capacity;
    }
    std::printf("film: %s, %ld pictures, %d rounds (median, lowest-highest)\n", film.c_str(), pictures, runs);
    std::printf("ffmpeg -threads 1 -f null   %s frames/s\n",
                bench::FormatSummary(bench::Summarise(ffmpegFps), "%.1f").c_str());
    std::printf("engine, NV12 hand-out      %s frames/s, time ratio engine/ffmpeg %s\n",
                bench::FormatSummary(bench::Summarise(nv12Fps), "%.1f").c_str(),
                bench::FormatSummary(bench::Summarise(nv12Ratio)).c_str());
    std::printf("engine, RGBA hand-out      %s frames/s, time ratio engine/ffmpeg %s\n",
                bench::FormatSummary(bench::Summarise(rgbaFps), "%.1f").c_str(),
                bench::FormatSummary(bench::Summarise(rgbaRatio)).c_str());
    std::printf("frame queue: NV12 %zu pictures, at most %.1f MiB; RGBA %zu pictures, at most %.1f MiB\n", capNv12,
                peakNv12 / 1048576.0, capRgba, peakRgba / 1048576.0);
    return 0;
}
