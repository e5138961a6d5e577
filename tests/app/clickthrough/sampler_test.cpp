// The sampler strip clicked through in the running player: the bank menu adds a bank, a loaded pad's right click
// opens its settings window, which closes with its own button.

#include "clickthrough.h"

namespace clickthrough {
namespace {

class SamplerStrip : public ClickThrough {};

TEST_F(SamplerStrip, TheBankMenuAddsABankThatIsStored) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}}, "\"sampler\": {\"visible\": true}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(clickText("...", "hlavni"));
    ASSERT_TRUE(clickText("Přidat banku", "hlavni"));
    EXPECT_TRUE(waitText("Banka 2", "hlavni")) << "the new bank is not the one shown";
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["sampler"]["banks"].size(), 2u) << state()["sampler"].dump().substr(0, 400);
}

TEST_F(SamplerStrip, ALoadedPadsRightClickOpensItsSettingsWhichCloseWithTheirButton) {
    const std::string gong = tone("gong.wav", 3, 660);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}},
                  "\"sampler\": {\"visible\": true, \"pads\": [{\"path\": \"" + gong + "\", \"label\": \"Gong\"}]}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(clickText("Gong", "hlavni", 3));
    const std::string title = "Ulvo — Nastavení samplu";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    EXPECT_TRUE(staysOpen(title, 1000));
    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(running());
}

} // namespace
} // namespace clickthrough
