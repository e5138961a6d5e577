/*
 * Checks the file byte source against files whose contents are known, comparing both the count and
 * the bytes of reads near the end, across its buffer and over its size cap. Further tests stop a
 * source while another thread reads it, and tell real errors apart from a plain end of file, which
 * gives a short or empty read without marking the source as failed. Each test that needs files
 * makes them in its own temporary folder. The last one covers only the recognition of http
 * addresses and opens nothing.
 */
#include "io/file_byte_source.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::TempDir;

// Byte i is i * 31 + 7 cut to eight bits, so the text starts 7, 38, 69. As 31 is odd, 256
// neighbouring bytes all differ, and data from a wrong offset shows up unless it is off by a
// multiple of 256.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return s;
}

TEST(FileByteSource, ReadsAtEveryPositionNearTheEnd) {
    TempDir dir("bytes");
    const std::string content = Pattern(5000);
    testsupport::WriteFile(dir / "f.bin", content);
    std::string error;
    auto source = io::FileByteSource::Open((dir / "f.bin").string(), &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->size(), 5000u);
    EXPECT_TRUE(source->isSeekable());
    EXPECT_EQ(source->describe(), (dir / "f.bin").string());
    // Jumping around and reading backwards, across and at the end.
    for (uint64_t pos = 5000 + 3; pos + 40 >= 5000; --pos) {
        char buffer[16] = {};
        // Positions run from 5003 down to 4960. At 4990 only 10 of the 16 bytes are left, and from
        // 5000 on there are none.
        const uint64_t want = pos >= 5000 ? 0 : std::min<uint64_t>(16, 5000 - pos);
        ASSERT_EQ(source->read(pos, buffer, sizeof(buffer)), want) << pos;
        // The position is clamped because substr throws when it starts beyond the end of the
        // string, as 5003 would.
        EXPECT_EQ(std::string(buffer, want), content.substr(std::min<uint64_t>(pos, 5000), want)) << pos;
        // A sequential read continues where the previous one ended.
        if (want == 16) {
            char next[4];
            uint64_t got = source->read(pos + 16, next, 4);
            EXPECT_EQ(std::string(next, got), content.substr(pos + 16, got));
        }
    }
    EXPECT_FALSE(source->failed());
    EXPECT_EQ(source->lastError(), "");
    char one;
    // A null destination or a zero length gives no bytes, and the read after them shows that the
    // source still works.
    EXPECT_EQ(source->read(0, nullptr, 1), 0u);
    EXPECT_EQ(source->read(0, &one, 0), 0u);
    EXPECT_EQ(source->read(0, &one, 1), 1u);
    EXPECT_EQ(one, content[0]);
}

// Reads of every size in the order a container reader makes them: a header read again with what follows it, reads
// that run past the stream's buffer, jumps back before it, large reads that start inside it, the end of the file.
TEST(FileByteSource, ReadsAcrossTheBlockReadAheadGiveTheFilesBytes) {
    TempDir dir("bytes");
    // The extra 1000 bytes make the file end inside a block, so the last buffer fill is a partial
    // one.
    const uint64_t block = io::FileByteSource::kBufferBytes, size = 3 * block + 1000;
    const std::string content = Pattern(size);
    testsupport::WriteFile(dir / "f.bin", content);
    auto source = io::FileByteSource::Open((dir / "f.bin").string(), nullptr);
    ASSERT_TRUE(source);
    const struct {
        uint64_t position, length;
    } reads[] = {
        {100, 6},
        {100, 14},
        {100, 2048},
        {2148, 6},
        {block - 3, 10},
        {block - 3, 2 * block},
        {50, 20},
        {block, 1},
        {2 * block + 7, 300},
        {10, block},
        {size - 5, 100},
        {size, 10},
        {size - 2000, 1500},
        {0, size + 10},
        {size - 1, 1},
        {block + 1, block - 2},
        {block - 1, 2},
    };
    // The order of the table matters: one source serves all the reads, so each starts from the
    // buffer the previous one left behind.
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.position) + " +" + std::to_string(r.length));
        std::string buffer(r.length, '\0');
        // The expected count is what the file still holds: 5 for the 100 bytes asked at size - 5,
        // and 0 at size itself.
        const uint64_t want = r.position >= size ? 0 : std::min(r.length, size - r.position);
        ASSERT_EQ(source->read(r.position, buffer.data(), r.length), want);
        EXPECT_TRUE(buffer.compare(0, want, content, r.position, want) == 0);
    }
    EXPECT_FALSE(source->failed());
}

TEST(FileByteSource, LargeRequestsAreCapped) {
    TempDir dir("bytes");
    const auto path = dir / "sparse.bin";
    testsupport::WriteFile(path, "x");
    // Growing the file by resizing gives it its length without writing 100 MiB. It stays 10 bytes
    // longer than the request, so a short result can come only from the cap and not from the end
    // of the file.
    std::filesystem::resize_file(path, 100ull * 1024 * 1024 + 10);
    auto source = io::FileByteSource::Open(path.string(), nullptr);
    ASSERT_TRUE(source);
    std::vector<char> buffer(100ull * 1024 * 1024);
    EXPECT_EQ(source->read(0, buffer.data(), buffer.size()), io::FileByteSource::kMaxReadBytes);
    EXPECT_EQ(buffer[0], 'x');
}

// One thread reads in a loop while the other stops the source. Both loops have a deadline, so a
// stop that goes unnoticed fails the test instead of hanging it.
TEST(FileByteSource, StopFromAnotherThread) {
    TempDir dir("bytes");
    testsupport::WriteFile(dir / "f.bin", Pattern(1 << 20));
    auto source = io::FileByteSource::Open((dir / "f.bin").string(), nullptr);
    ASSERT_TRUE(source);
    std::atomic<bool> sawStop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::vector<char> buffer(4096);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint64_t pos = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            uint64_t got = source->read(pos, buffer.data(), buffer.size());
            ++reads;
            // An empty read alone could also mean the end of the file, so failed() is needed to
            // recognise the stop.
            if (got == 0 && source->failed()) {
                sawStop = true;
                return;
            }
            // The position wraps to 0 at the end of the file. Its 1 MiB is a multiple of 4096, so
            // full reads land exactly on the end and the loop can go on until the stop.
            pos = (pos + got) % (1 << 20);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting for ten reads makes sure the stop arrives while the reader is already at work.
    while (reads.load() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    source->stop();
    // A second stop must do no harm.
    source->stop();
    reader.join();
    EXPECT_TRUE(sawStop);
    char c;
    // A stop is lasting: later reads give nothing, and the source reports failure with a text of
    // its own.
    EXPECT_EQ(source->read(0, &c, 1), 0u);
    EXPECT_TRUE(source->failed());
    EXPECT_EQ(source->lastError(), "zastaveno");
}

TEST(FileByteSource, ErrorsAndVanishedFiles) {
    TempDir dir("bytes");
    std::string error;
    EXPECT_EQ(io::FileByteSource::Open((dir / "missing.bin").string(), &error), nullptr);
    EXPECT_EQ(error, "nejde otevrit soubor: No such file or directory");
    EXPECT_EQ(io::FileByteSource::Open("", nullptr), nullptr);

    // A file deleted after the open keeps its data; one cut short ends early without an error.
    const auto path = dir / "f.bin";
    testsupport::WriteFile(path, Pattern(10000));
    auto source = io::FileByteSource::Open(path.string(), nullptr);
    ASSERT_TRUE(source);
    std::filesystem::resize_file(path, 100);
    char buffer[64];
    EXPECT_EQ(source->read(5000, buffer, sizeof(buffer)), 0u);
    // The file now ends at 100, so 10 bytes are left from position 90.
    EXPECT_EQ(source->read(90, buffer, sizeof(buffer)), 10u);
    EXPECT_FALSE(source->failed());
    std::filesystem::remove(path);
    EXPECT_EQ(source->read(0, buffer, sizeof(buffer)), 64u);

    // A FIFO is refused at once instead of holding the opener until a writer appears.
    {
        testsupport::ScopedFifo fifo(dir / "fifo.wav");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(io::FileByteSource::Open(fifo.str(), &error), nullptr);
        EXPECT_EQ(error, "nejde otevrit soubor: Invalid argument");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }

    // A directory cannot be read: an error, not a crash.
    auto folder = io::FileByteSource::Open(dir.str(), &error);
    // Opening a directory may succeed or be refused, and both are accepted; once it is open, the
    // read has to report the error.
    if (folder) {
        EXPECT_EQ(folder->read(0, buffer, sizeof(buffer)), 0u);
        EXPECT_TRUE(folder->failed());
        // Only the start of the message is compared, as the rest depends on the system; rfind with
        // position 0 matches nothing but a prefix.
        EXPECT_EQ(folder->lastError().rfind("chyba cteni: ", 0), 0u) << folder->lastError();
    }

    // A position beyond what the file system can seek to; the first error stays after a stop.
    testsupport::WriteFile(path, Pattern(100));
    auto far = io::FileByteSource::Open(path.string(), nullptr);
    ASSERT_TRUE(far);
    // The position is 2^64 - 6, too large for a signed 64-bit file offset, while adding the length
    // of 4 still does not wrap.
    EXPECT_EQ(far->read(~uint64_t{0} - 5, buffer, 4), 0u);
    EXPECT_TRUE(far->failed());
    EXPECT_EQ(far->lastError(), "fseek selhal");
    far->stop();
    EXPECT_EQ(far->lastError(), "fseek selhal");
    // The source stays usable after a failed read.
    auto again = io::FileByteSource::Open(path.string(), nullptr);
    // Unlike a stop, a position that cannot be reached spoils only its own read; the next one on
    // the same source succeeds.
    EXPECT_EQ(again->read(~uint64_t{0} - 5, buffer, 4), 0u);
    EXPECT_EQ(again->read(10, buffer, 4), 4u);
}

TEST(ByteSource, HttpAddressPrefix) {
    struct {
        const char* text;
        bool url;
    } cases[] = {{"HTTP://x", true},   {"hTTpS://x", true}, {"http:/x", false},
                 {"file:///x", false}, {"https:/", false},  {"http://", true},
                 {"https://", true},   {"http://a", true},  {"/tmp/http://", false}};
    for (const auto& c : cases)
        EXPECT_EQ(io::IsHttpUrl(c.text), c.url) << c.text;
}

} // namespace
