#pragma once

// Films made by ffmpeg at test time for the program's own decoders, their packets read by the program's own
// container readers, and libavcodec's decoding of the same films (through the ffmpeg program, raw pictures on a
// pipe) as the reference.

#include "video/container_sources.h"
#include "video/film_fixtures.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace videotest {

struct FilmPacket {
    std::vector<uint8_t> bytes;
    double time = -1;
    bool keyframe = false;
};

// Every video packet of a film in file order; empty when the film does not open.
inline std::vector<FilmPacket> ReadFilmPackets(const std::string& file, video::VideoTrackInfo* infoOut = nullptr) {
    video::VideoTrackInfo info;
    video::VideoOpenStatus status;
    auto source = video::OpenVideoPacketSource(file, info, status);
    std::vector<FilmPacket> packets;
    if (!source) return packets;
    FilmPacket p;
    while (source->readPacket(p.bytes)) {
        p.time = source->lastPacketTime();
        p.keyframe = source->lastPacketIsKeyframe();
        packets.push_back(p);
    }
    if (infoOut) *infoOut = info;
    return packets;
}

// A film of a table made with others by one ffmpeg run: the moving test picture at its own size, 25 pictures a second.
struct SizedFilm {
    std::string file;
    int width, height;
    std::string arguments; // the encoder and its options
};

// The films from one ffmpeg run, each from an input of its own, so that each is what a run of its own would make:
// one start of ffmpeg instead of one per film.
inline bool MakeSizedFilms(const std::vector<SizedFilm>& films, double seconds) {
    std::string inputs, outputs;
    for (size_t i = 0; i < films.size(); ++i) {
        inputs += "-f lavfi -i testsrc2=size=" + std::to_string(films[i].width) + "x" +
                  std::to_string(films[i].height) + ":rate=25:duration=" + std::to_string(seconds) + " ";
        outputs += "-map " + std::to_string(i) + ":v " + films[i].arguments + " \"" + films[i].file + "\" ";
    }
    return testmedia::Ffmpeg(inputs + outputs);
}

// libavcodec's pictures of a film as raw frames of frameBytes each, in decoding order (no frames dropped or
// repeated).
// decoderOptions go before the input (such as "-flags +bitexact").
inline std::vector<std::vector<uint8_t>> ReferencePictures(const std::string& file, const std::string& pixelFormat,
                                                           size_t frameBytes, const std::string& decoderOptions = "") {
    const std::string raw = FfmpegOutput("ffmpeg -nostdin -v error -threads 1 " + decoderOptions + " -i \"" + file +
                                         "\" -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat);
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; frameBytes > 0 && at + frameBytes <= raw.size(); at += frameBytes)
        pictures.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                              raw.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    return pictures;
}

// Peak signal-to-noise ratio of two equally long byte runs; 999 for identical runs.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double squared = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        squared += d * d;
    }
    if (squared == 0 || n == 0) return 999.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / squared);
}

// Damages a packet the two ways the tests use: cut to a fraction of its length, or a few bits flipped.
inline std::vector<uint8_t> Damaged(const std::vector<uint8_t>& packet, uint32_t seed) {
    std::vector<uint8_t> bad = packet;
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    if (seed % 3 == 0) {
        bad.resize(bad.size() * (next() % 100) / 100);
    } else if (!bad.empty()) {
        for (int i = 0; i < 1 + static_cast<int>(seed % 5); ++i)
            bad[next() % bad.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    }
    return bad;
}

inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutTag(std::vector<uint8_t>& b, const char* tag) {
    b.insert(b.end(), tag, tag + 4);
}

// A minimal AVI file of one video track of the given FourCC at 25 pictures per second.
inline void WriteAvi(const std::string& path, const char* fourcc, int bitsPerPixel, int width, int height,
                     const std::vector<std::vector<uint8_t>>& packets, const std::vector<bool>& keyframes) {
    std::vector<uint8_t> avih;
    for (uint32_t v : {40000u, 0u, 0u, 0x10u, static_cast<uint32_t>(packets.size()), 0u, 1u, 0u,
                       static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0u, 0u, 0u, 0u})
        Put32(avih, v);
    std::vector<uint8_t> strh;
    PutTag(strh, "vids");
    PutTag(strh, fourcc);
    for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, static_cast<uint32_t>(packets.size()), 0u, 0xFFFFFFFFu, 0u})
        Put32(strh, v);
    Put32(strh, 0);
    Put32(strh, static_cast<uint32_t>(width) | (static_cast<uint32_t>(height) << 16));
    std::vector<uint8_t> strf;
    Put32(strf, 40);
    Put32(strf, static_cast<uint32_t>(width));
    Put32(strf, static_cast<uint32_t>(height));
    Put32(strf, 1u | (static_cast<uint32_t>(bitsPerPixel) << 16));
    PutTag(strf, fourcc);
    for (uint32_t v : {static_cast<uint32_t>(width * height * 3), 0u, 0u, 0u, 0u})
        Put32(strf, v);
    auto chunk = [](std::vector<uint8_t>& to, const char* tag, const std::vector<uint8_t>& data) {
        PutTag(to, tag);
        Put32(to, static_cast<uint32_t>(data.size()));
        to.insert(to.end(), data.begin(), data.end());
        if (data.size() % 2) to.push_back(0);
    };
    auto list = [&](std::vector<uint8_t>& to, const char* type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> content;
        PutTag(content, type);
        content.insert(content.end(), body.begin(), body.end());
        chunk(to, "LIST", content);
    };
    std::vector<uint8_t> strl, hdrl, movi, idx1;
    chunk(strl, "strh", strh);
    chunk(strl, "strf", strf);
    chunk(hdrl, "avih", avih);
    list(hdrl, "strl", strl);
    for (size_t i = 0; i < packets.size(); ++i) {
        PutTag(idx1, "00dc");
        Put32(idx1, keyframes[i] ? 0x10u : 0u);
        Put32(idx1, static_cast<uint32_t>(movi.size() + 4));
        Put32(idx1, static_cast<uint32_t>(packets[i].size()));
        chunk(movi, "00dc", packets[i]);
    }
    std::vector<uint8_t> riff;
    PutTag(riff, "AVI ");
    list(riff, "hdrl", hdrl);
    list(riff, "movi", movi);
    chunk(riff, "idx1", idx1);
    std::vector<uint8_t> file;
    chunk(file, "RIFF", riff);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

} // namespace videotest
