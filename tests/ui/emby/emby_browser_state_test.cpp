/*
 * Runs the browser state against the loopback server and checks both the state it ends in and the
 * requests the server saw. A browser test starts a load through a ui call and then waits in Settle
 * or SettleList, which take finished jobs over; until that takeover the state does not change, so
 * the checks come after it. Replies delayed by 300 ms hold a request open while the test replaces
 * it, signs out or shows another item. The last part calls the sign-in function directly and
 * checks what it leaves in the attempt, on disk and in the log.
 */
#include "emby_fixture.h"
#include "support/text.h"
#include "ui/emby/emby_labels.h"

#include <gtest/gtest.h>

namespace {

using embytest::SignedInBrowser;
using testsupport::EmbyTestServer;
using testsupport::HttpScript;

// Written without the "/emby" prefix, which targets() adds itself. targets() compares the whole
// path, so requests for "/Resume" or "/film1" below this one are not counted with it.
const std::string kUserItems = std::string("/Users/") + EmbyTestServer::kUserId + "/Items";

// Builds a JSON reply whose headers are held back for delayMs. Zero is used where only the body
// matters, 300 where the request must still be running during the test's next calls.
HttpScript Delayed(int status, const std::string& body, int delayMs) {
    HttpScript s;
    s.status = status;
    s.body = body;
    s.headers.emplace_back("Content-Type", "application/json");
    s.headerDelayMs = delayMs;
    return s;
}

// A login has been applied before the test body starts, but its libraries arrive only through the
// takeover. Tests that use s().libraries therefore wait for librariesLoaded first.
class EmbyBrowserState : public SignedInBrowser {};

TEST_F(EmbyBrowserState, SignInLoadsTheServerDescriptionAndTheShownLibraries) {
    // Waits for both values, so the checks below do not depend on which of them is filled first.
    ASSERT_TRUE(Settle([&] { return s().librariesLoaded && !s().serverText.empty(); }));
    EXPECT_EQ(s().serverText, "Emby 4.8.0.80 (Sklep)");
    EXPECT_EQ(ui::EmbyServerInfoText(), "Emby 4.8.0.80 (Sklep)");
    EXPECT_TRUE(ui::IsEmbySignedIn());
    std::vector<std::string> names;
    for (const auto& v : s().libraries)
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Filmy", "Seriály"}));
    // The log names the normalised address and the length of the user name, never the name.
    const std::string text = log();
    EXPECT_TRUE(Contains(text, "emby: prihlaseni k " + server.baseUrl() + " (uzivatel 7 znaku)")) << text;
    EXPECT_FALSE(Contains(text, EmbyTestServer::kUserName));

    // Incomplete sign-in data signs out, also while signed in.
    ui::EmbyApplyLogin(server.baseUrl() + "/emby/", "x", EmbyTestServer::kUserId, "");
    // Only the last argument, the token, was empty; the address and the user id were valid. That
    // alone signs out and empties what the earlier login had loaded.
    EXPECT_FALSE(ui::IsEmbySignedIn());
    EXPECT_TRUE(s().libraries.empty());
    EXPECT_TRUE(s().serverText.empty());
    ui::EmbyApplyLogin(server.baseUrl() + "/emby/", "x", EmbyTestServer::kUserId, EmbyTestServer::kToken);
    // The address was given with "/emby/" at its end and is kept without it, because request paths
    // add that prefix again.
    EXPECT_EQ(s().client.serverUrl, server.baseUrl());
}

TEST_F(EmbyBrowserState, NavigatesFromALibraryThroughASeriesToItsEpisodesAndBack) {
    ASSERT_TRUE(Settle([&] { return s().librariesLoaded; }));
    ui::OtevriKnihovnu(s(), s().libraries.at(0));
    ASSERT_TRUE(SettleList());
    ASSERT_EQ(s().items.size(), 2u);
    // The total is the count the server reports, not the number of items held: 42 against the 2 of
    // this first page.
    EXPECT_EQ(s().totalRecordCount, 42);
    const auto lib = targets(kUserItems);
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_TRUE(Contains(lib[0], "ParentId=lib-films")) << lib[0];
    EXPECT_TRUE(Contains(lib[0], "IncludeItemTypes=Movie")) << lib[0];
    EXPECT_TRUE(Contains(lib[0], "StartIndex=0")) << lib[0];

    // A series opens its seasons, a season its episodes with the series id of the level above.
    s().selectedItem = 1;
    ui::OtevriPolozku(s(), s().items[1]);
    ASSERT_TRUE(SettleList());
    EXPECT_EQ(s().levels.back().kind, ui::kUrovenSeasons);
    // The selection was 1 before the series was opened. It is an index into the old list, so it
    // must not survive into the new one.
    EXPECT_EQ(s().selectedItem, -1);
    ASSERT_EQ(s().items.size(), 2u);
    EXPECT_EQ(targets("/Shows/show1/Seasons").size(), 1u);
    ui::OtevriPolozku(s(), s().items[0]);
    ASSERT_TRUE(SettleList());
    EXPECT_EQ(s().levels.back().kind, ui::kUrovenEpisodes);
    EXPECT_EQ(s().levels.back().seriesId, "show1");
    ASSERT_EQ(s().items.size(), 1u);
    EXPECT_EQ(ui::TitulekPolozky(s().items[0]), "Návštěvníci – S01E01 – Pilot");
    const auto episodes = targets("/Shows/show1/Episodes");
    // The path needs the series id and the query the season id, which is why the episode level
    // keeps both.
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_TRUE(Contains(episodes[0], "SeasonId=s1")) << episodes[0];
    std::vector<std::string> crumbs;
    for (const auto& l : s().levels)
        crumbs.push_back(l.title);
    EXPECT_EQ(crumbs, (std::vector<std::string>{"Filmy", "Návštěvníci", "Řada 1"}));

    // Back twice: the library list again from its first page, nothing selected; the root cannot be left.
    ui::ZpetOUroven(s());
    ASSERT_TRUE(SettleList());
    ui::ZpetOUroven(s());
    ASSERT_TRUE(SettleList());
    EXPECT_EQ(s().levels.size(), 1u);
    EXPECT_EQ(s().selectedItem, -1);
    EXPECT_EQ(s().items.size(), 2u);
    // One request came from opening the library and one from returning to it: going back loads the
    // level again instead of restoring its earlier items.
    EXPECT_EQ(targets(kUserItems).size(), 2u);
    ui::ZpetOUroven(s());
    // With a single level left, going back keeps that level and starts no load.
    EXPECT_EQ(s().levels.size(), 1u);
    EXPECT_FALSE(s().listLoading);

    // A folder opened from a filtered library shows its children filtered by the playable types.
    net::EmbyItem boxset;
    boxset.id = "box1";
    boxset.type = "BoxSet";
    ui::OtevriPolozku(s(), boxset);
    ASSERT_TRUE(SettleList());
    EXPECT_EQ(s().levels.back().includeItemTypes, "Movie,Series,Episode,Video,MusicVideo");
}

TEST_F(EmbyBrowserState, LoadMoreAppendsThePageKeepingTheSelectionAndSearchReplacesAllLevels) {
    ASSERT_TRUE(Settle([&] { return s().librariesLoaded; }));
    ui::OtevriKnihovnu(s(), s().libraries.at(0));
    ASSERT_TRUE(SettleList());
    s().selectedItem = 1;
    // Passing true asks for the next page. Its StartIndex is the number of items already held, 2,
    // and the two items of the reply go behind them, giving 4.
    ui::NactiSeznam(s(), true);
    ASSERT_TRUE(SettleList());
    EXPECT_EQ(s().items.size(), 4u);
    EXPECT_EQ(s().selectedItem, 1);
    EXPECT_TRUE(Contains(targets(kUserItems).back(), "StartIndex=2")) << targets(kUserItems).back();

    // A total below the items held is raised to their number.
    server.answer(kUserItems,
                  Delayed(200, R"({"Items":[{"Id":"x1","Name":"X","Type":"Movie"}],"TotalRecordCount":0})", 0));
    ui::NactiSeznam(s(), true);
    ASSERT_TRUE(SettleList());
    // Four items were held and one was appended, while the reply claims a total of 0; the total
    // becomes 5.
    EXPECT_EQ(s().totalRecordCount, 5);

    ui::OtevriHledani(s(), "pel ky");
    ASSERT_TRUE(SettleList());
    // The library level opened earlier is gone. The search has no parent, so its request carries
    // no ParentId, and the space is encoded in the request but kept in the title.
    ASSERT_EQ(s().levels.size(), 1u);
    EXPECT_EQ(s().levels[0].kind, ui::kUrovenSearch);
    EXPECT_EQ(s().levels[0].title, "Hledání: pel ky");
    const std::string search = targets(kUserItems).back();
    EXPECT_TRUE(Contains(search, "SearchTerm=pel%20ky")) << search;
    EXPECT_TRUE(Contains(search, "IncludeItemTypes=Movie,Series,Episode,Video,MusicVideo")) << search;
    EXPECT_FALSE(Contains(search, "ParentId")) << search;

    // No level: no request at all.
    s().levels.clear();
    const size_t before = server.requests().size();
    ui::NactiSeznam(s(), false);
    EXPECT_FALSE(s().listLoading);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(EmbyBrowserState, AJobReplacedByANewerOneIsNeverApplied) {
    ASSERT_TRUE(Settle([&] { return s().librariesLoaded; }));
    server.answer(kUserItems, Delayed(200, EmbyTestServer::ItemsReply(), 300));
    ui::OtevriKnihovnu(s(), s().libraries.at(0));
    // Must be taken before the next open replaces listResult. Being weak, it does not keep the
    // record alive, so its expiry shows that the first job has ended.
    const std::weak_ptr<ui::StrankaVysledek> slow = s().listResult;
    server.answer(
        kUserItems + "/Resume",
        Delayed(200, R"({"Items":[{"Id":"r1","Name":"Rozkoukaný","Type":"Movie"}],"TotalRecordCount":1})", 0));
    ui::OtevriRozkoukane(s());
    ASSERT_TRUE(SettleList());
    ASSERT_TRUE(JobEnded(slow));
    // SettleList can return while the slow job still runs. This further takeover, made after that
    // job ended, gives its late result the chance to be applied wrongly; without it the checks
    // below would prove little.
    ui::PrevzitJobyProhlizece(s());
    ASSERT_EQ(s().items.size(), 1u);
    EXPECT_EQ(s().items[0].id, "r1");
    EXPECT_EQ(s().totalRecordCount, 1);
}

TEST_F(EmbyBrowserState, RepliesArrivingAfterSignOutAreDroppedAndSigningInAgainLoadsAfresh) {
    ASSERT_TRUE(Settle([&] { return s().librariesLoaded; }));
    ui::OtevriKnihovnu(s(), s().libraries.at(0));
    ASSERT_TRUE(SettleList());
    const std::string views = std::string("/Users/") + EmbyTestServer::kUserId + "/Views";
    server.answer(views, Delayed(200, EmbyTestServer::ViewsReply(), 300));
    server.answer(kUserItems, Delayed(200, EmbyTestServer::ItemsReply(), 300));
    ui::NactiKnihovny(s());
    ui::NactiSeznam(s(), true);
    // Both records are picked up before signing out, since afterwards the state may no longer
    // refer to them.
    const std::weak_ptr<ui::KnihovnyVysledek> libraries = s().librariesResult;
    const std::weak_ptr<ui::StrankaVysledek> page = s().listResult;
    ui::EmbySignOut();
    ASSERT_TRUE(JobEnded(libraries));
    ASSERT_TRUE(JobEnded(page));
    // Both replies have ended by now, so this takeover would bring the libraries and items back if
    // sign-out had not cut them off from the state.
    ui::PrevzitJobyProhlizece(s());
    EXPECT_TRUE(s().libraries.empty());
    EXPECT_FALSE(s().librariesLoading);
    EXPECT_TRUE(s().items.empty());
    EXPECT_TRUE(s().levels.empty());
    EXPECT_EQ(s().client.accessToken, "");

    server.answer(views, Delayed(200, EmbyTestServer::ViewsReply(), 0));
    ui::EmbyApplyLogin(server.baseUrl(), "x", EmbyTestServer::kUserId, EmbyTestServer::kToken);
    // Signing in starts the load of the libraries at once, with no further call by the test.
    EXPECT_TRUE(s().librariesLoading);
    ASSERT_TRUE(Settle([&] { return s().librariesLoaded; }));
    EXPECT_EQ(s().libraries.size(), 2u);
}

TEST_F(EmbyBrowserState, LiveTvLoadsChannelsWithTheFirstProgrammeInBatchesOfForty) {
    // 41 channels: two programme requests, of 40 ids and of 1.
    std::string channels = R"({"Items":[)";
    for (int i = 0; i < 41; ++i)
        channels += std::string(i ? "," : "") + R"({"Id":"c)" + std::to_string(i) + R"(","Name":"K)" +
                    std::to_string(i) + R"("})";
    channels += R"(],"TotalRecordCount":41})";
    server.answer("/LiveTv/Channels", Delayed(200, channels, 0));
    server.answer("/LiveTv/Programs", Delayed(200, R"({"Items":[{"ChannelId":"c1","Name":"První"},
        {"ChannelId":"c1","Name":"Druhý"},{"Name":"bez kanálu"}]})",
                                              0));
    net::EmbyView tv;
    tv.id = "tv";
    tv.name = "Živě";
    tv.collectionType = "livetv";
    ui::OtevriKnihovnu(s(), tv);
    // Live TV has its own channel list and flags, so opening it leaves the item list idle.
    EXPECT_FALSE(s().listLoading);
    ASSERT_TRUE(Settle([&] { return s().channelsLoaded; }));
    EXPECT_EQ(s().channels.size(), 41u);
    EXPECT_EQ(targets("/LiveTv/Programs").size(), 2u);
    // Both batches get the same reply. The first programme named for c1 stays, the second is
    // ignored, and the one without a channel id is skipped, which leaves one entry.
    EXPECT_EQ(s().programmes.size(), 1u);
    EXPECT_EQ(s().programmes["c1"], "První");
    // Opening live TV again does not reload.
    ui::OtevriKnihovnu(s(), tv);
    EXPECT_FALSE(s().channelsLoading);
    EXPECT_EQ(targets("/LiveTv/Channels").size(), 1u);
}

// The versions of the item detail are asked for when the shown item changes; a change while the request for the
// item shown before still runs asks for nothing, and the late result for that item is dropped.
TEST_F(EmbyBrowserState, VersionsAreAskedForAtTheChangeOnlyWhileNoRequestRuns) {
    ui::NactiVerze(s(), "film1");
    ASSERT_TRUE(Settle([&] { return s().detailVersions.size() == 2; }));
    // A version is already selected once the versions arrive, without the test choosing one.
    EXPECT_EQ(s().selectedVersionId, "ms2");
    EXPECT_EQ(targets(kUserItems + "/film1").size(), 1u);

    server.answer(kUserItems + "/other", Delayed(200, EmbyTestServer::ItemReply(), 300));
    // The reply for "other" is held back for 300 ms, so its request is still running when "third"
    // is shown by the next call.
    ui::NactiVerze(s(), "other");
    ui::NactiVerze(s(), "third");
    // The shown item changes at once and the old versions are cleared, even though no request can
    // start for it yet.
    EXPECT_EQ(s().detailItemId, "third");
    EXPECT_TRUE(s().detailVersions.empty());
    EXPECT_TRUE(s().selectedVersionId.empty());
    // Waiting only for the job to stop would be too early: the result must also have been taken
    // over, so that dropping it is really tested.
    ASSERT_TRUE(Settle([&] { return !s().versionsJob.running() && !s().versionsResult; }));
    EXPECT_EQ(targets(kUserItems + "/other").size(), 1u);
    EXPECT_TRUE(targets(kUserItems + "/third").empty());
    EXPECT_EQ(s().detailItemId, "third");
    EXPECT_TRUE(s().detailVersions.empty());
    EXPECT_TRUE(s().selectedVersionId.empty());
    // The same item shown again is no change: still no request.
    ui::NactiVerze(s(), "third");
    EXPECT_FALSE(s().versionsJob.running());
}

TEST(EmbyLibraries, OnlyVideoLibrariesAndLiveTvAreShown) {
    // An empty collection type counts as shown.
    for (const char* shown : {"", "movies", "tvshows", "boxsets", "musicvideos", "playlists", "livetv"})
        EXPECT_TRUE(ui::JePodporovanaKnihovna(shown)) << shown;
    // The comparison is case-sensitive: "movies" above is shown, "Movies" is not.
    for (const char* hidden : {"music", "books", "Movies", "photos"})
        EXPECT_FALSE(ui::JePodporovanaKnihovna(hidden)) << hidden;
}

} // namespace

namespace {

class EmbySignInThread : public embytest::SignedInBrowser {};

TEST_F(EmbySignInThread, FillsTheAttemptAndNeverTouchesTheBrowser) {
    // The fixture signs in during setup. Signing out first makes the check at the end of each
    // round meaningful: a signed-in browser could then only come from the sign-in function.
    ui::EmbySignOut();
    // Status 2 goes with a filled token and user, 3 with a message and no token; each round starts
    // from 1.
    struct Row {
        const char* password;
        int32_t status;
    } rows[] = {{testsupport::EmbyTestServer::kPassword, 2}, {"spatne", 3}};
    for (const Row& r : rows) {
        ui::EmbyLoginAttempt attempt;
        attempt.status = 1;
        // Called directly and not on a thread of its own, so the attempt is complete when the call
        // returns.
        ui::EmbyLoginThread({server.baseUrl() + "/emby", testsupport::EmbyTestServer::kUserName, r.password}, attempt);
        EXPECT_EQ(attempt.status.load(), r.status) << r.password;
        if (r.status == 2) {
            EXPECT_EQ(attempt.accessToken, testsupport::EmbyTestServer::kToken);
            EXPECT_EQ(attempt.userId, testsupport::EmbyTestServer::kUserId);
            EXPECT_EQ(attempt.userName, "Divadlo Na Zábradlí");
            EXPECT_TRUE(attempt.message.empty());
            // Saved by the thread itself, before it reported: the window never writes the file.
            std::string token, userId;
            // The attempt was given the address with "/emby", yet the saved login is found under
            // the plain base address.
            EXPECT_TRUE(net::LoadSavedEmbyLogin(token, userId, server.baseUrl()));
            EXPECT_EQ(token, testsupport::EmbyTestServer::kToken);
            EXPECT_EQ(userId, testsupport::EmbyTestServer::kUserId);
        } else {
            EXPECT_TRUE(attempt.accessToken.empty());
            EXPECT_FALSE(attempt.message.empty());
        }
        EXPECT_FALSE(ui::IsEmbySignedIn());
    }
    // Checked after both rounds, so the log covers an accepted and a refused sign-in.
    EXPECT_FALSE(log().find(testsupport::EmbyTestServer::kPassword) != std::string::npos);
}

} // namespace
