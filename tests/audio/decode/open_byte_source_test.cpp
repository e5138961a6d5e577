#include "audio/decode/open_byte_source.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using testsupport::TempDir;

TEST(ByteSourceFactory, PathsOpenFilesAndAddressesGoToTheNetworkOpeners) {
    TempDir dir("factory");
    testsupport::WriteFile(dir / "f.bin", "abcdef");
    std::string error;
    auto stream = io::OpenByteStream((dir / "f.bin").string(), &error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->position, 0);
    EXPECT_EQ(stream->size(), 6);
    char buffer[4] = {};
    EXPECT_EQ(stream->read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(stream->source->describe(), (dir / "f.bin").string());

    EXPECT_EQ(io::OpenByteStream((dir / "missing.bin").string(), &error), nullptr);
    EXPECT_NE(error.find("nejde otevrit soubor"), std::string::npos) << error;

    // Nothing listens on port 1: the address must reach the network opener
    // (and fail there), never be taken for a local file name.
    error.clear();
    EXPECT_EQ(io::OpenByteSourceUtf8("http://127.0.0.1:1/x.mp3", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("nejde otevrit soubor"), std::string::npos) << error;
}

} // namespace
