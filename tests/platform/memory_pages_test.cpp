// Making a buffer's pages resident ahead must never change what the buffer holds: the range source makes block
// storage resident that may be a reused block, and unaligned buffers have partial pages at both ends.
#include "platform/memory_pages.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

long ThreadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// One byte per page, written without a sanitizer's checks: AddressSanitizer's own shadow pages would otherwise take
// faults of their own, which are not the buffer's.
__attribute__((no_sanitize("address"))) void TouchEveryPage(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; i += 4096)
        bytes[i] = 1;
}

TEST(PrefaultWritable, KeepsTheContentsOfUnalignedBuffersAndTakesTheFaultsAhead) {
    std::vector<uint8_t> bytes(3 * 65536 + 123);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t offset : {size_t{0}, size_t{1}, size_t{4095}, size_t{4097}}) {
        platform::PrefaultWritable(bytes.data() + offset, bytes.size() - offset - 5);
        for (size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7 + 3)) << "offset " << offset << " at " << i;
    }
    platform::PrefaultWritable(nullptr, 100);
    platform::PrefaultWritable(bytes.data(), 0);

    // Fresh storage made resident takes (almost) no faults when it is filled afterwards.
    const size_t size = 8u << 20;
    std::unique_ptr<uint8_t[]> fresh(new uint8_t[size]);
    platform::PrefaultWritable(fresh.get(), size);
    const long before = ThreadFaults();
    TouchEveryPage(fresh.get(), size);
    EXPECT_LT(ThreadFaults() - before, 16);
}

} // namespace
