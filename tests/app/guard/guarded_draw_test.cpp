/*
 * Checks that DrawGuarded contains a window body that throws or returns with ImGui left
 * unbalanced. A parameterised test takes the bodies from FailingBodies one by one: a good frame,
 * then the failing body between two snapshots of ImGui's stacks, then good frames again. Two plain
 * tests cover a call with no ImGui context and a balanced body. The tests share one crash.log that
 * grows as they run, so a record is looked up by its label or noticed by a change in the file's
 * size.
 */
#include "app/guarded_draw.h"
#include "platform/crash_guard.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// crash.log lives in the data folder, whose path the crash guard fixes on
// first use: every test of this executable shares one temporary folder.
class CrashFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override { folders = std::make_unique<testsupport::ScopedAppFolders>(); }
    void TearDown() override { folders.reset(); }
    static inline std::unique_ptr<testsupport::ScopedAppFolders> folders;
};
// Registered during static initialisation, so the folder is there before the first test runs.
// GoogleTest takes ownership of the environment; deleting it here would free it twice.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CrashFolderEnvironment);

std::string CrashLog() {
    return testsupport::ReadFile(platform::CrashLogPath());
}

// A host window as the frame functions draw it: the body runs inside it.
void DrawHostWithBody(const char* label, const std::function<void()>& body, bool* result) {
    ImGui::Begin("##host");
    ImGui::TextUnformatted("host");
    *result = DrawGuarded(label, body);
    // Lands in the host window only if the guard has closed whatever the body opened; otherwise
    // this text and the End below would hit the wrong window.
    ImGui::TextUnformatted("after");
    ImGui::End();
}

struct FailingBody {
    const char* name;
    std::function<void()> body;
    const char* expectedDetail; // in crash.log
};

// Bodies that leave ImGui in every kind of unfinished state before failing.
std::vector<FailingBody> FailingBodies() {
    // An entry's position is its test parameter and the number in its log label, so a new body
    // also needs a higher upper bound in INSTANTIATE_TEST_SUITE_P.
    return {
        {"throws after pushing styles and ids",
         [] {
             ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
             ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
             ImGui::PushID("x");
             ImGui::PushFont(ImGui::GetIO().Fonts->Fonts[0]);
             throw std::runtime_error("styly a id");
         },
         "styly a id"},
        {"throws inside child windows, a group and a tree",
         [] {
             ImGui::BeginChild("a", ImVec2(100, 100), true);
             ImGui::BeginGroup();
             // Forces the node open: a closed TreeNode pushes nothing, and there would be no tree
             // level to unwind.
             ImGui::SetNextItemOpen(true);
             ImGui::TreeNode("uzel");
             ImGui::BeginChild("b", ImVec2(50, 50), true);
             ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
             throw std::runtime_error("v potomkovi");
         },
         "v potomkovi"},
        {"throws inside a second top-level window and a disabled block",
         [] {
             ImGui::Begin("jine okno");
             ImGui::BeginDisabled();
             ImGui::BeginTable("tab", 2);
             throw std::logic_error("v tabulce");
         },
         "v tabulce"},
        {"throws inside a scrolling table of the host window",
         [] {
             // ScrollY makes ImGui put the table in an inner child window, so the PushID below
             // goes on that window's ID stack and not on the host's.
             ImGui::BeginTable("svitek", 2, ImGuiTableFlags_ScrollY, ImVec2(200, 100));
             ImGui::TableNextColumn();
             ImGui::PushID("radek");
             throw std::runtime_error("v rolovaci tabulce");
         },
         "v rolovaci tabulce"},
        {"throws in a child window inside a scrolling table of its own window",
         [] {
             ImGui::Begin("okno s tabulkou");
             ImGui::BeginTable("svitek2", 1, ImGuiTableFlags_ScrollY, ImVec2(200, 100));
             ImGui::TableNextColumn();
             ImGui::PushID(3);
             ImGui::BeginChild("bunka", ImVec2(50, 50), true);
             throw std::runtime_error("v bunce");
         },
         "v bunce"},
        {"throws inside a tab bar of the host window",
         [] {
             ImGui::BeginTabBar("karty");
             ImGui::BeginTabItem("prvni");
             throw std::runtime_error("v karte");
         },
         "v karte"},
        {"throws something that is not an exception", [] { throw 42; }, "neznama vyjimka"},
        {"returns with a window and pushes left open",
         [] {
             // Nothing is thrown here: the guard must still return false, because of the open
             // child and the pushed colour alone.
             ImGui::BeginChild("neukonceny", ImVec2(80, 80));
             ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 255, 255));
         },
         "nevyvazene"},
    };
}

class GuardedDrawFailure : public ::testing::TestWithParam<size_t> {};

// The failing body costs exactly one frame: the guard reports failure, the
// host window still ends normally, the stacks are as before, the failure is
// in crash.log under the label, and the next frame draws normally.
TEST_P(GuardedDrawFailure, IsRecoveredRecordedAndSkipsOneFrameOnly) {
    // A copy, because the vector is a temporary and a reference into it would dangle after this
    // line.
    const FailingBody body = FailingBodies()[GetParam()];
    const std::string label = std::string("DrawTestWindow") + std::to_string(GetParam());
    testsupport::HeadlessImGui imgui;
    bool ok = false;
    auto good = [] { ImGui::TextUnformatted("obsah"); };

    imgui.frame([&] { DrawHostWithBody(label.c_str(), good, &ok); });
    EXPECT_TRUE(ok);

    // The frame is opened by hand so that both snapshots are taken inside ##host, right around
    // DrawGuarded; equal snapshots mean that the body's leftovers are gone and the host is still
    // open.
    ImGuiErrorRecoveryState before, after;
    imgui.begin();
    ImGui::Begin("##host");
    ErrorRecoveryStoreState(before);
    ok = DrawGuarded(label.c_str(), body.body);
    ErrorRecoveryStoreState(after);
    ImGui::End();
    imgui.end(); // ImGui would abort here on unbalanced stacks
    EXPECT_FALSE(ok) << body.name;
    EXPECT_EQ(before, after) << body.name;

    const std::string log = CrashLog();
    // Takes the last record under this label. The space after the label keeps DrawTestWindow1 from
    // matching a longer one such as DrawTestWindow10.
    const size_t record = log.rfind("=== " + label + " ");
    ASSERT_NE(record, std::string::npos) << body.name;
    // Searching from the record's start keeps an older record from satisfying this. A thrown 42
    // has no what() text, so a fixed wording is expected for it.
    EXPECT_NE(log.find(body.expectedDetail, record), std::string::npos) << body.name;

    for (int i = 0; i < 2; ++i) {
        imgui.frame([&] { DrawHostWithBody(label.c_str(), good, &ok); });
        EXPECT_TRUE(ok) << body.name << " frame " << i;
    }
    ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_EQ(g.ColorStack.Size, 0);
    EXPECT_EQ(g.StyleVarStack.Size, 0);
}

INSTANTIATE_TEST_SUITE_P(Bodies, GuardedDrawFailure, ::testing::Range<size_t>(0, 8));

TEST(GuardedDraw, OutsideAFrameTheBodyIsNotCalledAndTheEventIsRecorded) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nullptr);
    bool called = false;
    EXPECT_FALSE(DrawGuarded("DrawBezOkna", [&] { called = true; }));
    ImGui::SetCurrentContext(previous);
    EXPECT_FALSE(called);
    const std::string log = CrashLog();
    size_t record = log.rfind("=== DrawBezOkna ");
    ASSERT_NE(record, std::string::npos);
    EXPECT_NE(log.find("DrawGuarded volano bez otevreneho okna (snimek preskocen)", record), std::string::npos);
}

TEST(GuardedDraw, ABalancedBodyRunsAndLeavesNoRecord) {
    testsupport::HeadlessImGui imgui;
    // Other tests may already have written records, so the size is compared before and after
    // instead of expecting an empty log.
    const size_t logSize = CrashLog().size();
    bool ok = false;
    int calls = 0;
    imgui.frame([&] {
        DrawHostWithBody(
            "DrawVyvazeny",
            [&] {
                ++calls;
                ImGui::PushID(7);
                ImGui::BeginChild("c", ImVec2(20, 20));
                ImGui::EndChild();
                ImGui::PopID();
            },
            &ok);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(CrashLog().size(), logSize);
}

} // namespace
