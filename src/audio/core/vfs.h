#pragma once

#include "audio/core/result.h"

#include <cstddef>
#include <cstdint>

namespace audio::core {

// A virtual file system: the callbacks through which the decoder reads a file it was handed by name, so that
// network addresses and other non-file sources can be decoded like files. The table is constant; one open file is
// an opaque handle owned by whoever opened it. Paths are UTF-8.
using VfsFile = void*;

enum OpenMode : uint32_t {
    OpenModeRead = 1,
    OpenModeWrite = 2,
};

enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

struct FileInfo {
    uint64_t sizeInBytes = 0; // 0 when unknown
};

// The callbacks, all called on the thread that opened the decoder.
//  onOpen:  path, OpenMode bits, out handle. InvalidArgs for null pointers; InvalidOperation for write modes the
//           file system does not offer; DoesNotExist when the path cannot be opened.
//  onClose: releases the handle (null is ignored).
//  onRead:  up to byteCount bytes; bytesRead (may be null) gets the count. Success when bytes came or none were
//           asked, AtEnd when none came for a non-zero request.
//  onWrite: as onRead for writing; read-only systems answer InvalidOperation and store 0.
//  onSeek:  offset relative to the origin; a negative result position is InvalidArgs; positions past the end allowed.
//  onTell:  current byte position.
//  onInfo:  size (0 when unknown).
struct VfsCallbacks {
    Result (*onOpen)(const char* path, uint32_t openMode, VfsFile* file);
    Result (*onClose)(VfsFile file);
    Result (*onRead)(VfsFile file, void* destination, size_t byteCount, size_t* bytesRead);
    Result (*onWrite)(VfsFile file, const void* source, size_t byteCount, size_t* bytesWritten);
    Result (*onSeek)(VfsFile file, int64_t offset, SeekOrigin origin);
    Result (*onTell)(VfsFile file, int64_t* cursor);
    Result (*onInfo)(VfsFile file, FileInfo* info);
};

// The plain local file system (C stdio), used when a decoder is opened from a path without a VFS.
const VfsCallbacks* DefaultVfs();

} // namespace audio::core
