/*
 * Serves the audio library's file callbacks from a ByteStream. Opening creates the stream on the
 * heap and hands it out as the opaque file handle, which the other callbacks cast back, and
 * closing deletes it. Seeking stores a new position in the stream and telling reads that position
 * back.
 */
#include "audio/decode/byte_source_vfs.h"

#include "audio/decode/open_byte_source.h"
#include "io/byte_stream.h"

#include <limits>

namespace io {
namespace {

using audio::core::FileInfo;
using audio::core::Result;
using audio::core::SeekOrigin;
using audio::core::VfsFile;

Result OnOpen(const char* path, uint32_t openMode, VfsFile* file) {
    if (!path || !file) return Result::InvalidArgs;
    if (openMode & audio::core::OpenModeWrite) return Result::InvalidOperation;
    // The unique_ptr owns the stream until it is released into the handle, so each successful open
    // needs exactly one OnClose, while a failed open leaves nothing to close.
    std::unique_ptr<ByteStream> stream = OpenByteStream(path, nullptr);
    if (!stream) return Result::DoesNotExist;
    *file = stream.release();
    return Result::Success;
}

Result OnClose(VfsFile file) {
    delete static_cast<ByteStream*>(file);
    return Result::Success;
}

Result OnRead(VfsFile file, void* destination, size_t byteCount, size_t* bytesRead) {
    auto* stream = static_cast<ByteStream*>(file);
    if (!stream || !stream->source) return Result::InvalidArgs;
    size_t got = destination && byteCount ? stream->read(destination, byteCount) : 0;
    if (bytesRead) *bytesRead = got;
    // A short read is still a success; the end is reported only by a later read that gets nothing.
    if (got > 0 || byteCount == 0) return Result::Success;
    // A source that gave up (a network failure after its reconnects) is an error, never the end of the file.
    if (stream->source->failed()) {
        audio::core::NoteReadFailure(stream->source->lastError());
        return Result::IoError;
    }
    return Result::AtEnd;
}

Result OnWrite(VfsFile, const void*, size_t, size_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    return Result::InvalidOperation;
}

Result OnSeek(VfsFile file, int64_t offset, SeekOrigin origin) {
    auto* stream = static_cast<ByteStream*>(file);
    if (!stream || !stream->source) return Result::InvalidArgs;
    int64_t base;
    switch (origin) {
    case SeekOrigin::Start:
        base = 0;
        break;
    case SeekOrigin::Current:
        base = stream->position;
        break;
    case SeekOrigin::End: {
        const int64_t size = stream->size();
        // A negative size means the length is unknown, so there is no end to count from.
        if (size < 0) return Result::InvalidOperation;
        base = size;
        break;
    }
    default:
        return Result::InvalidArgs;
    }
    // The subtraction tests for overflow before the sum is formed. With base 100, an offset of
    // -101 gives -1 and is refused, but a position past the end is accepted.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
        return Result::InvalidArgs;
    stream->position = base + offset;
    return Result::Success;
}

Result OnTell(VfsFile file, int64_t* cursor) {
    auto* stream = static_cast<ByteStream*>(file);
    if (!stream || !cursor) return Result::InvalidArgs;
    *cursor = stream->position;
    return Result::Success;
}

Result OnInfo(VfsFile file, FileInfo* info) {
    auto* stream = static_cast<ByteStream*>(file);
    if (!stream || !info || !stream->source) return Result::InvalidArgs;
    const int64_t size = stream->size();
    // Zero stands for an unknown length here as well as for an empty source.
    info->sizeInBytes = size < 0 ? 0 : static_cast<uint64_t>(size);
    return Result::Success;
}

// The initialisers are positional, so their order must follow the members of VfsCallbacks.
constexpr audio::core::VfsCallbacks kCallbacks = {OnOpen, OnClose, OnRead, OnWrite, OnSeek, OnTell, OnInfo};

} // namespace

const audio::core::VfsCallbacks* GetByteSourceVfs() {
    return &kCallbacks;
}

} // namespace io
