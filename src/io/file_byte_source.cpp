/*
 * Serves reads at absolute positions from a local file through one C stream. Open takes the size
 * once and hands out the source at position 0. After that, read() tracks where the stream stands
 * and seeks only when the wanted position differs. The mutex guards the stream, its position and
 * the error text, while the two flags are atomic.
 */
#include "io/file_byte_source.h"

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace io {

FileByteSource::FileByteSource(FILE* file, uint64_t size, std::string path)
    : file_(file), size_(size), path_(std::move(path)) {
    // Readers read a header, go back and read it again with what follows it: a seek back inside the stream's
    // buffer costs no call to the system, so the buffer is made large enough for such a header and its data.
    std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
}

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
        // Saved first, because fclose may change errno.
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
    // The constructor is private, so std::make_unique could not call it.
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
    if (position != position_) {
        // A larger position would not survive the cast to off_t.
        if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
            fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) {
            recordError("fseek selhal");
            return 0;
        }
        position_ = position;
    }
    if (length > kMaxReadBytes) length = kMaxReadBytes;
    const size_t got = std::fread(destination, 1, static_cast<size_t>(length), file_);
    // After 100 bytes read at 0 this is 100, and a read at 100 needs no seek.
    position_ += got;
    // A short count alone is the end of the file; only ferror makes it an error. The flag is
    // cleared so that a later short read is not blamed on this one.
    if (got < length && std::ferror(file_)) {
        recordError(std::string("chyba cteni: ") + std::strerror(errno));
        std::clearerr(file_);
        position_ = kUnknownPosition;
    }
    return got;
}

bool FileByteSource::failed() {
    return error_.load() || stopped_.load();
}

std::string FileByteSource::lastError() {
    // The text is a string that read() may be writing, so this waits for a running read.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!errorText_.empty()) return errorText_;
    if (stopped_.load()) return "zastaveno";
    return {};
}

void FileByteSource::stop() {
    stopped_.exchange(true);
}

} // namespace io
