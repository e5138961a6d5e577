#include "audio/decode/vorbis_channel_order.h"

#include <gtest/gtest.h>

namespace {

TEST(VorbisChannelOrder, FiveOneAndSevenOneBecomeWaveOrder) {
    // L C R Ls Rs LFE → L R C LFE Ls Rs
    std::vector<float> six = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
    audio::ReorderInterleaved(six.data(), 2, 6, audio::VorbisChannelOrderMap(6));
    EXPECT_EQ(six, std::vector<float>({1, 3, 2, 6, 4, 5, 11, 13, 12, 16, 14, 15}));
    // L C R Ls Rs Lr Rr LFE → L R C LFE Lr Rr Ls Rs
    std::vector<float> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    audio::ReorderInterleaved(eight.data(), 1, 8, audio::VorbisChannelOrderMap(8));
    EXPECT_EQ(eight, std::vector<float>({1, 3, 2, 8, 6, 7, 4, 5}));
    // Stereo needs nothing; a map of the wrong size changes nothing.
    EXPECT_TRUE(audio::VorbisChannelOrderMap(2).empty());
    std::vector<float> three = {1, 2, 3};
    audio::ReorderInterleaved(three.data(), 1, 3, audio::VorbisChannelOrderMap(6));
    EXPECT_EQ(three, std::vector<float>({1, 2, 3}));
}

} // namespace
