// The About page says what this build decodes: every audio format its system-decoder line names is made by ffmpeg
// and decoded by the program's decoding tool through libavcodec, and DTS plays through libavcodec in exactly the
// containers the page names for it, while the ones it leaves to the external FFmpeg find no decoder.

#include "platform/build_paths.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/frame_text.h"
#include "ui/tools/settings_sections.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef ULVO_DECODE_PATH
TEST(AboutPage, NamesTheAudioFormatsThisBuildDecodes) {
    testsupport::HeadlessImGui gui;
    AppUiState ui;
    const std::string text = uitest::FrameText(gui, "##about", [&] { ui::settings::DrawAboutSection(ui); });
    const std::string lead = "Přes systémový dekodér (knihovny FFmpeg, libavcodec): ";
    const size_t at = text.find(lead);
    ASSERT_NE(at, std::string::npos) << text;
    std::string list = text.substr(at + lead.size());
    list = list.substr(0, list.find('.'));
    // How ffmpeg makes a second of each format the page may name.
    std::map<std::string, std::string> made = {{"AAC", "-c:a aac a.m4a"},
                                               {"ALAC", "-c:a alac b.m4a"},
                                               {"WMA", "-c:a wmav2 c.wma"},
                                               {"E-AC-3", "-c:a eac3 d.eac3"},
                                               {"DTS", "-c:a dca -strict -2 e.dts"}};
    testsupport::TempDir dir("ulvo-about");
    auto decode = [&](const std::string& format) {
        const std::string options = made.at(format);
        const std::string file = (dir / options.substr(options.rfind(' ') + 1)).string();
        EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1:r=48000 -ac 2 " +
                                          options.substr(0, options.rfind(' ') + 1) + "\"" + file + "\""),
                  0);
        const std::string said = (dir / "said.txt").string();
        testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + file + "\" \"" + (dir / "out.wav").string() +
                                "\" > \"" + said + "\" 2>&1");
        return testsupport::ReadFile(said);
    };
    std::istringstream names(list);
    std::string name;
    int named = 0;
    while (std::getline(names, name, ',')) {
        name.erase(0, name.find_first_not_of(' '));
        SCOPED_TRACE(name);
        ASSERT_TRUE(made.count(name)) << "the page names a format this test does not know";
        EXPECT_TRUE(uitest::Shows(decode(name), "decoder=libavcodec"));
        ++named;
    }
    EXPECT_GE(named, 4);

    // DTS: the containers the page says the system decoder plays it in, and those it leaves to the external FFmpeg.
    const std::string dtsLead = "DTS přehraje systémový dekodér jen v souborech ";
    const size_t dtsAt = text.find(dtsLead);
    ASSERT_NE(dtsAt, std::string::npos) << text;
    std::string playing = text.substr(dtsAt + dtsLead.size());
    playing = playing.substr(0, playing.find(". "));
    const std::map<std::string, std::vector<std::string>> containers = {{"AVI", {"avi"}},
                                                                        {"MP4/MOV", {"mp4", "mov"}},
                                                                        {"MKV", {"mkv"}},
                                                                        {"MPEG-TS", {"ts"}},
                                                                        {"surový soubor .dts", {"dts"}}};
    const std::string rest = text.substr(dtsAt + dtsLead.size() + playing.size());
    std::set<std::string> saidToPlay;
    for (size_t from = 0;;) {
        const size_t to = playing.find(" a ", from);
        saidToPlay.insert(playing.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) break;
        from = to + 3;
    }
    EXPECT_EQ(saidToPlay, (std::set<std::string>{"AVI", "MP4/MOV"})) << playing;
    for (const auto& [name, extensions] : containers) {
        SCOPED_TRACE(name);
        const bool plays = saidToPlay.count(name) > 0;
        if (!plays) {
            EXPECT_TRUE(uitest::Shows(rest, name == "surový soubor .dts" ? ".dts" : name)) << rest;
        }
        for (const std::string& extension : extensions) {
            SCOPED_TRACE(extension);
            made["DTS"] = "-c:a dca -strict -2 e." + extension;
            const std::string said = decode("DTS");
            if (plays)
                EXPECT_TRUE(uitest::Shows(said, "decoder=libavcodec")) << said;
            else
                EXPECT_FALSE(uitest::Shows(said, "decoder=")) << said;
        }
    }
}
#endif

} // namespace
