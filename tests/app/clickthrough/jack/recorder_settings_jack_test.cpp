// The recorder window and the settings' default output clicked through in the running player while a JACK server
// runs: the server chosen as the recorder's input in the settings, two of its inputs armed and recorded while a tone
// client plays a tone of its own into each, and the server's channels 3 and 4 chosen as the output of new playlists.

#include "audio/engine/jack/jack_fixture.h"
#include "audio/recorder/jack/tone_source.h"
#include "audio/recorder/wav_files.h"
#include "clickthrough.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <jack/jack.h>
#include <memory>

namespace clickthrough {
namespace {

// Power of one frequency in the samples (Goertzel), normalised so that a sine of amplitude a gives about a^2/4.
double TonePower(const std::vector<float>& s, double hz) {
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / 48000.0);
    double s1 = 0.0, s2 = 0.0;
    for (float v : s) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(s.size());
    return n > 0 ? (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n) : 0.0;
}

std::vector<float> FloatSamples(const std::vector<uint8_t>& wav) {
    std::vector<float> out;
    for (size_t at = 56; at + 4 <= wav.size(); at += 4) {
        float v = 0.0f;
        std::memcpy(&v, &wav[at], 4);
        out.push_back(v);
    }
    return out;
}

// The name of the client on the server that has a port "in_16" (the program's, once it opened the server's inputs).
std::string ProgramClient(const std::string& server) {
    jack_status_t status{};
    jack_client_t* c = jack_client_open("look", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                        &status, server.c_str());
    if (c == nullptr) return {};
    std::string client;
    if (const char** ports = jack_get_ports(c, ":in_16$", nullptr, 0)) {
        const std::string port = ports[0];
        client = port.substr(0, port.find(':'));
        jack_free(ports);
    }
    jack_client_close(c);
    return client;
}

class RecorderJack : public ClickThrough {};

TEST_F(RecorderJack, RecordsTwoInputsOfAServerAndSetsItsChannelsAsTheDefaultOutput) {
    jacktest::JackServer server("rec", rectest::kChannels);
    ASSERT_TRUE(server.start()) << "jackd did not start";
    const std::filesystem::path takes = media().path() / "nahravky";
    std::filesystem::create_directories(takes);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}},
                  "\"recording\": {\"folder\": \"" + takes.string() + "\", \"format\": 1, \"confirmToggle\": false}");
    ASSERT_TRUE(start());
    const std::string driver = "JACK: " + server.name();

    ASSERT_TRUE(clickText("##settings_gear", "hlavni"));
    ASSERT_TRUE(waitWindow("nastaveni")) << screen().describe();
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        ASSERT_TRUE(clickText("Nahrávání", "nastaveni"));
        shown = Poll([&] { return !screen().find("(výchozí vstup)", "nastaveni").empty(); }, 3000);
    }
    ASSERT_TRUE(shown) << screen().describe();
    ASSERT_TRUE(clickText("(výchozí vstup)", "nastaveni"));
    ASSERT_TRUE(clickText(driver, "nastaveni")) << screen().describe();
    ASSERT_TRUE(waitTextGone("(výchozí vstup)", "nastaveni"));

    ASSERT_TRUE(clickText("##record_button", "hlavni", 3));
    const std::string title = "Ulvo — Nahrávání";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    ASSERT_TRUE(waitText("Kanálů zařízení: 16, 48000 Hz", title, 20000)) << screen().describe();
    EXPECT_TRUE(waitText("Zařízení: " + driver, title));
    EXPECT_TRUE(waitText("JACK server...", title));
    std::string client;
    ASSERT_TRUE(Poll([&] { return !(client = ProgramClient(server.name())).empty(); }, 10000))
        << "the program's inputs are not on the server";
    // The client's ports show up before all of them take connections on a busy machine: a refused tone client is
    // made again.
    std::unique_ptr<rectest::ToneSource> tones;
    ASSERT_TRUE(Poll(
        [&] {
            tones = std::make_unique<rectest::ToneSource>();
            return tones->open(server.name(), client);
        },
        15000))
        << "the tones could not reach " << client;
    ASSERT_TRUE(clickText("##arm2", title));
    ASSERT_TRUE(clickText("##arm3", title));
    ASSERT_TRUE(clickText("REC", title));
    ASSERT_TRUE(waitText("STOP", title)) << screen().describe();
    // The dummy server's clock runs slower than the wall's on a busy machine: its own time is waited for.
    ASSERT_TRUE(waitText("REC  00:02", title, 60000)) << screen().describe();
    ASSERT_TRUE(clickText("STOP", title));
    ASSERT_TRUE(waitText("REC", title));

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(takes))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u) << "two armed inputs, two files";
    EXPECT_EQ(files[0].filename(), "03 Kanal 3.wav");
    EXPECT_EQ(files[1].filename(), "04 Kanal 4.wav");
    for (int i = 0; i < 2; ++i) {
        const std::vector<float> samples = FloatSamples(rectest::ReadBytes(files[i].string()));
        ASSERT_GT(samples.size(), 48000u) << files[i];
        // The tone client may miss the server's first cycles on a busy machine: the loudest tenth of a second
        // shows the tone at its level, the whole take its pitch.
        double loudest = 0.0;
        for (size_t at = 0; at + 4800 <= samples.size(); at += 4800)
            loudest = std::max(loudest,
                               TonePower({samples.begin() + at, samples.begin() + at + 4800}, rectest::ToneHz(2 + i)));
        const double own = TonePower(samples, rectest::ToneHz(2 + i));
        const double other = TonePower(samples, rectest::ToneHz(3 - i));
        EXPECT_GT(loudest, 0.04) << files[i] << " does not carry its input's tone";
        EXPECT_GT(own, 100.0 * other) << files[i] << " carries the other input's tone";
    }
    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));

    // The default output of new playlists: the server's channels 3 and 4.
    bool playback = false;
    for (int attempt = 0; attempt < 3 && !playback; ++attempt) {
        ASSERT_TRUE(clickText("Přehrávání", "nastaveni"));
        playback = Poll([&] { return !screen().find("Ruční start a konec skladby", "nastaveni").empty(); }, 3000);
    }
    ASSERT_TRUE(playback) << screen().describe();
    const std::optional<Window> settings = waitWindow("nastaveni");
    ASSERT_TRUE(settings);
    const auto scrollDownTo = [&](const std::string& text) {
        pointAt(settings->x + settings->width * 2 / 3, settings->y + settings->height / 2);
        for (int turn = 0; turn < 80 && screen().find(text, "nastaveni").empty(); ++turn) {
            x11_->setButton(5, true);
            x11_->setButton(5, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return waitText(text, "nastaveni", 1000).has_value();
    };
    ASSERT_TRUE(scrollDownTo("Výchozí zařízení systému"));
    ASSERT_TRUE(clickText("Výchozí zařízení systému", "nastaveni"));
    // The list's JACK part; with other servers running this one may lie further down it.
    ASSERT_TRUE(waitText("JACK", "nastaveni", 20000)) << screen().describe();
    const std::optional<Text> heading = steadyText("JACK", "nastaveni");
    ASSERT_TRUE(heading);
    pointAt(heading->cx(), heading->cy());
    const auto wheel = [&] {
        x11_->setButton(5, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        x11_->setButton(5, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    };
    bool turned = false;
    for (int turn = 0; turn < 100 && screen().find(server.name(), "nastaveni").empty(); ++turn) {
        wheel();
        turned = true;
    }
    // Come from above, the name shows at the list's bottom edge: one more turn brings its channels in.
    if (turned) wheel();
    ASSERT_TRUE(waitText(server.name(), "nastaveni", 20000)) << screen().describe();
    // The server is chosen by its name; its start channel is set below the list.
    const std::optional<Text> name = steadyText(server.name(), "nastaveni");
    ASSERT_TRUE(name);
    ASSERT_TRUE(clickAt(name->cx(), name->cy()));
    EXPECT_TRUE(waitText(driver, "nastaveni")) << "the combo does not show the server";
    ASSERT_TRUE(scrollDownTo("Počáteční výstupní kanál"));
    // Two steps up from the first channel: the server's channels 3 and 4.
    for (const char* shown : {"2", "3"}) {
        const std::optional<Text> label = steadyText("Počáteční výstupní kanál", "nastaveni");
        ASSERT_TRUE(label);
        std::optional<Text> plus;
        for (const Text& t : screen().find("+", "nastaveni"))
            if (t.x1 < label->x0 && t.y0 < label->y1 && t.y1 > label->y0) plus = t;
        ASSERT_TRUE(plus) << "no + on the start channel's row; on screen:\n" << screen().describe();
        ASSERT_TRUE(clickAt(plus->cx(), plus->cy()));
        ASSERT_TRUE(Poll(
            [&] {
                for (const Text& t : screen().find(shown, "nastaveni"))
                    if (t.y0 < label->y1 && t.y1 > label->y0) return true;
                return false;
            },
            10000))
            << "the start channel did not become " << shown;
    }
    EXPECT_TRUE(waitText("3", "nastaveni")) << "the start channel is not shown as 3";

    EXPECT_EQ(quit(), 0);
    // The tones leave after the program's client: closing a JACK client while the server tells it of another
    // client's end can hang both.
    EXPECT_TRUE(tones->waitForOthersToGo(20000));
    const nlohmann::json s = state();
    EXPECT_EQ(s["recording"]["device"], "ASIO: " + server.name()) << s["recording"].dump();
    const nlohmann::json output = s["defaultOutput"];
    EXPECT_EQ(output["kind"], "asio") << output.dump();
    EXPECT_EQ(output["asioDriver"], server.name());
    EXPECT_EQ(output["asioChannel"], 2);
    EXPECT_EQ(output["asioMono"], false);
}

} // namespace
} // namespace clickthrough
