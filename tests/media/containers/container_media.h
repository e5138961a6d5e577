#pragma once

// Helpers of the container-reader tests: files made by ffmpeg at test time,
// decoded through the program's back-end list (or a reader's data source)
// and by ffmpeg for reference, and compared.

#include "audio/core/data_source.h"
#include "audio/core/decoder.h"
#include "audio/decode/media_gen.h"
#include "media/containers/decoder_backends.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testmedia {

// Every frame a data source delivers, read in odd-sized pieces.
inline std::vector<float> ReadAllFrames(audio::core::DataSource* source, uint32_t channels, size_t limitFrames = 0) {
    std::vector<float> all;
    std::vector<float> piece(1013 * channels);
    for (;;) {
        uint64_t got = 0;
        const audio::core::Result r = audio::core::DataSourceRead(source, piece.data(), 1013, &got);
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got * channels));
        if (r != audio::core::Result::Success || got == 0) break;
        if (limitFrames && all.size() >= limitFrames * channels) break;
    }
    return all;
}

// ffmpeg's decoding of the first audio stream (or the given map) as interleaved float.
inline std::vector<float> FfmpegDecode(const std::string& file, const std::string& tempRaw,
                                       const std::string& map = "0:a:0") {
    if (!Ffmpeg("-i \"" + file + "\" -map " + map + " -f f32le -c:a pcm_f32le \"" + tempRaw + "\"")) return {};
    const std::string bytes = testsupport::ReadFile(tempRaw);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

struct Comparison {
    int lag = 0;              // frames: ours[i + lag] matches reference[i]
    double relativeRms = 1e9; // rms(difference) / rms(reference) over the overlap; 1e9 when the lengths differ
    size_t overlapFrames = 0;
    long lengthDifference = 0; // our frames after the lag minus the reference's: < 0 short, > 0 long
};

// Compares two interleaved signals past the decoders' first frames (the
// first 6000 reference frames are left out), trying lags from -maxLag to
// maxLag frames, and keeps the best. The lengths count too: when ours, less
// the lag, is not the reference's length within lengthSlack frames, the
// result fails any tolerance (relativeRms 1e9), so a lost or an extra frame
// at either end cannot pass as a good match.
inline Comparison CompareSignals(const std::vector<float>& ours, const std::vector<float>& reference, int channels,
                                 int maxLag, long lengthSlack = 0) {
    Comparison best;
    const long refFrames = static_cast<long>(reference.size() / channels);
    const long ourFrames = static_cast<long>(ours.size() / channels);
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double diff = 0, energy = 0;
        size_t n = 0;
        for (long i = 6000; i < refFrames - 2048; i += 7) {
            const long j = i + lag;
            if (j < 0 || j >= ourFrames) continue;
            for (int c = 0; c < channels; ++c) {
                const double r = reference[i * channels + c];
                const double d = ours[j * channels + c] - r;
                diff += d * d;
                energy += r * r;
            }
            ++n;
        }
        if (n == 0 || energy == 0) continue;
        const double rel = std::sqrt(diff / energy);
        // A steady tone matches equally well a whole number of periods away: of equal matches the smallest lag
        // counts, so the length check sees the real alignment.
        const bool clearlyBetter = rel < best.relativeRms * 0.99;
        const bool asGoodAndCloser = rel <= best.relativeRms * 1.01 && std::abs(lag) < std::abs(best.lag);
        if (clearlyBetter || asGoodAndCloser) best = {lag, rel, n, 0};
    }
    best.lengthDifference = ourFrames - best.lag - refFrames;
    if (std::labs(best.lengthDifference) > lengthSlack) best.relativeRms = 1e9;
    return best;
}

} // namespace testmedia

namespace containertest {

inline bool Ffmpeg(const std::string& arguments) {
    return testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments) == 0;
}

// Two seconds of a different tone per channel with a slow sweep, so that a
// misplaced frame or a skipped priming shows as a large error.
inline std::string ToneInput(int channels, int rate, double seconds = 2.0) {
    std::string expr;
    for (int ch = 0; ch < channels; ++ch) {
        if (ch) expr += "|";
        expr += "0.3*sin(2*PI*(" + std::to_string(330 + 97 * ch) + "+40*t)*t)";
    }
    return "-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" ";
}

struct Pcm {
    std::vector<float> samples; // interleaved
    uint32_t channels = 0;
    uint32_t rate = 0;
    bool ok = false;
    std::string backend;
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Through the program's decoder with its own back-ends; seekFrame > 0 seeks
// first; maxFrames limits the read.
inline Pcm DecodeWithProgram(const std::string& path, uint64_t seekFrame = 0, uint64_t maxFrames = ~uint64_t(0)) {
    using namespace audio::core;
    Pcm pcm;
    DecoderConfig config = DecoderConfigInit(SampleFormat::F32, 0, 0);
    audio::ConfigureDecoderBackends(config, path.c_str());
    Decoder decoder;
    if (decoder.initFile(path.c_str(), &config) != Result::Success) return pcm;
    pcm.backend = decoder.backendName();
    SampleFormat format;
    decoder.getDataFormat(&format, &pcm.channels, &pcm.rate);
    if (seekFrame > 0 && decoder.seekToFrame(seekFrame) != Result::Success) return pcm;
    std::vector<float> chunk(4096 * pcm.channels);
    uint64_t total = 0;
    while (total < maxFrames) {
        uint64_t got = 0;
        const uint64_t want = std::min<uint64_t>(4096, maxFrames - total);
        const Result r = decoder.readFrames(chunk.data(), want, &got);
        pcm.samples.insert(pcm.samples.end(), chunk.begin(),
                           chunk.begin() + static_cast<std::ptrdiff_t>(got * pcm.channels));
        total += got;
        if (r != Result::Success || got == 0) break;
    }
    pcm.ok = true;
    return pcm;
}

inline std::vector<float> DecodeWithFfmpeg(const testsupport::TempDir& dir, const std::string& path,
                                           const std::string& extra = "") {
    const auto out = dir / "reference.f32";
    if (!Ffmpeg("-i " + path + " " + extra + " -f f32le " + out.string())) return {};
    const std::string bytes = testsupport::ReadFile(out);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// ffmpeg's decodings of several files, each as DecodeWithFfmpeg gives it with the same options after its input (each
// file's first audio stream), made by one ffmpeg run: a table of damaged files pays for one start of ffmpeg instead
// of one per row. Should the shared run fail (a file ffmpeg cannot open fails them all), each file is decoded by a
// run of its own, so a file ffmpeg rejects has no samples, as it would alone. `quiet` keeps what ffmpeg says of the
// damage out of the log.
inline std::vector<std::vector<float>> DecodeAllWithFfmpeg(const testsupport::TempDir& dir,
                                                           const std::vector<std::string>& paths,
                                                           const std::string& extra = "", bool quiet = false) {
    std::vector<std::vector<float>> all(paths.size());
    if (paths.empty()) return all;
    std::string inputs = quiet ? "-v quiet " : "", outputs;
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto out = dir / ("reference" + std::to_string(i) + ".f32");
        inputs += "-i \"" + paths[i] + "\" ";
        outputs += "-map " + std::to_string(i) + ":a:0 " + extra + " -f f32le \"" + out.string() + "\" ";
    }
    if (!Ffmpeg(inputs + outputs)) {
        for (size_t i = 0; i < paths.size(); ++i)
            all[i] = DecodeWithFfmpeg(dir, (quiet ? "-v quiet \"" : "\"") + paths[i] + "\"", extra);
        return all;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string bytes = testsupport::ReadFile(dir / ("reference" + std::to_string(i) + ".f32"));
        all[i].resize(bytes.size() / 4);
        std::memcpy(all[i].data(), bytes.data(), all[i].size() * 4);
    }
    return all;
}

// Codes the files of a table's rows by one ffmpeg run (one start of ffmpeg instead of one per row), each file name
// once, into the folder `made`: `inputs` are ffmpeg's inputs, `namesAndOptions` each row's file name and its output
// options (a -map of an input, then what every file of the table shares and the row's own). A row then takes a fresh
// copy of its file (TakeMade), the bytes a run of its own would have made, so rows that change their file in place
// each start from the file as coded. A name given twice must come with the same options.
inline bool CodeEachOnce(const std::string& inputs,
                         const std::vector<std::pair<std::string, std::string>>& namesAndOptions,
                         const std::filesystem::path& made) {
    std::filesystem::create_directories(made);
    std::map<std::string, std::string> coded;
    std::string command = inputs;
    for (const auto& [name, options] : namesAndOptions) {
        const auto [at, added] = coded.emplace(name, options);
        if (!added) {
            if (at->second != options) return false;
            continue;
        }
        command += options + " \"" + (made / name).string() + "\" ";
    }
    return Ffmpeg(command);
}

// A fresh copy of a file CodeEachOnce made, at `path`.
inline bool TakeMade(const std::filesystem::path& made, const std::string& name, const std::string& path) {
    std::error_code error;
    return std::filesystem::copy_file(made / name, path, std::filesystem::copy_options::overwrite_existing, error);
}

// Signal-to-error ratio in dB of b against a over their common length, b
// shifted by `offset` frames; 200 for identical data.
inline double SnrDb(const std::vector<float>& a, const std::vector<float>& b, uint32_t channels, int64_t offset = 0) {
    double signal = 0, error = 0;
    const int64_t framesA = static_cast<int64_t>(a.size() / channels),
                  framesB = static_cast<int64_t>(b.size() / channels);
    for (int64_t i = 0; i < framesA; ++i) {
        const int64_t j = i + offset;
        if (j < 0 || j >= framesB) continue;
        for (uint32_t c = 0; c < channels; ++c) {
            const double x = a[static_cast<size_t>(i) * channels + c], y = b[static_cast<size_t>(j) * channels + c];
            signal += x * x;
            error += (x - y) * (x - y);
        }
    }
    if (error == 0) return 200.0;
    return 10.0 * std::log10(signal / error);
}

} // namespace containertest
