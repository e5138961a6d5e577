// Still pictures of a slideshow: the picture loader, and the slideshow state following a playlist's picture items
// with their transitions, timed by the playlist's picture clock.
#include "audio/decode/media_gen.h"
#include "audio/engine/playlist.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/video/still_pictures.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

class StillPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-stills");
        for (const char* name : {"a", "b", "d", "e"})
            ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i color=c=red:size=64x48 -frames:v 1 \"" +
                                          (*dir_ / (std::string(name) + ".png")).string() + "\""));
        std::ofstream((*dir_ / "broken.png").string()) << "not a picture";
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::string file(const char* name) { return (*dir_ / name).string(); }

    // The playlist shows row i, its picture clock at elapsed seconds.
    void show(int i, double elapsed) {
        playlist.current = i;
        playlist.showingPicture = true;
        playlist.pictureElapsed = elapsed;
    }
    // Updates until the loader's result for the current row was taken.
    bool settle() {
        return testsupport::WaitFor([&] {
            state.update(&playlist, loader);
            return state.request == 0;
        });
    }

    static testsupport::TempDir* dir_;
    Playlist playlist{"Pictures"};
    ui::PictureLoader loader;
    video::SlideshowState state;
};
testsupport::TempDir* StillPictures::dir_ = nullptr;

TEST_F(StillPictures, TransitionsRunOnThePlaylistsPictureClock) {
    for (const char* name : {"a.png", "b.png", "d.png", "broken.png", "e.png"})
        playlist.addFile(file(name));
    playlist.setImageTransition(0, 2, 1000); // wipe from the left, 1 s, into row 1
    playlist.setImageTransition(1, -1, 400); // random: only the dissolve is allowed
    playlist.setImageRandomMask(1, 1ull << 43);
    playlist.setImageTransition(2, 5, 1); // 1 ms: no transition
    playlist.setImageTransition(3, 44, 800);

    show(0, 0);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(state.hasCurrent);
    EXPECT_FALSE(state.hasPrevious);
    EXPECT_EQ(state.currentSerial, 1u);
    EXPECT_EQ(state.current.width, 64u);

    struct Step {
        int row;
        double elapsed;
        bool waitForPicture;
        bool hasPrevious;
        double progress;
        int transition;
        double length;
    };
    const Step steps[] = {
        // Row 1 arrives: the transition of row 0 starts once the picture is decoded, at the clock's reading then.
        {1, 0.2, true, true, 0.0, 2, 1.0},
        {1, 0.7, false, true, 0.5, 2, 1.0},
        // The clock standing still holds the transition.
        {1, 0.7, false, true, 0.5, 2, 1.0},
        {1, 1.2, false, false, 1.0, 2, 1.0},
        // Row 1's random choice from its set; length 0.4 s.
        {2, 0.0, true, true, 0.0, 43, 0.4},
        {2, 0.2, false, true, 0.5, 43, 0.4},
        // Row 2's 1 ms counts as none: the next picture replaces it at once.
        {4, 0.0, true, false, 1.0, 5, 0.001},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("row " + std::to_string(s.row) + " at " + std::to_string(s.elapsed));
        show(s.row, s.elapsed);
        if (s.waitForPicture) {
            state.update(&playlist, loader);
            // Until the new picture is there, the old one stays with the transition at its start.
            if (s.hasPrevious) {
                EXPECT_EQ(state.progress, 0.0);
            }
            ASSERT_TRUE(settle());
        } else {
            state.update(&playlist, loader);
        }
        EXPECT_TRUE(state.hasCurrent);
        EXPECT_EQ(state.hasPrevious, s.hasPrevious);
        EXPECT_NEAR(state.progress, s.progress, 1e-9);
        EXPECT_EQ(state.transition, s.transition);
        EXPECT_NEAR(state.transitionLength, s.length, 1e-9);
    }
}

TEST_F(StillPictures, APictureThatFailsShowsTheReasonAndNoTransition) {
    for (const char* name : {"a.png", "broken.png"})
        playlist.addFile(file(name));
    playlist.setImageTransition(0, 1, 500);
    show(0, 0);
    ASSERT_TRUE(settle());
    show(1, 0);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(state.hasCurrent);
    EXPECT_FALSE(state.hasPrevious);
    EXPECT_FALSE(state.error.empty());
    EXPECT_EQ(state.path, file("broken.png"));
    // Leaving picture mode forgets everything at once.
    state.update(nullptr, loader);
    EXPECT_TRUE(state.path.empty());
    EXPECT_FALSE(state.hasCurrent);
    EXPECT_TRUE(state.error.empty());
}

TEST_F(StillPictures, APendingPictureIsNeverLostWhateverElseIsLoaded) {
    // A window asked first; many others asked after it before it looked again.
    const uint64_t first = loader.request(file("a.png"));
    std::vector<uint64_t> others;
    for (int i = 0; i < 20; ++i)
        others.push_back(loader.request(file(i % 2 ? "b.png" : "broken.png")));
    ASSERT_TRUE(testsupport::WaitFor([&] { return loader.resultCount() == 21; }));
    video::VideoFrame frame;
    std::string error;
    EXPECT_TRUE(loader.take(first, frame, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(frame.width, 64u);
    EXPECT_FALSE(loader.take(first, frame, error)); // taken once
    // Forgotten requests leave nothing behind.
    for (uint64_t n : others)
        loader.forget(n);
    EXPECT_EQ(loader.resultCount(), 0u);
    // After the stop nothing more is served.
    loader.stop();
    const uint64_t late = loader.request(file("a.png"));
    EXPECT_FALSE(testsupport::WaitFor([&] { return loader.take(late, frame, error); }, 200));
}

} // namespace
