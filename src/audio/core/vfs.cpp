/*
 * Fills the callback table with functions over C stdio and keeps one failure text per thread. The
 * handle that open stores is the FILE* itself, so the other callbacks cast it back and it stays
 * valid until close. The table is a constant without state. The failure text is separate from it:
 * whoever fails notes it, and the driver on the same thread reads or clears it.
 */
#include "audio/core/vfs.h"

#include <cstdio>
#include <sys/stat.h>

namespace audio::core {

namespace {

Result StdioOpen(const char* path, uint32_t mode, VfsFile* file) {
    if (path == nullptr || file == nullptr) return Result::InvalidArgs;
    *file = nullptr;
    // Write alone creates or empties the file, read with write needs an existing file and keeps
    // its content, and a mode without the write bit opens for reading.
    const char* m = (mode & OpenModeWrite) != 0 ? ((mode & OpenModeRead) != 0 ? "r+b" : "wb") : "rb";
    FILE* f = std::fopen(path, m);
    if (f == nullptr) return Result::DoesNotExist;
    *file = f;
    return Result::Success;
}

Result StdioClose(VfsFile file) {
    if (file != nullptr) std::fclose(static_cast<FILE*>(file));
    return Result::Success;
}

Result StdioRead(VfsFile file, void* dst, size_t count, size_t* got) {
    if (got != nullptr) *got = 0;
    if (file == nullptr) return Result::InvalidArgs;
    if (dst == nullptr || count == 0) return Result::Success;
    // A short read still counts as success. End and error are told apart when no byte came, so
    // bytes that did arrive are not lost to the caller.
    const size_t n = std::fread(dst, 1, count, static_cast<FILE*>(file));
    if (got != nullptr) *got = n;
    if (n == 0) return std::ferror(static_cast<FILE*>(file)) ? Result::IoError : Result::AtEnd;
    return Result::Success;
}

Result StdioWrite(VfsFile file, const void* src, size_t count, size_t* written) {
    if (written != nullptr) *written = 0;
    if (file == nullptr) return Result::InvalidArgs;
    const size_t n = std::fwrite(src, 1, count, static_cast<FILE*>(file));
    if (written != nullptr) *written = n;
    return n == count ? Result::Success : Result::IoError;
}

Result StdioSeek(VfsFile file, int64_t offset, SeekOrigin origin) {
    if (file == nullptr) return Result::InvalidArgs;
    const int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    // fseeko and ftello work in off_t, whereas fseek and ftell are bound to long.
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence) == 0 ? Result::Success
                                                                                     : Result::InvalidArgs;
}

Result StdioTell(VfsFile file, int64_t* cursor) {
    if (file == nullptr || cursor == nullptr) return Result::InvalidArgs;
    const off_t p = ftello(static_cast<FILE*>(file));
    if (p < 0) return Result::IoError;
    *cursor = p;
    return Result::Success;
}

Result StdioInfo(VfsFile file, FileInfo* info) {
    if (file == nullptr || info == nullptr) return Result::InvalidArgs;
    struct stat st {};
    // Asking the descriptor for the size leaves the stream's read position where it was.
    if (fstat(fileno(static_cast<FILE*>(file)), &st) != 0) return Result::IoError;
    info->sizeInBytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return Result::Success;
}

const VfsCallbacks kStdioVfs = {StdioOpen, StdioClose, StdioRead, StdioWrite, StdioSeek, StdioTell, StdioInfo};

} // namespace

const VfsCallbacks* DefaultVfs() {
    return &kStdioVfs;
}

namespace {
thread_local std::string tLastReadFailure;
} // namespace

void NoteReadFailure(const std::string& text) {
    tLastReadFailure = text.empty() ? std::string("cteni zdroje selhalo") : text;
}

std::string LastReadFailure() {
    return tLastReadFailure;
}

void ClearReadFailure() {
    tLastReadFailure.clear();
}

} // namespace audio::core
