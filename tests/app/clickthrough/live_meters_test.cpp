// What measures keeps the window drawing with nobody touching the program: with nothing playing and only the
// measurement input running (SDL's disk driver as the sound card, its input a file of the case's own), the main
// window's meter field moves several times a second, and a calibration on a steady tone gathers its samples and
// sets the offset.

#include "clickthrough.h"

#include <cmath>
#include <fstream>
#include <regex>

namespace clickthrough {
namespace {

class LiveMeters : public ClickThrough {
protected:
    // SDL's disk driver as the sound card, its one input a 1 kHz tone whose level swells and falls (between -23 and
    // -10 dBFS, 0.7 times a second) for `seconds`: a fast meter on it never rests.
    void swellingInput(double seconds) {
        const std::filesystem::path input = media_ / "swelling-input.raw";
        std::ofstream raw(input, std::ios::binary);
        for (long k = 0; k < static_cast<long>(48000 * seconds); ++k) {
            const double t = k / 48000.0;
            const float v = static_cast<float>(0.3 * (0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t)) *
                                               std::sin(2 * M_PI * 1000.0 * t));
            raw.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
        programEnv("SDL_AUDIODRIVER", "disk");
        programEnv("SDL_DISKAUDIOFILEIN", input.string());
        programEnv("SDL_DISKAUDIOFILE", "/dev/null");
    }
    // The measurement input runs from the start, the field showing SPL A Fast.
    void measuringState() {
        playlistState({{"Sal", {tone("prvni.wav", 5)}}}, "\"measurement\": {\"source\": 1, \"mainMetric\": 0}");
    }
    // The value the meter field shows (the number drawn above its caption), empty when none.
    std::string meterValue(const Screen& s) {
        static const std::regex number("-?[0-9]+\\.[0-9]");
        for (const Text& caption : s.texts)
            if (caption.window == "hlavni" && caption.text.rfind("SPL A Fast", 0) == 0)
                for (const Text& t : s.texts)
                    if (t.window == "hlavni" && t.y1 <= caption.y0 + 2 && t.y0 > caption.y0 - 120 &&
                        t.cx() > caption.x0 && t.cx() < caption.x1 && std::regex_match(t.text, number))
                        return t.text;
        return "";
    }
};

TEST_F(LiveMeters, TheMeterFieldMovesSeveralTimesASecondWithoutInput) {
    swellingInput(60);
    measuringState();
    ASSERT_TRUE(start());
    ASSERT_TRUE(Poll([&] { return !meterValue(screen()).empty(); }, 15000)) << "the meter field shows no value:\n"
                                                                            << screen().describe();
    // Each reading of the map that shows another value than the one before is a frame the user saw move. The count
    // starts 1.5 s in: any event (the window shown and placed) brings a second of full rate of its own. An idle window
    // (a frame a second, and the turns of the clock) shows about six changes in the three seconds counted, one drawn
    // at the sound rate dozens.
    const auto from = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    const auto until = from + std::chrono::seconds(3);
    std::string last;
    int changes = 0;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        const std::string value = meterValue(screen());
        if (!value.empty() && value != last && !last.empty() && now >= from) ++changes;
        if (!value.empty()) last = value;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(changes, 15) << "the meter field moved " << changes << " times in 3 s";
    EXPECT_EQ(quit(), 0);
}

TEST_F(LiveMeters, ACalibrationOnASteadyToneSucceedsWithoutInput) {
    diskSoundCard({{0.5, 1000.0}}, 60);
    measuringState();
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Měření", "Zdroj"));
    ASSERT_TRUE(scrollTo("Kalibrační offset", "nastaveni"));
    // Offered once the input measures the tone; the button's label and the hint beside it are listed as one text.
    const std::optional<Text> offered =
        waitTextStarting("Kalibrovat podle signálu (5 s)   měří 5 s a nastaví offset", "nastaveni", 15000);
    ASSERT_TRUE(offered) << screen().describe();
    ASSERT_TRUE(uncovered(*offered, 2000));
    ASSERT_TRUE(clickAt(offered->x0 + 40, offered->cy()));
    ASSERT_TRUE(waitTextStarting("Zrušit kalibraci", "nastaveni")) << "the calibration did not start";
    // Hands off for the five seconds.
    std::optional<Text> result;
    ASSERT_TRUE(Poll(
        [&] {
            for (const Text& t : screen().texts)
                if (t.window == "nastaveni" &&
                    (t.text.rfind("Zkalibrováno:", 0) == 0 || t.text.rfind("Kalibrace přerušena", 0) == 0 ||
                     t.text.rfind("Nestabilní signál", 0) == 0))
                    result = t;
            return result.has_value();
        },
        20000))
        << screen().describe();
    ASSERT_EQ(result->text.rfind("Zkalibrováno:", 0), 0u) << result->text;
    // "Zkalibrováno: průměr %.1f dBFS, rozptyl %.2f dB (%d vzorků)": the tone's level, and the offset that makes it
    // the reference of 94 dB SPL.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(result->text, m, std::regex("průměr (-?[0-9]+\\.[0-9])"))) << result->text;
    const double mean = std::stod(m[1].str());
    EXPECT_NEAR(mean, -9.0, 3.5) << result->text;
    EXPECT_EQ(quit(), 0);
    EXPECT_NEAR(state()["measurement"].value("calibOffsetDb", 0.0), 94.0 - mean, 0.11) << state()["measurement"].dump();
}

} // namespace
} // namespace clickthrough
