// A stored playlist that mixes pictures, films and tracks, started once with Space and left alone, plays from its
// first row to its last on a JACK server's channels: each picture shows for its time, and the item after it starts
// by itself from its own start (its whole sound is heard), with the picture window open or not.

#include "audio/engine/jack/jack_fixture.h"
#include "clickthrough.h"
#include "support/wait.h"

#include <cmath>
#include <string>
#include <vector>

namespace clickthrough {
namespace {

using nlohmann::json;

constexpr double kJackRate = 48000.0;
constexpr double kPictureSeconds = 2.0;
constexpr double kSoundSeconds = 3.0;

// One row of the stored playlist: a picture (frequency 0), or a track or film of kSoundSeconds of one tone.
struct Item {
    const char* name;
    int frequency;
};

struct Case {
    const char* name;
    std::vector<Item> items;
    bool pictureWindow; // the picture window is opened before the start
};

const Case kCases[] = {
    {"PictureThenTrack", {{"obrazek.png", 0}, {"ton.wav", 440}}, false},
    {"PictureThenFilm", {{"obrazek.png", 0}, {"film.mp4", 660}}, false},
    {"PictureThenFilmInItsWindow", {{"obrazek.png", 0}, {"film.mp4", 660}}, true},
    {"PictureThenWmvFilmInItsWindow", {{"obrazek.png", 0}, {"film.wmv", 660}}, true},
    {"FilmThenPictureThenTrack", {{"film.mp4", 660}, {"obrazek.png", 0}, {"ton.wav", 440}}, true},
};

// What the recording holds, as runs of one tone (its frequency) or of silence (0) with their lengths in seconds.
// Stretches shorter than a few windows (the fades at a start or an end) are left out.
struct Stretch {
    int frequency;
    double seconds;
};
std::vector<Stretch> Stretches(const std::vector<float>& heard, const std::vector<int>& tones) {
    constexpr size_t kWindow = 1920; // 40 ms
    std::vector<int> classes;
    for (size_t w = 0; w + kWindow <= heard.size(); w += kWindow) {
        double sum = 0;
        int crossings = 0;
        for (size_t f = w; f < w + kWindow; ++f) {
            sum += heard[f] * heard[f];
            if (f > w && (heard[f - 1] < 0) != (heard[f] < 0)) ++crossings;
        }
        int c = -1;
        if (std::sqrt(sum / kWindow) < 0.005) {
            c = 0;
        } else {
            const double hz = crossings / 2.0 / (kWindow / kJackRate);
            for (int t : tones)
                if (std::fabs(hz - t) < 0.08 * t) c = t;
        }
        classes.push_back(c);
    }
    std::vector<Stretch> runs;
    for (size_t i = 0; i < classes.size();) {
        size_t j = i;
        while (j < classes.size() && classes[j] == classes[i])
            ++j;
        const double seconds = static_cast<double>(j - i) * kWindow / kJackRate;
        if (classes[i] >= 0 && j - i >= 3) {
            if (!runs.empty() && runs.back().frequency == classes[i])
                runs.back().seconds += seconds;
            else
                runs.push_back({classes[i], seconds});
        }
        i = j;
    }
    return runs;
}

std::string Describe(const std::vector<Stretch>& runs) {
    std::string s;
    for (const Stretch& r : runs)
        s += (r.frequency ? std::to_string(r.frequency) + " Hz" : std::string("ticho")) + " " +
             std::to_string(r.seconds).substr(0, 4) + " s; ";
    return s;
}

class ShowGoesOn : public ClickThrough, public ::testing::WithParamInterface<Case> {};

TEST_P(ShowGoesOn, EveryItemPlaysFromItsStartWithoutAPress) {
    const Case& c = GetParam();
    jacktest::JackServer server("show");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    json tracks = json::array();
    std::vector<int> tones;
    for (const Item& item : c.items) {
        std::string path;
        if (item.frequency == 0) {
            path =
                ffmpeg(item.name, {"-nostdin", "-f", "lavfi", "-i", "color=c=0x3070c0:size=320x240", "-frames:v", "1"});
            tracks.push_back({{"path", path}, {"imageSeconds", kPictureSeconds}});
            continue;
        }
        tones.push_back(item.frequency);
        const std::string name = item.name;
        if (name.ends_with(".wav")) {
            path = tone(name, kSoundSeconds, item.frequency);
        } else {
            const std::string seconds = std::to_string(kSoundSeconds);
            const bool wmv = name.ends_with(".wmv");
            path = ffmpeg(name, {"-nostdin", "-f", "lavfi", "-i",
                                 "color=c=0x3070c0:size=320x240:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(item.frequency) + ":duration=" + seconds, "-c:v",
                                 wmv ? "wmv2" : "libx264", "-pix_fmt", "yuv420p", "-c:a", wmv ? "wmav2" : "aac",
                                 "-shortest"});
        }
        tracks.push_back({{"path", path}});
    }
    writeState(json{{"version", 1},
                    {"selected", 0},
                    {"playlists",
                     {{{"name", "Sal"},
                       {"output", {{"kind", "asio"}, {"name", server.name()}, {"startChannel", 0}, {"mono", false}}},
                       {"tracks", tracks}}}}}
                   .dump());
    ASSERT_TRUE(start());
    jacktest::Recorder listener;
    listener.keepFirstInput(120);
    ASSERT_TRUE(listener.open(server.name()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return listener.listenTo("ulvo"); }, 20000)) << log();
    if (c.pictureWindow) {
        ASSERT_TRUE(openMenu(c.items[0].name, "Otevřít okno s obrazem"));
        ASSERT_TRUE(clickText("Otevřít okno s obrazem", "popup"));
        ASSERT_TRUE(waitWindow("video"));
        // The picture window lies over the main window; the user brings the main window back to press Space there.
        const std::optional<Window> main = waitWindow("hlavni");
        ASSERT_TRUE(main);
        ASSERT_TRUE(bringForward(main->xid));
        ASSERT_TRUE(Poll([&] { return activeWindow() == main->xid; }, 5000)) << "the main window has no keyboard";
    }
    ASSERT_TRUE(key("space"));

    // Played to the end: the last item's whole sound was heard, then silence.
    std::vector<Stretch> runs;
    const bool over = testsupport::WaitFor(
        [&] {
            runs = Stretches(listener.kept(), tones);
            return runs.size() >= 2 && runs.back().frequency == 0 && runs.back().seconds > 1.0 &&
                   runs[runs.size() - 2].frequency == tones.back();
        },
        90000);
    ASSERT_TRUE(over) << "heard: " << Describe(runs) << "\n" << log();
    std::vector<Stretch> sounds;
    for (const Stretch& r : runs)
        if (r.frequency) sounds.push_back(r);
    ASSERT_EQ(sounds.size(), tones.size()) << "heard: " << Describe(runs);
    for (size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(sounds[i].frequency, tones[i]) << "heard: " << Describe(runs);
        // From its start to its end: an item started at the picture's time would be that much shorter.
        EXPECT_NEAR(sounds[i].seconds, kSoundSeconds, 0.3) << "item " << i << "; heard: " << Describe(runs);
    }
    // A picture between two sounds shows for its time, and the sound after it follows on its own.
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        if (runs[i].frequency == 0) {
            EXPECT_NEAR(runs[i].seconds, kPictureSeconds, 0.6) << "heard: " << Describe(runs);
        }
    }
    const std::string text = log();
    EXPECT_EQ(text.find("zadost o skok"), std::string::npos) << "a film was sought into on its start:\n" << text;
    // Each item's start is logged with its row, pictures included.
    for (size_t i = 0; i < c.items.size(); ++i) {
        const std::string line = "hraje radek " + std::to_string(i + 1) + " \"";
        const size_t at = text.find(line);
        const size_t end = at == std::string::npos ? at : text.find('\n', at);
        EXPECT_TRUE(at != std::string::npos && text.substr(at, end - at).find(c.items[i].name) != std::string::npos)
            << "the log never says that row " << i + 1 << " (" << c.items[i].name << ") started:\n"
            << text;
    }
    EXPECT_EQ(quit(), 0);
    // The listener leaves after the program's client (see the routing cases).
    EXPECT_TRUE(listener.waitForOthersToGo(20000));
}

INSTANTIATE_TEST_SUITE_P(Mixed, ShowGoesOn, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clickthrough
