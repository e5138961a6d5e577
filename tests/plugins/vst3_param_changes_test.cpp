// Parameter edits on their way from an editor thread to the audio thread, and the per-block change lists.
#include "plugins/vst3_param_changes.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using Steinberg::int32;
using Steinberg::kResultOk;
using Steinberg::Vst::ParamValue;

namespace {

// Every change of the list as (id, offset, value) triples, in list order.
std::vector<std::tuple<unsigned, int32, double>> Contents(vst::Vst3ParamChanges& changes) {
    // The walk goes parameter by parameter and then point by point, so edits of one parameter sit
    // together here even when edits of another came between them.
    std::vector<std::tuple<unsigned, int32, double>> out;
    for (int32 i = 0; i < changes.getParameterCount(); ++i) {
        auto* q = changes.getParameterData(i);
        for (int32 p = 0; p < q->getPointCount(); ++p) {
            int32 offset = -1;
            ParamValue value = -1;
            EXPECT_EQ(q->getPoint(p, offset, value), kResultOk);
            out.emplace_back(q->getParameterId(), offset, value);
        }
    }
    return out;
}

} // namespace

TEST(Vst3ParamChanges, EditsArriveGroupedByParameterInTheirOrder) {
    vst::Vst3ParamTransfer transfer;
    vst::Vst3ParamChanges changes;
    // The edit of 3 falls between the two of 7, yet 7 was seen first, so both its points come
    // before 3.
    transfer.add(7, 0.25);
    transfer.add(3, 0.5);
    transfer.add(7, 0.75);
    transfer.transferTo(changes);
    EXPECT_EQ(Contents(changes),
              (std::vector<std::tuple<unsigned, int32, double>>{{7, 0, 0.25}, {7, 0, 0.75}, {3, 0, 0.5}}));
    // Taken once: the next block starts empty.
    changes.clear();
    transfer.transferTo(changes);
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_EQ(changes.getParameterData(0), nullptr);
}

TEST(Vst3ParamChanges, FullListsKeepTheNewestValueAndDropWhatDoesNotFit) {
    vst::Vst3ParamTransfer transfer;
    // Ids run from 0 to 299 and then repeat, so the count below can equal kCapacity only while
    // kCapacity is at most 300.
    for (int i = 0; i < vst::Vst3ParamTransfer::kCapacity + 10; ++i)
        transfer.add(static_cast<unsigned>(i % 300), i);
    vst::Vst3ParamChanges changes;
    transfer.transferTo(changes);
    EXPECT_EQ(changes.getParameterCount(), vst::Vst3ParamTransfer::kCapacity); // the last 10 edits were dropped
    // One parameter edited more often than a block holds points: its last point carries the newest value.
    changes.clear();
    // Values run from 0 to kMaxPoints + 4, five more than the queue holds, so the overflow has to
    // replace the last point and not be dropped.
    for (int i = 0; i < vst::Vst3ParamQueue::kMaxPoints + 5; ++i)
        transfer.add(1, i);
    transfer.transferTo(changes);
    auto* q = changes.getParameterData(0);
    ASSERT_EQ(q->getPointCount(), vst::Vst3ParamQueue::kMaxPoints);
    int32 offset;
    ParamValue value;
    q->getPoint(vst::Vst3ParamQueue::kMaxPoints - 1, offset, value);
    EXPECT_EQ(value, vst::Vst3ParamQueue::kMaxPoints + 4);
    EXPECT_NE(q->getPoint(vst::Vst3ParamQueue::kMaxPoints, offset, value), kResultOk);
}

TEST(Vst3ParamChanges, EditorAndAudioThreadsHandOverWithoutLosingOrder) {
    vst::Vst3ParamTransfer transfer;
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 20000; ++i) {
            transfer.add(5, i);
            if (i % 64 == 0) std::this_thread::yield();
        }
        done = true;
    });
    vst::Vst3ParamChanges changes;
    double last = -1;
    bool ordered = true;
    for (bool finished = false; !finished;) {
        // done is read before the transfer. Once it is true, the editor has made its last add, so
        // this pass takes what is left; reading it afterwards could end the loop with edits still
        // waiting.
        finished = done.load();
        changes.clear();
        transfer.transferTo(changes);
        // An empty block still reaches the loop condition, so the final pass ends the loop even
        // when nothing was left.
        if (changes.getParameterCount() == 0) continue;
        auto* q = changes.getParameterData(0);
        for (int32 p = 0; p < q->getPointCount(); ++p) {
            int32 offset;
            ParamValue value;
            q->getPoint(p, offset, value);
            // Gaps are allowed, since a full transfer drops edits; a repeated or older value
            // fails.
            ordered = ordered && value > last;
            last = value;
        }
    }
    editor.join();
    EXPECT_TRUE(ordered);
}
