/*
 * Checks how runs of failed passes lead the main loop's counters to rebuilds and then to finish
 * mode. Feed plays the loop: it reports passes with countPass, answers a Rebuild with rebuildDone,
 * and stops early once finish() holds.
 */
#include "app/main_loop.h"

#include <gtest/gtest.h>

namespace {

// Feeds a run of passes; returns how many rebuilds were asked for (each
// answered with rebuildOk).
int Feed(MainLoopCounters& c, bool good, int passes, bool rebuildOk = true) {
    int rebuilds = 0;
    for (int i = 0; i < passes && !c.finish(); ++i) {
        if (c.countPass(good) == MainLoopCounters::Action::Rebuild) {
            ++rebuilds;
            c.rebuildDone(rebuildOk);
        }
    }
    return rebuilds;
}

TEST(MainLoopCounters, SevenFailuresAreToleratedTheEighthRebuilds) {
    MainLoopCounters c;
    EXPECT_EQ(Feed(c, false, 7), 0);
    EXPECT_EQ(c.failedPasses(), 7);
    EXPECT_EQ(Feed(c, false, 1), 1);
    EXPECT_EQ(c.rebuilds(), 1);
    EXPECT_EQ(c.failedPasses(), 0);
    EXPECT_FALSE(c.finish());
}

TEST(MainLoopCounters, AGoodPassResetsTheFailureRun) {
    MainLoopCounters c;
    Feed(c, false, 7);
    Feed(c, true, 1);
    EXPECT_EQ(Feed(c, false, 7), 0);
}

TEST(MainLoopCounters, FiveRebuildsThenTheNextFailureRunEntersFinishMode) {
    MainLoopCounters c;
    // Five runs of eight failures use up the five rebuilds; the eight failures after them ask for
    // none and end in finish mode instead.
    EXPECT_EQ(Feed(c, false, 5 * 8), 5);
    EXPECT_FALSE(c.finish());
    EXPECT_EQ(Feed(c, false, 8), 0);
    EXPECT_TRUE(c.finish());
}

TEST(MainLoopCounters, SixHundredGoodPassesForgiveEarlierRebuilds) {
    MainLoopCounters c;
    Feed(c, false, 5 * 8);
    // 599 good passes are one short of the 600 that set the rebuild count back to zero.
    Feed(c, true, 599);
    EXPECT_EQ(c.rebuilds(), 5);
    Feed(c, true, 1);
    EXPECT_EQ(c.rebuilds(), 0);
    EXPECT_EQ(Feed(c, false, 5 * 8), 5);
    EXPECT_FALSE(c.finish());
}

TEST(MainLoopCounters, AFailedRebuildEntersFinishMode) {
    MainLoopCounters c;
    EXPECT_EQ(Feed(c, false, 8, false), 1);
    EXPECT_TRUE(c.finish());
}

} // namespace
