// ulvo-play --plugin: the plug-ins run in the playlist's engine, in the order given.
#include "audio/engine/engine_media.h"
#include "platform/build_paths.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

std::vector<float> ReadRaw(const std::string& file) {
    const std::string bytes = testsupport::ReadFile(file);
    std::vector<float> f(bytes.size() / sizeof(float));
    std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
    return f;
}

std::string TestPlugin(const std::string& kind) {
    return std::string(ULVO_TEST_VST_DIR) + "/test_" + kind + ".so";
}

} // namespace

TEST(UlvoPlayPlugins, PluginsProcessThePlaylistInTheOrderGiven) {
    testsupport::TempDir dir("ulvo-play-plugins");
    // A level whose results stay within full scale, which the output stage holds.
    const std::string file = enginetest::MakeDc(dir, "dc.wav", 0.3, -0.25);
    // "quad" adds 1 to the right channel; "mono" puts the average of both channels on both.
    struct Case {
        std::vector<std::string> plugins;
        float left, right;
    };
    const Case cases[] = {{{"quad", "mono"}, 0.25f, 0.25f}, {{"mono", "quad"}, -0.25f, 0.75f}};
    for (const Case& c : cases) {
        const std::string out = (dir / "out.raw").string();
        std::string cmd = std::string("SDL_AUDIODRIVER=disk ") + ULVO_PLAY_PATH + " --device '" + out + "'";
        for (const std::string& p : c.plugins)
            cmd += " --plugin '" + TestPlugin(p) + "'";
        cmd += " '" + file + "' > '" + (dir / "log.txt").string() + "' 2>&1";
        ASSERT_EQ(testsupport::RunCommand(cmd), 0) << testsupport::ReadFile(dir / "log.txt");
        const std::vector<float> raw = ReadRaw(out);
        size_t matching = 0;
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            if (std::fabs(raw[i] - c.left) < 1e-6f && std::fabs(raw[i + 1] - c.right) < 1e-6f) ++matching;
        EXPECT_GT(matching, 9600u) << c.plugins[0] << " then " << c.plugins[1]; // most of the 0.3 s
    }
    const std::string cmd = std::string("SDL_AUDIODRIVER=disk ") + ULVO_PLAY_PATH + " --device '" +
                            (dir / "x.raw").string() + "' --plugin /nonexistent/none.so '" + file + "' > '" +
                            (dir / "log.txt").string() + "' 2>&1";
    EXPECT_NE(testsupport::RunCommand(cmd), 0);
    EXPECT_NE(testsupport::ReadFile(dir / "log.txt").find("cannot load the plug-in /nonexistent/none.so"),
              std::string::npos);
}
