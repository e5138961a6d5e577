#pragma once

#include "plugins/plugin_instance.h"
#include "platform/build_paths.h"

#include <cmath>
#include <string>
#include <vector>

// Shared pieces of the plug-in tests: where the plug-ins are, test signals and running an instance over them.
namespace plugintest {

inline const std::string kZamVst2Dir = "/usr/lib/vst";
inline const std::string kZamVst3Dir = "/usr/lib/vst3";

inline std::string ZamVst2(const std::string& name) {
    return kZamVst2Dir + "/" + name + "-vst.so";
}
inline std::string ZamVst3(const std::string& name) {
    return kZamVst3Dir + "/" + name + ".vst3";
}
inline std::string TestPlugin(const std::string& kind) {
    return std::string(ULVO_TEST_VST_DIR) + "/test_" + kind + ".so";
}

// Deinterleaved channels.
using Channels = std::vector<std::vector<float>>;

// A sine of `hz` at amplitude 0.5 on every channel (channel c shifted by c radians so channels differ).
inline Channels Sine(int channels, int frames, double hz = 440.0, double rate = 48000.0) {
    Channels out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            out[c][f] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * f / rate + c));
    return out;
}

// Runs the instance over the signal in blocks of `block` frames, the way the chain does (io in place, scratch).
inline Channels RunPlugin(vst::PluginInstance& plugin, Channels signal, int block) {
    const int channels = static_cast<int>(signal.size());
    const int frames = static_cast<int>(signal[0].size());
    std::vector<std::vector<float>> scratch(signal.size(), std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> io(signal.size()), sp(signal.size());
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        for (int c = 0; c < channels; ++c) {
            io[c] = signal[c].data() + done;
            sp[c] = scratch[c].data();
        }
        plugin.process(io.data(), sp.data(), channels, n);
    }
    return signal;
}

inline double MaxAbsDiff(const Channels& a, const Channels& b) {
    double d = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t f = 0; f < a[c].size(); ++f)
            d = std::max(d, static_cast<double>(std::fabs(a[c][f] - b[c][f])));
    return d;
}

inline bool AllFinite(const Channels& a) {
    for (const auto& ch : a)
        for (float v : ch)
            if (!std::isfinite(v)) return false;
    return true;
}

} // namespace plugintest
