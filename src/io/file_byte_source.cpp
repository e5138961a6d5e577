#include "io/file_byte_source.h"

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace io {

FileByteSource::FileByteSource(FILE* file, uint64_t size, std::string path)
    : file_(file), size_(size), path_(std::move(path)) {}

FileByteSource::~FileByteSource() {
    if (file_) std::fclose(file_);
}

std::unique_ptr<FileByteSource> FileByteSource::Open(const std::string& path, std::string* error) {
    auto fail = [&](int code) -> std::unique_ptr<FileByteSource> {
        if (error) *error = std::string("nejde otevrit soubor: ") + std::strerror(code);
        return nullptr;
    };
    if (path.empty()) return fail(ENOENT);
    FILE* file = platform::OpenRegularFileForReading(path);
    if (!file) return fail(errno);
    if (fseeko(file, 0, SEEK_END) != 0) {
        int code = errno;
        std::fclose(file);
        return fail(code);
    }
    off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        int code = errno ? errno : EIO;
        std::fclose(file);
        return fail(code);
    }
    return std::unique_ptr<FileByteSource>(new FileByteSource(file, static_cast<uint64_t>(end), path));
}

void FileByteSource::recordError(const std::string& text) {
    if (errorText_.empty()) errorText_ = text;
    error_.store(true);
}

uint64_t FileByteSource::read(uint64_t position, void* destination, uint64_t length) {
    if (!destination || length == 0 || stopped_.load()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return 0;
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        recordError("fseek selhal");
        return 0;
    }
    if (length > kMaxReadBytes) length = kMaxReadBytes;
    auto* out = static_cast<uint8_t*>(destination);
    const int fd = fileno(file_);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t at = position + done, left = length - done;
        if (at >= aheadStart_ && at < aheadStart_ + aheadLength_) {
            const uint64_t n = std::min(left, aheadStart_ + aheadLength_ - at);
            std::memcpy(out + done, ahead_.get() + (at - aheadStart_), static_cast<size_t>(n));
            done += n;
            continue;
        }
        if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const bool straight = left >= kReadAheadBytes;
        if (!straight && !ahead_) ahead_ = std::make_unique<uint8_t[]>(kReadAheadBytes);
        const ssize_t got = straight ? pread(fd, out + done, static_cast<size_t>(left), static_cast<off_t>(at))
                                     : pread(fd, ahead_.get(), kReadAheadBytes, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            recordError(std::string("chyba cteni: ") + std::strerror(errno));
            aheadLength_ = 0;
            break;
        }
        if (got == 0) break; // the end of the file
        if (straight) {
            done += static_cast<uint64_t>(got);
        } else {
            aheadStart_ = at;
            aheadLength_ = static_cast<uint64_t>(got);
        }
    }
    return done;
}

bool FileByteSource::failed() {
    return error_.load() || stopped_.load();
}

std::string FileByteSource::lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!errorText_.empty()) return errorText_;
    if (stopped_.load()) return "zastaveno";
    return {};
}

void FileByteSource::stop() {
    stopped_.exchange(true);
}

} // namespace io
