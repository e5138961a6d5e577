#pragma once

#include "support/temp_dir.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testmedia {

// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool Ffmpeg(const std::string& arguments) {
    return testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments) == 0;
}

// An ffmpeg input of sine tones, a different one per channel.
inline std::string ToneInput(const std::string& layout, int channels, int rate, double seconds) {
    std::string expr;
    for (int ch = 0; ch < channels; ++ch) {
        if (ch) expr += "|";
        expr += "0.3*sin(2*PI*" + std::to_string(300 + 110 * ch) + "*t)";
    }
    return "-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
           ":c=" + layout + "\" ";
}

// A table's files, each made from a tone of its own layout, channels, rate and length, and ffmpeg's decoding of each
// (interleaved float, its first audio stream). One run of ffmpeg makes them all and one more decodes them all: a run
// takes longer to start than a few seconds of sound take to encode or decode. Each file gets its own encoder and muxer
// as it would in a run of its own. Through the test media cache the two runs happen once for every process of a suite
// run that asks for the same table.
struct TableFile {
    std::string name;   // in the folder; its extension picks the container unless the options say otherwise
    std::string layout; // ffmpeg's channel layout of the tone
    int channels = 0;
    int rate = 0;
    double seconds = 0;
    std::string encode; // ffmpeg's output options
};

class TableMedia {
public:
    TableMedia(const std::string& prefix, const std::vector<TableFile>& files) : dir_(prefix) {
        std::vector<std::string> tones;
        std::string make, inputs, decode;
        for (size_t i = 0; i < files.size(); ++i) {
            const TableFile& f = files[i];
            const std::string tone = ToneInput(f.layout, f.channels, f.rate, f.seconds);
            auto input = std::find(tones.begin(), tones.end(), tone);
            if (input == tones.end()) input = tones.insert(tones.end(), tone);
            make += "-map " + std::to_string(input - tones.begin()) + " " + f.encode + " \"" + path(f.name) + "\" ";
            inputs += "-i \"" + path(f.name) + "\" ";
            decode += "-map " + std::to_string(i) + ":a:0 -f f32le -c:a pcm_f32le \"" + referencePath(f.name) + "\" ";
        }
        std::string sources;
        for (const std::string& tone : tones)
            sources += tone;
        ok_ = Ffmpeg(sources + make) && Ffmpeg(inputs + decode);
    }
    // Both runs succeeded.
    bool ok() const { return ok_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // ffmpeg's decoding of the file; empty when it could not be read.
    std::vector<float> reference(const std::string& name) const {
        const std::string bytes = testsupport::ReadFile(referencePath(name));
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

private:
    std::string referencePath(const std::string& name) const { return path(name + ".reference.f32"); }

    testsupport::TempDir dir_;
    bool ok_ = false;
};

} // namespace testmedia
