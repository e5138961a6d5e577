#pragma once

// Films made by ffmpeg at test time for the program's own decoders, their packets read by the program's own
// container readers, and libavcodec's decoding of the same films (through the ffmpeg program, raw pictures on a
// pipe) as the reference.

#include "video/container_sources.h"
#include "video/film_fixtures.h"

#include <cmath>
#include <cstdint>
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

// libavcodec's pictures of a film as raw frames of frameBytes each, in decoding order (no frames dropped or
// repeated).
// decoderOptions go before the input (such as "-flags +bitexact").
inline std::vector<std::vector<uint8_t>> ReferencePictures(const std::string& file, const std::string& pixelFormat,
                                                           size_t frameBytes, const std::string& decoderOptions = "") {
    const std::string raw = Capture("ffmpeg -v error -threads 1 " + decoderOptions + " -i \"" + file +
                                    "\" -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat + " -");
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

} // namespace videotest
