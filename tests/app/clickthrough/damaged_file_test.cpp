// A damaged file in a stored playlist, started with Space and left alone: it plays at its own level (no burst where
// the damage is), the show goes on to the next item, and the damaged row carries a mark whose tip says what happened.
// The sound is what the program wrote to SDL's disk driver.

#include "clickthrough.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace clickthrough {
namespace {

constexpr int kDamagedTone = 440;
constexpr int kCleanTone = 660;
constexpr size_t kRate = 48000; // the disk driver takes the program's 48 kHz stereo as it asks for it
constexpr size_t kChannels = 2;

std::vector<float> Floats(const std::string& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

float PeakOf(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX) {
    float peak = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::isfinite(samples[i]) ? std::max(peak, std::fabs(samples[i])) : INFINITY;
    return peak;
}

// The output in windows of 40 ms of the left channel: the tone each holds (by its zero crossings), 0 for silence, -1
// for anything else.
std::vector<int> ToneWindows(const std::vector<float>& out) {
    constexpr size_t kWindow = kRate / 25;
    std::vector<int> windows;
    for (size_t w = 0; (w + kWindow) * kChannels <= out.size(); w += kWindow) {
        double sum = 0;
        int crossings = 0;
        for (size_t f = w; f < w + kWindow; ++f) {
            const float v = out[f * kChannels];
            sum += v * v;
            if (f > w && (out[(f - 1) * kChannels] < 0) != (v < 0)) ++crossings;
        }
        int tone = -1;
        if (std::sqrt(sum / kWindow) < 0.005) {
            tone = 0;
        } else {
            const double hz = crossings / 2.0 / (static_cast<double>(kWindow) / kRate);
            for (int t : {kDamagedTone, kCleanTone})
                if (std::fabs(hz - t) < 0.08 * t) tone = t;
        }
        windows.push_back(tone);
    }
    return windows;
}

class DamagedFile : public ClickThrough {
protected:
    // The text `mark` drawn on the line of the row whose name is `name`, once it is (waits up to ms).
    std::optional<Text> rowMark(const std::string& name, const std::string& mark, int ms = 30000) {
        std::optional<Text> found;
        Poll(
            [&] {
                const Screen s = screen();
                for (const Text& row : s.find(name, "hlavni"))
                    for (const Text& t : s.texts)
                        if (t.window == "hlavni" && t.text == mark && t.cy() >= row.y0 && t.cy() <= row.y1) found = t;
                return found.has_value();
            },
            ms);
        return found;
    }
};

TEST_F(DamagedFile, TheShowGoesOnAtTheProgrammesLevelAndTheRowSaysItWasDamaged) {
    auto mp3 = [&](const std::string& name, int hertz) {
        return ffmpeg(name, {"-nostdin", "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(hertz) + ":sample_rate=48000:duration=4", "-ac", "2",
                             "-c:a", "libmp3lame", "-b:a", "128k"});
    };
    const std::string damaged = mp3("poskozeny.mp3", kDamagedTone);
    const std::string clean = mp3("cisty.mp3", kCleanTone);
    // The level each file has undamaged, as ffmpeg decodes it.
    const float damagedRef =
        PeakOf(Floats(testsupport::ReadFile(ffmpeg("poskozeny.f32", {"-nostdin", "-i", damaged, "-f", "f32le"}))));
    const float cleanRef =
        PeakOf(Floats(testsupport::ReadFile(ffmpeg("cisty.f32", {"-nostdin", "-i", clean, "-f", "f32le"}))));
    ASSERT_GT(damagedRef, 0.05f);
    ASSERT_GT(cleanRef, 0.05f);
    // A stretch of zeroes in the middle of the first, as a worn stick leaves it.
    std::string bytes = testsupport::ReadFile(damaged);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 4 / 10),
              bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 4 / 10 + 3000), '\0');
    testsupport::WriteFile(damaged, bytes);

    const std::string output = (media() / "vystup.raw").string();
    programEnv("SDL_AUDIODRIVER", "disk");
    programEnv("SDL_DISKAUDIOFILE", output);
    playlistState({{"Sal", {damaged, clean}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(steadyText("poskozeny.mp3", "hlavni"));
    ASSERT_TRUE(key("space"));

    // The show went on by itself: the clean item plays, and the damaged one's row has its mark.
    EXPECT_TRUE(rowMark("cisty.mp3", ">")) << screen().describe() << log();
    const std::optional<Text> mark = rowMark("poskozeny.mp3", "!");
    ASSERT_TRUE(mark) << screen().describe() << log();
    ASSERT_TRUE(pointAt(mark->cx(), mark->cy()));
    EXPECT_TRUE(waitTextStarting("Soubor je poškozený (useknutý nebo s vadnými daty):", "")) << screen().describe();
    EXPECT_NE(log().find("je poskozeny soubor"), std::string::npos) << log();

    // The show ends after the clean item: its row shows its number again.
    EXPECT_TRUE(rowMark("cisty.mp3", "2")) << screen().describe() << log();

    // Heard: the damaged item, then the clean one to its end. Nothing of the damaged item is louder than its file is
    // undamaged (1 dB for the codec's way with a gap), measured against the clean item's level in the same output.
    std::vector<float> out;
    std::vector<int> windows;
    const auto heardToTheEnd = [&] {
        out = Floats(testsupport::ReadFile(output));
        windows = ToneWindows(out);
        const auto first = std::find(windows.begin(), windows.end(), kCleanTone);
        const auto last = std::find(windows.rbegin(), windows.rend(), kCleanTone);
        // The clean item's four seconds and some silence after them.
        return first != windows.end() && (windows.rend() - last) - (first - windows.begin()) >= 90 &&
               last - windows.rbegin() >= 10;
    };
    // The output grows by 384 kB a second: it is read a few times a second, not at every turn of a tight poll.
    bool over = heardToTheEnd();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !over && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        over = heardToTheEnd();
    }
    ASSERT_TRUE(over) << "the clean item was not heard to its end; " << windows.size() << " windows written\n" << log();
    const size_t window = kRate / 25 * kChannels;
    const size_t cleanFrom =
        static_cast<size_t>(std::find(windows.begin(), windows.end(), kCleanTone) - windows.begin()) * window;
    const auto damagedWindows = std::count(windows.begin(), windows.end(), kDamagedTone);
    EXPECT_GT(damagedWindows, 50) << "the damaged item was not heard for most of its length";
    const float cleanHeard = PeakOf(out, cleanFrom);
    const float damagedHeard = PeakOf(out, 0, cleanFrom);
    EXPECT_LE(damagedHeard, cleanHeard / cleanRef * damagedRef * std::pow(10.0f, 1.0f / 20.0f))
        << "undamaged " << damagedRef << " against " << cleanRef << ", heard " << cleanHeard;
    EXPECT_EQ(quit(), 0);
}

} // namespace
} // namespace clickthrough
