// The texts of the track confirmations and of tooltips as they show on screen: lines broken only between words (a
// file name such as "25.wav" stays whole), nothing cut, and no tooltip line left holding a lone word.

#include "player_ui_fixture.h"
#include "support/cut_text.h"
#include "ui/lang/translate.h"
#include "ui/main/text_format.h"
#include "ui/main/track_confirmations.h"
#include "ui/main/widgets.h"

#include <cstring>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

// Two lines drawn one under the other that join into a run of the text without a space were broken inside a word,
// unless the first ends with a path separator.
std::vector<std::string> WordsBroken(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<std::string> broken;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& a = lines[i - 1];
        if (a.empty() || a.back() == '/') continue;
        if (text.find(a + lines[i]) != std::string::npos) broken.push_back(a + " | " + lines[i]);
    }
    return broken;
}

// The delete confirmation in the main window (1100 x 700), in Czech and in English, for names of every length
// around a line's end: the name is broken only at its spaces and nothing of the dialog is cut.
TEST(ConfirmationText, TheDeleteQuestionBreaksAFileNameOnlyBetweenWords) {
    uitest::PlayerUi env;
    Playlist& p = env.addPlaylist("Sobota večer", 1);
    for (const int language : {0, 1}) {
        ui::SetLanguage(language);
        const char* title = ui::Translate("Odstranit skladbu?");
        const testsupport::WindowFilter dialog = [title](const ImGuiWindow& w) {
            return std::strncmp(w.RootWindow->Name, title, std::strlen(title)) == 0;
        };
        for (int k = 0; k < 24; ++k) {
            const std::string name =
                "Nahrávka " + std::string(static_cast<size_t>(k), 'a') + " z koncertu číslo 25.wav";
            SCOPED_TRACE(name + (language ? " (English)" : ""));
            p.tracks[0].title = name;
            env.state.deleteTrackConfirm = 0;
            for (int f = 0; f < 3; ++f)
                env.frame([&] { ui::DrawTrackTableConfirmations(p, env.state); });
            const std::string text = ui::FormatText(ui::Translate("Odstranit skladbu \"%s\" z playlistu \"%s\"?"),
                                                    name.c_str(), p.name.c_str());
            const std::vector<std::string> lines = testsupport::DrawnLines(dialog);
            ASSERT_GE(lines.size(), 2u);
            for (const std::string& broken : WordsBroken(lines, text))
                ADD_FAILURE() << "broken inside a word: " << broken;
            for (const std::string& fault : testsupport::CutOffContent(dialog))
                ADD_FAILURE() << fault;
        }
        env.state.deleteTrackConfirm = -1;
        env.frame([&] { ui::DrawTrackTableConfirmations(p, env.state); });
    }
    ui::SetLanguage(0);
}

// Every text of the language table shown as a tooltip, in Czech and in English, at the default bubble width in the
// main window and in a narrow tool window: lines break only between words, and nothing of the bubble is cut.
TEST(ConfirmationText, TooltipsBreakBetweenWords) {
    ui::SetTooltipStyle(true, 1.0f, 420.0f);
    for (const float display : {1100.0f, 440.0f}) {
        testsupport::HeadlessImGui gui(display, 700);
        for (const int language : {0, 1}) {
            ui::SetLanguage(language);
            int count = 0;
            const ui::LanguagePair* table = ui::LanguageTable(count);
            ASSERT_GT(count, 0);
            for (int entry = 0; entry < count; ++entry) {
                const std::string text = language ? table[entry].english : table[entry].czech;
                if (text.find('%') != std::string::npos || text.find("##") != std::string::npos) continue;
                ImGui::GetIO().MousePos = ImVec2(20, 20);
                for (int f = 0; f < 2; ++f)
                    gui.frame([&] {
                        ImGui::SetNextWindowPos(ImVec2(0, 0));
                        ImGui::SetNextWindowSize(ImVec2(display, 700));
                        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
                        ImGui::Button("tip", ImVec2(60, 30));
                        ui::Tooltip("%s", text.c_str());
                        ImGui::End();
                    });
                const testsupport::WindowFilter tip = [](const ImGuiWindow& w) {
                    return (w.Flags & ImGuiWindowFlags_Tooltip) != 0;
                };
                const std::vector<std::string> lines = testsupport::DrawnLines(tip);
                SCOPED_TRACE(text);
                for (const std::string& broken : WordsBroken(lines, text))
                    ADD_FAILURE() << "broken inside a word: " << broken;
                for (const std::string& fault : testsupport::CutOffContent(tip))
                    ADD_FAILURE() << fault;
            }
        }
    }
    ui::SetLanguage(0);
}

// A window that shows its font scaled up (the playlist tabs do) does not narrow its tooltips: a line that fits the
// bubble at the tooltip's own size stays one line.
TEST(ConfirmationText, ATooltipOfAScaledWindowKeepsItsWidth) {
    ui::SetTooltipStyle(true, 1.0f, 420.0f);
    testsupport::HeadlessImGui gui(1100, 700);
    const std::string text = "Signálový řetězec je aktivní: 1 vestavěných efektů, 0 pluginů.";
    ImGui::GetIO().MousePos = ImVec2(20, 20);
    for (int f = 0; f < 2; ++f)
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 700));
            ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetWindowFontScale(1.0f);
            EXPECT_LT(ImGui::CalcTextSize(text.c_str()).x, 400.0f) << "the text fits the bubble at its own size";
            ImGui::SetWindowFontScale(1.6f);
            ImGui::Button("tip", ImVec2(60, 30));
            ui::Tooltip("%s", text.c_str());
            ImGui::End();
        });
    const std::vector<std::string> lines =
        testsupport::DrawnLines([](const ImGuiWindow& w) { return (w.Flags & ImGuiWindowFlags_Tooltip) != 0; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], text);
}

} // namespace
