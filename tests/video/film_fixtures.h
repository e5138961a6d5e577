#pragma once

// Films made by ffmpeg at test time for the video-source tests, and ffprobe's
// view of their video packets as the reference.

#include "audio/decode/media_gen.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace videotest {

struct ProbedPacket {
    double time = 0; // pts, else dts
    double dts = 0;
    bool keyframe = false;
    size_t size = 0;
};

inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// What an ffmpeg command (without its output) writes to its output, read back. The output is a file, not a pipe, so
// that the test media cache holds the run: the test processes that decode a film of the same bytes the same way then
// run ffmpeg once between them.
inline std::string FfmpegOutput(const std::string& command) {
    testsupport::TempDir dir("ulvo-ffmpeg-output");
    const std::string out = (dir / "out.raw").string();
    testsupport::RunCommand(command + " -y \"" + out + "\"");
    return testsupport::ReadFile(out);
}

// The first video stream's packets in file order.
inline std::vector<ProbedPacket> ProbePackets(const std::string& file) {
    const std::string text = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                     "packet=pts_time,dts_time,size,flags -of csv=p=0 \"" +
                                     file + "\"");
    std::vector<ProbedPacket> packets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ','))
            f.push_back(cell);
        if (f.size() < 4) continue;
        ProbedPacket p;
        p.dts = f[1] == "N/A" ? -1 : std::stod(f[1]);
        p.time = f[0] == "N/A" ? p.dts : std::stod(f[0]);
        p.size = std::stoul(f[2]);
        p.keyframe = f[3].find('K') != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

// A 2 s test picture of 160x120 at 25 frames per second with a keyframe every 12 frames.
inline bool MakeFilm(const std::string& file, const std::string& codecArguments) {
    return testmedia::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 " + codecArguments + " -g 12 \"" +
                             file + "\"");
}

// Several such films from one ffmpeg run, each output encoded as it would be alone: each file with its codec arguments.
inline bool MakeFilms(const std::vector<std::pair<std::string, std::string>>& films) {
    std::string command = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
    for (const auto& [file, codecArguments] : films)
        command += codecArguments + " -g 12 \"" + file + "\" ";
    return testmedia::Ffmpeg(command);
}

} // namespace videotest
