// The playlist tab bar and its menu driven with synthetic mouse and keyboard
// input in a headless ImGui context. The test plays the popup window's part:
// it shows the content the tab bar hands over and drops it when asked.

#include "platform/key_codes.h"
#include "player_fixture.h"
#include "plugins/plugin_chain.h"
#include "state/playlist_templates.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"
#include "ui/lang/translate.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/main/playlist_tabs.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <thread>

namespace {

namespace k = platform::key;

constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings;

class TabBar : public ::testing::Test, public uitest::PlayerFixture {
public:
    TabBar() { freshContext(); }
    ~TabBar() override { ui::SetLanguage(0); }

    // A new ImGui context (the library keeps the tab order and the open tab
    // in its own state), with the keys the fields and dialogs use.
    void freshContext() {
        imgui.reset();
        imgui = std::make_unique<testsupport::HeadlessImGui>();
        ImGuiIO& io = ImGui::GetIO();
        for (auto [imguiKey, key] : {std::pair{ImGuiKey_Enter, int(k::Enter)},
                                     {ImGuiKey_Escape, int(k::Escape)},
                                     {ImGuiKey_Backspace, int(k::Backspace)},
                                     {ImGuiKey_LeftArrow, int(k::LeftArrow)},
                                     {ImGuiKey_RightArrow, int(k::RightArrow)},
                                     {ImGuiKey_A, int(k::A)}})
            io.KeyMap[imguiKey] = platform::key::ToSdlScancode(key);
        frame();
        frame();
    }

    // One frame: the tab bar in a host window along the top, then the popup
    // content (when there is one) in a window of its own below it.
    void frame() {
        imgui->frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 200));
            ImGui::Begin("host", nullptr, kFixed);
            shown = ui::DrawPlaylistTabs(*player, ui);
            ImGui::End();
            if (ui.popupRequest) {
                popup = std::move(ui.popupRequest);
                ui.popupRequest = nullptr;
            }
            if (popup) {
                ImGui::SetNextWindowPos(ImVec2(0, 260));
                ImGui::SetNextWindowSize(ImVec2(420, 520));
                ImGui::Begin("popup", nullptr, kFixed);
                popup();
                ImGui::End();
            }
        });
        if (ui.popupCloseRequested) {
            ui.popupCloseRequested = false;
            popup = nullptr;
        }
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // Frames until done() holds (answers of a worker arrive between frames); false after limitMs.
    bool framesUntil(const std::function<bool()>& done, int limitMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void moveTo(ImVec2 p) {
        ImGui::GetIO().MousePos = p;
        frame();
    }
    void click(ImVec2 p, int button = 0) {
        moveTo(p);
        ImGui::GetIO().MouseDown[button] = true;
        frame();
        ImGui::GetIO().MouseDown[button] = false;
        frame();
    }
    void doubleClick(ImVec2 p) {
        click(p);
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }
    void key(int code) {
        const int scancode = platform::key::ToSdlScancode(code);
        ImGui::GetIO().KeysDown[scancode] = true;
        frame();
        ImGui::GetIO().KeysDown[scancode] = false;
        frame();
    }
    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }

    ImVec2 tabCentre(int playlist) const {
        for (const auto& tab : ui::LastPlaylistTabsLayout().tabs)
            if (tab.playlist == playlist) return ImVec2((tab.min.x + tab.max.x) * 0.5f, (tab.min.y + tab.max.y) * 0.5f);
        ADD_FAILURE() << "no tab for playlist " << playlist;
        return ImVec2(-100, -100);
    }
    std::vector<int> drawnOrder() const {
        std::vector<int> order;
        for (const auto& tab : ui::LastPlaylistTabsLayout().tabs)
            order.push_back(tab.playlist);
        return order;
    }

    // Finds the item with this identifier in the named window by moving the
    // mouse over it, and clicks it. False when no point hovers it.
    bool clickItem(const char* windowName, const std::function<ImGuiID(ImGuiWindow*)>& idOf) {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (!window) return false;
        const ImGuiID id = idOf(window);
        for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 3)
            for (float x = window->Pos.x + 12; x < window->Pos.x + window->Size.x; x += 24) {
                moveTo(ImVec2(x, y));
                if (GImGui->HoveredId == id) {
                    click(ImVec2(x, y));
                    return true;
                }
            }
        return false;
    }
    bool clickMenuItem(const char* czechLabel, const char* windowName = "popup") {
        return clickItem(windowName, [&](ImGuiWindow* w) { return w->GetID(ui::Translate(czechLabel)); });
    }
    void openMenu(int playlist) {
        click(tabCentre(playlist), 1);
        ASSERT_TRUE(popup) << "no menu for playlist " << playlist;
    }

    std::unique_ptr<testsupport::HeadlessImGui> imgui;
    Playlist* shown = nullptr;
    std::function<void()> popup;
};

// The actions of the tab row and the entries of its menu as a table: each
// changes the playlists or leaves its request as asked, and the playlist
// shown (and selected) follows.
TEST_F(TabBar, ActionsAndTheSelectedPlaylistFollowing) {
    struct Case {
        const char* name;
        std::function<void(TabBar&)> act;
        std::function<void(TabBar&)> check;
        int selectedAfter;
    };
    // A menu entry that leaves its request (or acts) and closes the menu; the tab's right click selected it.
    const auto closing = [](const char* czech, std::function<void(TabBar&)> check,
                            std::function<void(TabBar&)> before = {}, const char* submenu = nullptr) {
        return Case{czech,
                    [=](TabBar& t) {
                        if (before) before(t);
                        t.openMenu(1);
                        if (submenu) {
                            ASSERT_TRUE(t.clickMenuItem(submenu));
                        }
                        ASSERT_TRUE(t.clickMenuItem(czech, submenu ? "##Menu_00" : "popup"));
                        t.frames(2);
                    },
                    [=](TabBar& t) {
                        check(t);
                        EXPECT_FALSE(t.popup);
                    },
                    1};
    };
    const Case cases[] = {
        closing("Načíst soubory...", [](TabBar& t) { EXPECT_EQ(t.ui.addFilesToPlaylist, 1); }),
        closing("Přidat video z adresy...", [](TabBar& t) { EXPECT_EQ(t.ui.streamDialogPlaylist, 1); }),
        closing("Importovat seznam kanálů IPTV (M3U)...", [](TabBar& t) { EXPECT_EQ(t.ui.iptvDialogPlaylist, 1); }),
        closing("Přidat internetové rádio...", [](TabBar& t) { EXPECT_EQ(t.ui.radioDialogPlaylist, 1); }),
        // Offered only while signed in to the media server.
        closing(
            "Emby (filmy a seriály)…", [](TabBar& t) { EXPECT_TRUE(t.ui.embyWindowOpen); },
            [](TabBar&) { ui::GetPlaylistTabMenuServices().mediaServerSignedIn = [] { return true; }; }),
        closing("Přejmenovat",
                [](TabBar& t) {
                    t.type("Sál");
                    t.key(k::Enter);
                    EXPECT_EQ(t.pl(1).name, "Sál");
                }),
        closing("Exportovat playlist…", [](TabBar& t) { EXPECT_EQ(t.ui.exportPlaylist, 1); }),
        closing("Exportovat playlist se soubory…", [](TabBar& t) { EXPECT_EQ(t.ui.exportPlaylistPacked, 1); }),
        closing(
            "Bez barvy", [](TabBar& t) { EXPECT_EQ(t.pl(1).tabColorIdx, -1); },
            [](TabBar& t) { t.pl(1).tabColorIdx = 2; }, "Barva záložky"),
        closing(
            "Obnovit seznam souborů",
            [](TabBar& t) {
                EXPECT_TRUE(t.framesUntil([&] { return t.ui.refreshReportPlaylist == 1; }));
                EXPECT_EQ(t.ui.missingFileNames, (std::vector<std::string>{"neni.wav"}));
            },
            [](TabBar& t) { t.pl(1).tracks[0].path = (t.dir_ / "neni.wav").string(); }),
        closing("Paralelní přehrávání", [](TabBar& t) { EXPECT_TRUE(t.pl(1).parallel); }),
        {"click selects", [](TabBar& t) { t.click(t.tabCentre(2)); }, [](TabBar& t) { EXPECT_EQ(t.shown, &t.pl(2)); },
         2},
        {"create",
         [](TabBar& t) {
             t.click(ImVec2(
                 (ui::LastPlaylistTabsLayout().newButtonMin.x + ui::LastPlaylistTabsLayout().newButtonMax.x) / 2,
                 (ui::LastPlaylistTabsLayout().newButtonMin.y + ui::LastPlaylistTabsLayout().newButtonMax.y) / 2));
             t.frames(2);
         },
         [](TabBar& t) {
             ASSERT_EQ(t.player->playlistCount(), 4);
             EXPECT_EQ(t.pl(3).name, "Playlist 4");
             EXPECT_EQ(t.shown, &t.pl(3));
             EXPECT_FALSE(t.ui.focusSelectedTab);
         },
         3},
        {"rename, Enter keeps",
         [](TabBar& t) {
             t.doubleClick(t.tabCentre(1));
             t.type("Předsálí");
             t.key(k::Enter);
         },
         [](TabBar& t) { EXPECT_EQ(t.pl(1).name, "Předsálí"); }, 1},
        {"rename by request, Escape drops",
         [](TabBar& t) {
             t.ui.renameTabRequest = 2;
             t.frames(2);
             t.type("Jiný");
             t.key(k::Escape);
         },
         [](TabBar& t) {
             EXPECT_EQ(t.pl(2).name, "P2");
             EXPECT_EQ(t.ui.renameTabRequest, -1);
         },
         0},
        {"rename to nothing keeps the name",
         [](TabBar& t) {
             t.ui.renameTabRequest = 0;
             t.frames(2);
             t.key(k::Backspace);
             t.key(k::Enter);
         },
         [](TabBar& t) { EXPECT_EQ(t.pl(0).name, "P0"); }, 0},
        {"reorder by dragging",
         [](TabBar& t) {
             // Just past the dragged tab's right edge, then held still.
             const ImVec2 from = t.tabCentre(0);
             const float edge = ui::LastPlaylistTabsLayout().tabs[0].max.x;
             t.moveTo(from);
             ImGui::GetIO().MouseDown[0] = true;
             for (float x = from.x; x <= edge + 8; x += 6)
                 t.moveTo(ImVec2(x, from.y));
             t.frames(3);
             ImGui::GetIO().MouseDown[0] = false;
             t.frames(3);
         },
         [](TabBar& t) {
             EXPECT_EQ(t.ui.playlistTabOrder, (std::vector<int>{1, 0, 2}));
             EXPECT_EQ(t.drawnOrder(), (std::vector<int>{1, 0, 2}));
             EXPECT_EQ(t.pl(0).name, "P0"); // the playlists keep their places
         },
         0},
        {"colour from the menu",
         [](TabBar& t) {
             t.openMenu(1);
             ASSERT_TRUE(t.clickMenuItem("Barva záložky"));
             ASSERT_TRUE(t.clickItem("##Menu_00", [&](ImGuiWindow* w) {
                 const int second = 1;
                 const ImGuiID scope = ImHashData(&second, sizeof second, w->ID);
                 return ImHashStr(t.ui.tabColorPresets[1].name.c_str(), 0, scope);
             }));
         },
         [](TabBar& t) {
             EXPECT_EQ(t.pl(1).tabColorIdx, 1);
             EXPECT_TRUE(t.popup); // a swatch keeps the menu open
         },
         1},
        {"close from the menu",
         [](TabBar& t) {
             t.click(t.tabCentre(2));
             t.openMenu(1);
             ASSERT_TRUE(t.clickMenuItem("Zavřít playlist"));
             t.frames(2);
         },
         [](TabBar& t) {
             ASSERT_EQ(t.player->playlistCount(), 2);
             EXPECT_EQ(t.pl(1).name, "P2");
             EXPECT_EQ(t.ui.playlistTabOrder, (std::vector<int>{0, 1}));
             EXPECT_FALSE(t.popup);
             EXPECT_EQ(t.shown, &t.pl(1));
         },
         1}, // the selected P2 moved down to index 1
        {"effects from the menu",
         [](TabBar& t) {
             t.openMenu(1);
             ASSERT_TRUE(t.clickMenuItem("Efekty a pluginy..."));
         },
         [](TabBar& t) {
             EXPECT_EQ(t.ui.fxRackPlaylist, 1);
             EXPECT_FALSE(t.popup); // the rack window opens, the menu goes
         },
         1},
        {"reset from the menu",
         [](TabBar& t) {
             t.pl(1).crossfade = true;
             t.pl(1).tabColorIdx = 2;
             t.pl(1).tracks[0].fadeInSec = 2.0;
             t.pl(1).name = "Hlavní";
             t.pl(1).engine.plugins().enqueue({"/usr/lib/vst3/neni.vst3", "", false, {}});
             t.openMenu(1);
             ASSERT_TRUE(t.clickMenuItem("Vrátit playlist do výchozího nastavení"));
             t.frames(2);
             ASSERT_EQ(t.ui.resetPlaylistRequest, 1);
             t.key(k::LeftArrow); // the confirming button
             t.key(k::Enter);
         },
         [](TabBar& t) {
             EXPECT_EQ(t.ui.resetPlaylistRequest, -1);
             EXPECT_FALSE(t.pl(1).crossfade);
             EXPECT_EQ(t.pl(1).tabColorIdx, -1);
             EXPECT_EQ(t.pl(1).tracks[0].fadeInSec, 0.0);
             EXPECT_EQ(t.pl(1).name, "Hlavní");
             EXPECT_EQ(t.pl(1).count(), 5);
             EXPECT_EQ(t.pl(1).engine.plugins().pendingCount(), 0u); // "VST pluginy" go too
         },
         1}, // the right click opened the tab too
        {"the FX badge of a chain still loading opens the rack",
         [](TabBar& t) {
             t.pl(2).engine.plugins().enqueue({"/usr/lib/vst3/neni.vst3", "", false, {}});
             t.frame();
             const ui::PlaylistTabsLayout layout = ui::LastPlaylistTabsLayout(); // a copy: frames redo the layout
             for (const auto& tab : layout.tabs)
                 if (tab.playlist == 2) t.click(ImVec2(tab.max.x - 9.0f, tab.min.y + 6.0f));
         },
         [](TabBar& t) { EXPECT_EQ(t.ui.fxRackPlaylist, 2); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        popup = nullptr;
        freshContext();
        c.act(*this);
        frame();
        c.check(*this);
        ui::GetPlaylistTabMenuServices().mediaServerSignedIn = nullptr;
        EXPECT_EQ(ui.selected, c.selectedAfter);
        if (ui.selected >= 0) {
            EXPECT_EQ(shown, player->playlist(ui.selected));
        }
    }
}

// A rename cancelled in English leaves no untranslated text; the tab menu and
// the three dialogs show only texts of the translation table.
// The thread's processor time in milliseconds: what the work itself costs, whatever else the machine runs.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Names of 20 MB (a plain playlist's, and a parallel one's behind its marker) cost a frame of the tab bar less than
// measuring one of them once: a tab looks only at the beginning it can show.
TEST_F(TabBar, AHugeNameCostsAFrameLessThanMeasuringItOnce) {
    const std::string huge(size_t(20) << 20, 'W');
    pl(1).name = huge;
    pl(2).name = huge;
    pl(2).parallel = true;
    frames(2);
    double measureMs = 0;
    imgui->frame([&] {
        const double start = ThreadCpuMs();
        EXPECT_GT(ImGui::CalcTextSize(huge.c_str()).x, 1e6f);
        measureMs = ThreadCpuMs() - start;
    });
    const double start = ThreadCpuMs();
    frames(5);
    const double frameMs = (ThreadCpuMs() - start) / 5;
    EXPECT_LT(frameMs, measureMs / 4) << "a frame " << frameMs << " ms, one measure of the name " << measureMs << " ms";
    EXPECT_EQ(drawnOrder(), (std::vector<int>{0, 1, 2}));
}

TEST_F(TabBar, MenuAndDialogsAreTranslated) {
    ui::SetLanguage(1);
    openMenu(0);
    frames(2);
    ui.resetPlaylistRequest = 0;
    ui.outputSwitchPlaylist = 1;
    ui.outputSwitchLabel = "x";
    frames(2);
    ui.outputSwitchPlaylist = -1;
    ui.resetPlaylistRequest = -1;
    ui.refreshReportPlaylist = 0;
    ui.missingFileNames = {"a.wav"};
    ui.changedFileNames = {"b.wav"};
    ui.networkFilesPending = 2;
    frames(2);
    EXPECT_EQ(ui::TranslationMissCount(), 0);
}

// Closing the last playlist leaves nothing selected; closing one before the
// selected keeps the number, which then names the next playlist.
TEST_F(TabBar, ClosingRequests) {
    ui.selected = 2;
    ui.focusSelectedTab = true;
    frame();
    ui.closePlaylistRequest = 0;
    frames(2);
    EXPECT_EQ(player->playlistCount(), 2);
    EXPECT_EQ(ui.selected, 1); // P2, lowered because 2 is past the end
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name, "P2");
    frames(3); // and its tab stays open
    EXPECT_EQ(ui.selected, 1);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name, "P2");
    ui.closePlaylistRequest = 7; // names no playlist: dropped
    frame();
    EXPECT_EQ(ui.closePlaylistRequest, -1);
    EXPECT_EQ(player->playlistCount(), 2);
    ui.closePlaylistRequest = 1;
    frame();
    ui.closePlaylistRequest = 0;
    frame();
    frame();
    EXPECT_EQ(player->playlistCount(), 0);
    EXPECT_EQ(ui.selected, -1);
    EXPECT_EQ(shown, nullptr);
    EXPECT_TRUE(ui.playlistTabOrder.empty());
    EXPECT_TRUE(ui::LastPlaylistTabsLayout().tabs.empty());
}

// A track dragged over another tab switches to it after 1.15 s in all, even
// when the pointer leaves the tab between; over the selected tab never.
TEST_F(TabBar, DragHoverSwitchesAfterAWhile) {
    const char payload[] = "row";
    auto dragFrame = [&](ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        imgui->frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 200));
            ImGui::Begin("host", nullptr, kFixed);
            ImGui::SetCursorScreenPos(ImVec2(900, 150));
            ImGui::Button("zdroj");
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                ImGui::SetDragDropPayload("TRACK_REORDER", payload, sizeof payload);
                ImGui::EndDragDropSource();
            }
            ImGui::SetCursorScreenPos(ImVec2(8, 8));
            shown = ui::DrawPlaylistTabs(*player, ui);
            ImGui::End();
        });
    };
    const ImVec2 source(905, 155);
    dragFrame(source);
    ImGui::GetIO().MouseDown[0] = true;
    for (int i = 0; i < 4; ++i)
        dragFrame(ImVec2(source.x, source.y + i * 5.0f));
    ASSERT_NE(ImGui::GetDragDropPayload(), nullptr);
    const ImVec2 selectedTab = tabCentre(0), other = tabCentre(2);
    for (int i = 0; i < 90; ++i)
        dragFrame(selectedTab);
    EXPECT_EQ(ui.selected, 0);
    for (int i = 0; i < 40; ++i)
        dragFrame(other); // 0.67 s
    EXPECT_EQ(ui.selected, 0);
    for (int i = 0; i < 30; ++i)
        dragFrame(ImVec2(600, 150)); // away, off every tab
    for (int i = 0; i < 30; ++i)
        dragFrame(other); // 1.17 s on that tab in all
    EXPECT_EQ(ui.selected, 2);
    EXPECT_EQ(ui.dragHoverTab, -1);
    ImGui::GetIO().MouseDown[0] = false;
    dragFrame(other);
    dragFrame(other);
    EXPECT_EQ(shown, &pl(2));
}

// The refresh request lists missing and changed files; removing the missing
// ones takes them out of the playlist.
TEST_F(TabBar, RefreshReportRemovesMissingFiles) {
    const std::string gone = files[1];
    pl(0).tracks[3].path = (dir_ / "neni.wav").string();
    ui.refreshFilesRequest = 0;
    frame();
    EXPECT_EQ(ui.refreshFilesRequest, -1);
    ASSERT_TRUE(framesUntil([&] { return ui.refreshReportPlaylist == 0; }));
    EXPECT_EQ(ui.missingFileNames, (std::vector<std::string>{"neni.wav"}));
    EXPECT_TRUE(ui.changedFileNames.empty());
    frame();
    ASSERT_TRUE(clickItem(ui::Translate("Obnovit seznam souborů"),
                          [](ImGuiWindow* w) { return w->GetID(ui::Translate("Odstranit z playlistu")); }));
    frame();
    EXPECT_EQ(ui.refreshReportPlaylist, -1);
    EXPECT_TRUE(ui.missingFileNames.empty());
    EXPECT_TRUE(framesUntil([&] { return pl(0).count() == 4; }));
    (void)gone;
}

// The files are looked at on a worker: while the look hangs (a dead disk) the frames go on and show no report; the
// report comes, with what the look found, once it ends.
TEST_F(TabBar, RefreshLooksAtTheFilesOffTheInterfaceThread) {
    auto open = std::make_shared<std::atomic<bool>>(false);
    auto onFrameThread = std::make_shared<std::atomic<int>>(0);
    const std::thread::id frameThread = std::this_thread::get_id();
    const std::string gone = pl(0).tracks[1].path;
    ui::SetRefreshFileLook([open, onFrameThread, frameThread, gone](const std::string& path) {
        if (std::this_thread::get_id() == frameThread) ++*onFrameThread;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!open->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return path == gone ? FileFingerprint{} : FileFingerprint{1, 1};
    });
    ui.refreshFilesRequest = 0;
    const auto start = std::chrono::steady_clock::now();
    frames(20);
    // Holding the frames for the look would take its 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ui.refreshReportPlaylist, -1);
    open->store(true);
    EXPECT_TRUE(framesUntil([&] { return ui.refreshReportPlaylist == 0; }));
    EXPECT_EQ(ui.missingFileNames, (std::vector<std::string>{FileNameFromPath(gone)}));
    EXPECT_EQ(onFrameThread->load(), 0);
    ui::SetRefreshFileLook(nullptr);
}

// Templates through the window: the tab menu saves one, the new-playlist
// button's menu creates a playlist from it, renames it and deletes it, and
// offers the playlist import.
TEST_F(TabBar, TemplatesFromTheTabMenuAndTheNewPlaylistButton) {
    testsupport::ScopedAppFolders folders;
    pl(1).crossfade = true;
    pl(1).crossfadeSeconds = 6.5f;
    pl(1).loop = true;
    pl(1).stopFadeoutShape = 4;
    openMenu(1);
    ASSERT_TRUE(clickMenuItem("Uložit jako šablonu"));
    EXPECT_FALSE(popup);
    std::vector<PlaylistTemplate> saved = LoadPlaylistTemplates(PlaylistTemplatesPath());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], PlaylistTemplate::fromPlaylist(pl(1), "P1"));

    // The templates menu of the "+" button (a right click).
    const ui::PlaylistTabsLayout layout = ui::LastPlaylistTabsLayout();
    const ImVec2 plus((layout.newButtonMin.x + layout.newButtonMax.x) * 0.5f,
                      (layout.newButtonMin.y + layout.newButtonMax.y) * 0.5f);
    auto openTemplates = [&]() -> const char* {
        click(plus, 1);
        if (GImGui->OpenPopupStack.empty()) return nullptr;
        return GImGui->OpenPopupStack.back().Window->Name;
    };
    auto rowId = [](const char* label, int row) {
        return [=](ImGuiWindow* w) { return ImHashStr(label, 0, ImHashData(&row, sizeof row, w->ID)); };
    };
    const char* menu = openTemplates();
    ASSERT_NE(menu, nullptr);
    const int before = player->playlistCount();
    ASSERT_TRUE(clickItem(menu, rowId("P1", 0)));
    ASSERT_EQ(player->playlistCount(), before + 1);
    Playlist& created = pl(before);
    EXPECT_EQ(created.name, "P1");
    EXPECT_TRUE(created.crossfade);
    EXPECT_EQ(created.crossfadeSeconds, 6.5f);
    EXPECT_EQ(created.stopFadeoutShape, 4);
    EXPECT_TRUE(created.tracks.empty());

    // A right click on a row renames nothing: typing afterwards leaves the template as it was.
    menu = openTemplates();
    ASSERT_NE(menu, nullptr);
    ImGuiWindow* window = ImGui::FindWindowByName(menu);
    bool clicked = false;
    for (float y = window->Pos.y + 2; !clicked && y < window->Pos.y + window->Size.y; y += 3) {
        moveTo(ImVec2(window->Pos.x + 20, y));
        if (GImGui->HoveredId == rowId("P1", 0)(window)) {
            click(ImVec2(window->Pos.x + 20, y), 1);
            clicked = true;
        }
    }
    ASSERT_TRUE(clicked);
    frames(3);
    type("Večer");
    key(k::Enter);
    saved = LoadPlaylistTemplates(PlaylistTemplatesPath());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "P1");

    // "X" deletes it; the import row leaves its request.
    ImGui::ClosePopupToLevel(0, false);
    frame();
    menu = openTemplates();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(clickItem(menu, rowId("X", 0)));
    EXPECT_TRUE(LoadPlaylistTemplates(PlaylistTemplatesPath()).empty());
    ASSERT_TRUE(
        clickItem(menu, [](ImGuiWindow* w) { return w->GetID(ui::Translate("Importovat playlist ze souboru…")); }));
    EXPECT_TRUE(ui.importPlaylistRequested);
}

TEST(TabOrder, NormalizeAndRemove) {
    struct Case {
        std::vector<int> order;
        int count;
        std::vector<int> repaired;
    } cases[] = {
        {{2, 0, 2, 7}, 3, {2, 0, 1}}, {{}, 3, {0, 1, 2}}, {{-1, 1, 1}, 2, {1, 0}}, {{0, 1}, 0, {}}, {{3}, -1, {}},
    };
    for (Case& c : cases) {
        ui::NormalizeTabOrder(c.order, c.count);
        EXPECT_EQ(c.order, c.repaired);
    }
    std::vector<int> order{3, 1, 0, 2, 1};
    ui::RemoveFromTabOrder(order, 1);
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
}

TEST(TabLevelMeter, FillAndColourRamp) {
    struct Case {
        float level, fill;
    } fills[] = {{0.0008f, 0.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 1.0f}, {0.1f, 2.0f / 3.0f}, {-1.0f, 0.0f}};
    for (const Case& c : fills)
        EXPECT_NEAR(ui::TabMeterFill(c.level), c.fill, 1e-5) << c.level;
    struct Colour {
        float t;
        ImU32 colour;
    } colours[] = {{-1.0f, IM_COL32(70, 190, 70, 255)},   {0.5f, IM_COL32(70, 190, 70, 255)},
                   {0.85f, IM_COL32(210, 190, 60, 255)},  {1.0f, IM_COL32(225, 70, 55, 255)},
                   {0.775f, IM_COL32(140, 190, 65, 255)}, {3.0f, IM_COL32(225, 70, 55, 255)}};
    for (const Colour& c : colours)
        EXPECT_EQ(ui::TabMeterColour(c.t), c.colour) << c.t;
}

// New playlists are numbered after the count and take the default output:
// a listed device, or the default device when it is gone or cannot be opened.
TEST(NewPlaylist, NamedAfterTheCountAndRoutedToTheDefaultOutput) {
    uitest::PlayerFixture f(2, 1);
    OutputDeviceInfo device;
    device.name = "Pult";
    std::snprintf(device.id.data(), device.id.size(), "%s", "pult-id");
    f.player->outputDevices = {OutputDeviceInfo{}, device};
    f.ui.defaultOutput.kind = 1;
    f.ui.defaultOutput.deviceId = device.id;
    f.ui.defaultOutput.deviceName = device.name;
    Playlist* created = ui::NewPlaylist(*f.player, f.ui);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name, "Playlist 3");
    EXPECT_EQ(f.ui.selected, 2);
    EXPECT_TRUE(f.ui.focusSelectedTab);
    // The listed device is asked for; the test's dummy sound driver cannot
    // open it, so the playlist plays on the default device rather than
    // staying silent, and keeps the device as its route.
    EXPECT_EQ(created->output.kind, 1);
    EXPECT_TRUE(created->outputFallback);
    EXPECT_TRUE(created->engine.initialised());

    // A device that is not listed: the new playlist stays on the default device.
    f.player->outputDevices.pop_back();
    created = ui::NewPlaylist(*f.player, f.ui);
    EXPECT_EQ(created->name, "Playlist 4");
    EXPECT_EQ(created->output.kind, 0);
    EXPECT_FALSE(created->outputFallback);
}

TEST(OutputDevices, FamiliesInTableOrder) {
    struct Case {
        const char* name;
        const char* family;
    } cases[] = {{"Speakers (VB-Audio Point)", "VB-Audio Matrix"},
                 {"vbmatrix in 3", "VB-Audio Matrix"},
                 {"STEAM STREAMING SPEAKERS", "Steam Streaming"},
                 {"Line 1 (Virtual Audio Cable)", "Virtual Audio Cable"},
                 {"SoundGrid 1-2", "Waves SoundGrid"},
                 {"Realphones out", "Realphones"},
                 {"Reproduktory (Realtek)", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(ui::OutputDeviceFamily(c.name), c.family) << c.name;

    std::vector<OutputDeviceInfo> devices(5);
    devices[0].name = "Realphones";
    devices[1].name = "Built-in";
    devices[2].name = "VBMatrix 1";
    devices[3].name = "vb-audio 2";
    devices[4].name = "HDMI";
    std::vector<int> ungrouped{9};
    std::map<std::string, std::vector<int>> families{{"x", {1}}};
    std::vector<std::string> order{"y"};
    ui::GroupOutputDevices(devices, ungrouped, families, order);
    EXPECT_EQ(ungrouped, (std::vector<int>{1, 4}));
    EXPECT_EQ(order, (std::vector<std::string>{"VB-Audio Matrix", "Realphones"}));
    EXPECT_EQ(families["VB-Audio Matrix"], (std::vector<int>{2, 3}));
    EXPECT_EQ(families.size(), 2u);
}

// Texts of the driver rows and channel choices.
TEST(OutputDevices, DriverRowsAndChannels) {
    EXPECT_EQ(ui::DriverMenuRow("Pult", 2, "Pult", 2, false), "JACK: Pult  (Out 3+)...");
    EXPECT_EQ(ui::DriverMenuRow("Pult", 2, "Pult", 2, true), "JACK: Pult  (Out 3 mono)...");
    EXPECT_EQ(ui::DriverMenuRow("Pult", 2, "Jiny", 2, true), "JACK: Pult...");
    EXPECT_EQ(ui::DriverMenuRow("Pult", 1, "Pult", 0, false), "JACK: Pult...");
    EXPECT_EQ(ui::DriverChannelLabels(1, false), std::vector<std::string>{});
    EXPECT_EQ(ui::DriverChannelLabels(1, true), std::vector<std::string>{"Out 1"});
    const auto pairs = ui::DriverChannelLabels(8, false);
    ASSERT_EQ(pairs.size(), 7u);
    EXPECT_EQ(pairs.front(), "Out 1 / Out 2");
    EXPECT_EQ(pairs.back(), "Out 7 / Out 8");
    EXPECT_EQ(ui::DriverChannelLabels(8, true).size(), 8u);
    EXPECT_EQ(ui::DriverChannelLabels(0, true).size(), 0u);
    EXPECT_EQ(ui::DriverRouteLabel("Pult", 0, true), "JACK: Pult (Out 1 mono)");
    // A long driver name is cut to 79 bytes without splitting a character.
    std::string name(42, 'x');
    for (int i = 0; i < 20; ++i)
        name += "ž";
    const std::string cut = ui::DriverRouteLabel(name, 3, false);
    EXPECT_EQ(cut.size(), 79u - 1); // the next character would not fit whole
    EXPECT_EQ(SanitizeUtf8(cut), cut);
}

// The default device chosen in the output menu waits for its confirmation,
// then routes the playlist.
TEST_F(TabBar, OutputSwitchFromTheMenuIsConfirmedFirst) {
    OutputSelection driver;
    driver.kind = 2;
    driver.asioDriver = "Pult";
    pl(0).output = driver;
    openMenu(0);
    ASSERT_TRUE(clickMenuItem("Výstupní zařízení"));
    ASSERT_TRUE(clickMenuItem("Výchozí zařízení", "##Menu_00"));
    EXPECT_EQ(ui.outputSwitchPlaylist, 0);
    EXPECT_FALSE(ui.outputSwitchAsio);
    EXPECT_EQ(ui.outputSwitchDevice, -1);
    EXPECT_EQ(ui.outputSwitchLabel, "Výchozí zařízení");
    EXPECT_EQ(pl(0).output.kind, 2); // nothing changes before the answer
    frames(2);
    key(k::LeftArrow);
    key(k::Enter);
    EXPECT_EQ(ui.outputSwitchPlaylist, -1);
    EXPECT_EQ(pl(0).output.kind, 0);
}

} // namespace
