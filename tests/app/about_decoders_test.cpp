// The About page says what this build decodes: every audio format its system-decoder line names is made by ffmpeg
// and decoded by the program's decoding tool through libavcodec, and DTS, which the page says nothing but the
// external FFmpeg plays, finds no decoder.

#include "platform/build_paths.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/frame_text.h"
#include "ui/tools/settings_sections.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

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
    ASSERT_TRUE(uitest::Shows(text, "Dekodér DTS program nemá")) << text;

    // How ffmpeg makes a second of each format the page may name.
    const std::map<std::string, std::string> made = {{"AAC", "-c:a aac a.m4a"},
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
    EXPECT_FALSE(uitest::Shows(decode("DTS"), "decoder="));
}
#endif

} // namespace
