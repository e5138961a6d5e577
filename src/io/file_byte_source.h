#pragma once

#include "io/byte_source.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace io {

// A local file read at absolute positions. Small reads are served from a block of the file read ahead (readers
// read a header, go back and read it again with what follows it), larger ones go straight to the caller. One read
// moves at most 64 MiB. Threading and failures as ByteSource says; read() and lastError() share a mutex, stop() and
// failed() are lock-free. A failed read leaves the source usable: the next read asks the file again.
class FileByteSource final : public ByteSource {
public:
    static constexpr uint64_t kMaxReadBytes = 64ull * 1024 * 1024;
    // The block read ahead for reads smaller than it.
    static constexpr uint64_t kReadAheadBytes = 64 * 1024;

    // Null with the error text "nejde otevrit soubor: <reason>" when the file
    // cannot be opened or its size cannot be taken.
    static std::unique_ptr<FileByteSource> Open(const std::string& path, std::string* error);
    ~FileByteSource() override;

    uint64_t read(uint64_t position, void* destination, uint64_t length) override;
    uint64_t size() override { return size_; }
    bool isSeekable() override { return true; }
    bool failed() override;
    std::string lastError() override;
    void stop() override;
    std::string describe() override { return path_; }

private:
    FileByteSource(FILE* file, uint64_t size, std::string path);
    void recordError(const std::string& text); // caller holds mutex_

    FILE* file_;
    uint64_t size_;
    std::string path_;
    std::unique_ptr<uint8_t[]> ahead_; // kReadAheadBytes, made at the first small read
    uint64_t aheadStart_ = 0, aheadLength_ = 0;
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> error_{false};
    std::string errorText_;
};

} // namespace io
