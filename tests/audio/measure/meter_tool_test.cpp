#include "support/temp_dir.h"
#include "platform/build_paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

std::string Output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

// "name: value unit" lines into name -> value.
std::map<std::string, double> Values(const std::string& text) {
    std::map<std::string, double> v;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) v[line.substr(0, colon)] = std::atof(line.c_str() + colon + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return v;
}

// The tool's loudness figures agree with ffmpeg's loudness filter on a programme with quiet and loud parts, and its
// unweighted Leq is the known energy mean.
TEST(MeterTool, AgreesWithTheReferenceLoudnessMeter) {
    testsupport::TempDir dir;
    const std::string file = (dir / "prog.wav").string();
    // 10 s of a 1 kHz sine at amplitude 0.5, then 10 s at 0.05 (20 dB lower), stereo.
    const std::string make = "sox -n -r 48000 -c 2 -b 24 '" + (dir / "a.wav").string() +
                             "' synth 10 sine 1000 vol 0.5 && sox -n -r 48000 -c 2 -b 24 '" + (dir / "b.wav").string() +
                             "' synth 10 sine 1000 vol 0.05 && sox '" + (dir / "a.wav").string() + "' '" +
                             (dir / "b.wav").string() + "' '" + file + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);

    const auto ours = Values(Output(std::string(ULVO_METER_PATH) + " '" + file + "'"));
    ASSERT_EQ(ours.size(), 6u);
    const auto ref = Output("ffmpeg -nostdin -hide_banner -i '" + file + "' -af ebur128=peak=true -f null - 2>&1");
    const size_t summary = ref.rfind("Summary:");
    ASSERT_NE(summary, std::string::npos);
    const double refI = std::atof(ref.c_str() + ref.find("I:", summary) + 2);
    const double refLra = std::atof(ref.c_str() + ref.find("LRA:", summary) + 4);
    EXPECT_NEAR(ours.at("integrated"), refI, 0.2);
    EXPECT_NEAR(ours.at("range"), refLra, 1.0);
    EXPECT_NEAR(ours.at("true peak"), 20.0 * std::log10(0.5), 0.2);
    EXPECT_NEAR(ours.at("leq Z"), 10.0 * std::log10((0.125 + 0.00125) / 2.0), 0.1);
    EXPECT_NEAR(ours.at("leq A"), ours.at("leq Z"), 0.1); // both weightings are flat at 1 kHz
    EXPECT_NEAR(ours.at("leq C"), ours.at("leq Z"), 0.1);

    EXPECT_NE(std::system((std::string(ULVO_METER_PATH) + " /nonexistent.wav 2>/dev/null").c_str()), 0);
}

} // namespace
