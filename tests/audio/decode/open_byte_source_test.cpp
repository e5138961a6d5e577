#include "audio/decode/open_byte_source.h"
#include "support/http_test_server.h"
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

// A file from a server without ranges is read front to back, and the download keeps only a window behind the reader:
// a read further back opens the address again and gets the right bytes; when the file is gone meanwhile, the read
// fails with the server's answer instead of giving other bytes. Forward and in-window reads never ask again.
TEST(ByteSourceFactory, AFileWithoutRangesIsReadBackByAskingAgain) {
    constexpr size_t kSize = 11u << 20; // beyond the download's window
    testsupport::HttpTestServer server;
    testsupport::HttpScript plain;
    plain.body = testsupport::HttpTestServer::Pattern(0, kSize);
    server.route("/plain.bin", plain);
    testsupport::HttpScript vanishing = plain;
    vanishing.failRequests = {2};
    vanishing.failStatus = 404;
    server.route("/vanishing.bin", vanishing);

    std::string buffer(4096, '\0');
    auto readAt = [&](io::ByteSource& source, uint64_t position) {
        const uint64_t got = source.read(position, buffer.data(), buffer.size());
        return buffer.substr(0, got);
    };
    {
        std::string error;
        auto source = io::OpenByteSourceUtf8(server.url("/plain.bin"), &error);
        ASSERT_TRUE(source) << error;
        EXPECT_FALSE(source->isSeekable());
        EXPECT_EQ(source->size(), kSize);
        EXPECT_EQ(readAt(*source, 1000), testsupport::HttpTestServer::Pattern(1000, 4096));
        EXPECT_EQ(readAt(*source, 0), testsupport::HttpTestServer::Pattern(0, 4096)); // still held
        EXPECT_EQ(readAt(*source, kSize - 4096), testsupport::HttpTestServer::Pattern(kSize - 4096, 4096));
        EXPECT_EQ(server.requestsFor("/plain.bin").size(), 1u);
        EXPECT_EQ(readAt(*source, 5000), testsupport::HttpTestServer::Pattern(5000, 4096));
        EXPECT_EQ(server.requestsFor("/plain.bin").size(), 2u);
        EXPECT_FALSE(source->failed());
        EXPECT_EQ(readAt(*source, 9000), testsupport::HttpTestServer::Pattern(9000, 4096));
        EXPECT_EQ(server.requestsFor("/plain.bin").size(), 2u);
    }
    {
        auto source = io::OpenByteSourceUtf8(server.url("/vanishing.bin"), nullptr);
        ASSERT_TRUE(source);
        EXPECT_EQ(readAt(*source, kSize - 4096), testsupport::HttpTestServer::Pattern(kSize - 4096, 4096));
        EXPECT_EQ(readAt(*source, 0), "");
        EXPECT_TRUE(source->failed());
        EXPECT_NE(source->lastError().find("404"), std::string::npos) << source->lastError();
    }
}

} // namespace
