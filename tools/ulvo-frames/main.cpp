// ulvo-frames FILE OUT.rgba [--start SECONDS] [--count N] [--threads N]
// Opens a film through the video engine, drives it with a clock that starts at the start time, and writes every
// handed-out picture as raw RGBA (width × 4 bytes per row, no gaps), one after another, printing one line per
// picture: "frame N time T WIDTHxHEIGHT" (T in seconds on the film's time line), after a first line
// "decoder=own|libavcodec|ffmpeg codec=NAME". The clock moves on by one frame
// duration per picture and waits for the decoder instead of running away from it, so every picture of the film from
// the start time on is written. --threads sets the system decoder's threads (0, the default, as many as the machine
// has), as ffmpeg's -threads does, for comparing the two.

#include "video/film_walker.h"
#include "video/picture/nv12_convert.h"
#include "video/system_decoder.h"
#include "video/video_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ulvo-frames FILE OUT.rgba [--start SECONDS] [--count N] [--threads N]\n");
    return 2;
}

bool ParseNumber(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0' && *out >= 0;
}

const char* StatusText(video::VideoOpenStatus s) {
    switch (s) {
    case video::VideoOpenStatus::UnsupportedType:
        return "container type not supported";
    case video::VideoOpenStatus::NoVideo:
        return "no video track";
    case video::VideoOpenStatus::UnknownCodec:
        return "unknown video codec";
    case video::VideoOpenStatus::DecoderMissing:
        return "no decoder for the codec";
    case video::VideoOpenStatus::OpenFailed:
        return "the film could not be opened";
    default:
        return "not opened";
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string in = argv[1];
    long written = 0;
    const char* outPath = argv[2];
    double start = 0, count = -1, threads = 0;
    for (int i = 3; i < argc; ++i) {
        double* target = nullptr;
        if (std::strcmp(argv[i], "--start") == 0) target = &start;
        if (std::strcmp(argv[i], "--count") == 0) target = &count;
        if (std::strcmp(argv[i], "--threads") == 0) target = &threads;
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[i + 1], target)) return Usage();
        ++i;
    }
    if (threads > 256) return Usage();
    video::SetSystemDecoderThreads(static_cast<int>(threads));
    video::VideoStream engine;
    if (!engine.open(in, -1)) {
        std::fprintf(stderr, "ulvo-frames: %s: cannot open\n", in.c_str());
        return 1;
    }
    if (!video::WaitForOpen(engine)) {
        std::fprintf(stderr, "ulvo-frames: %s: %s%s%s\n", in.c_str(), StatusText(engine.openStatus()),
                     engine.codecName().empty() ? "" : ": ", engine.codecName().c_str());
        return 1;
    }
    // Which decoder serves the film, so that a check can tell the program's own, libavcodec and FFmpeg apart.
    std::printf("decoder=%s codec=%s\n", engine.decoderServedBy().c_str(), engine.codecDisplayName().c_str());
    FILE* out = std::fopen(outPath, "wb");
    if (!out) {
        std::fprintf(stderr, "ulvo-frames: %s: %s\n", outPath, std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> rgba;
    bool writeFailed = false;
    const video::FilmWalk walk =
        video::WalkFilm(engine, start, static_cast<long>(count), [&](const video::VideoFrame& frame) {
            const uint8_t* bytes = frame.rgba.data();
            size_t size = frame.rgba.size();
            if (frame.rgba.empty()) {
                rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
                if (!video::Nv12ToRgba(frame.nv12.data(), frame.nv12.size(), frame.width, frame.height, frame.width,
                                       frame.width, frame.height, {frame.bt709, frame.fullRange}, rgba.data(),
                                       rgba.size(), 0))
                    return true;
                bytes = rgba.data();
                size = rgba.size();
            }
            if (std::fwrite(bytes, 1, size, out) != size) {
                writeFailed = true;
                return false;
            }
            std::printf("frame %ld time %.3f %ux%u\n", written++, frame.pts, frame.width, frame.height);
            return true;
        });
    if (writeFailed) std::fprintf(stderr, "ulvo-frames: %s: write failed\n", outPath);
    if (walk.stalled) std::fprintf(stderr, "ulvo-frames: %s: no picture for 30 s, giving up\n", in.c_str());
    // A film that opened but gave no picture (a decoder that refuses the stream's format) says so too.
    if (written == 0 && !writeFailed && !walk.stalled)
        std::fprintf(stderr, "ulvo-frames: %s: the decoder (%s) gave no picture of this %s stream\n", in.c_str(),
                     engine.decoderServedBy().c_str(), engine.codecDisplayName().c_str());
    std::fclose(out);
    engine.close();
    return written > 0 && !writeFailed ? 0 : 1;
}
