// Velloq, the skin editor, clicked through: an element added from the toolbar, a name typed, and the skin saved
// under that name into the skins folder the player reads.

#include "clickthrough.h"
#include "support/parse_json.h"

#include <filesystem>

namespace clickthrough {
namespace {

class Velloq : public ClickThrough {};

TEST_F(Velloq, AnElementAddedAndTheSkinSavedUnderATypedName) {
    ASSERT_TRUE(start(true));
    ASSERT_TRUE(clickText("+ Text", "okno"));
    const std::optional<Text> label = steadyText("Nazev:", "okno");
    ASSERT_TRUE(label);
    // The name field lies right of its label.
    ASSERT_TRUE(clickAt(label->x1 + 40, label->cy()));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("Jeviste"));
    ASSERT_TRUE(clickText("Ulozit jako", "okno"));
    const std::filesystem::path saved = folders_->configFolder() / "skins" / "Jeviste.json";
    EXPECT_TRUE(Poll([&] { return std::filesystem::exists(saved); }, 10000)) << screen().describe();
    const nlohmann::json skin = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(saved));
    ASSERT_FALSE(skin.is_discarded());
    EXPECT_EQ(skin.value("name", ""), "Jeviste");
    // A new skin's frame and title, and the text added.
    EXPECT_EQ(skin["elements"].size(), 3u) << skin.dump();
}

} // namespace
} // namespace clickthrough
