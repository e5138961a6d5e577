#pragma once

#include "io/byte_source.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace io {

// A local file read at absolute positions through its C stream, which seeks only when a read does not start where
// the previous one ended (sequential readers cause no seeks). One read moves at most 64 MiB. Threading and failures
// as ByteSource says; read() and lastError() share a mutex, stop() and failed() are lock-free. A failed read leaves
// the source usable: the position becomes unknown and the next read seeks again.
class FileByteSource final : public ByteSource {
public:
    static constexpr uint64_t kMaxReadBytes = 64ull * 1024 * 1024;
    // The C stream's buffer.
    static constexpr size_t kBufferBytes = 64 * 1024;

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
    static constexpr uint64_t kUnknownPosition = ~0ull;
    uint64_t position_ = 0; // of the C stream; unknown after a failed read
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> error_{false};
    std::string errorText_;
};

} // namespace io
