#pragma once

#include "audio/core/result.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
//           asked, AtEnd when none came for a non-zero request, IoError when the medium failed (a network source
//           that gave up); the reason may be left with NoteReadFailure.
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

// The reason of the last read that failed with IoError on this thread (a byte source's error text), left by the
// VFS or reader that failed, so that whoever drives the decoder on that thread (a tool, a stream's job thread) can
// say why decoding stopped. Thread-local; never fails. An empty text is noted as "cteni zdroje selhalo".
void NoteReadFailure(const std::string& text);
// The text noted last on this thread; empty when none (or after ClearReadFailure).
std::string LastReadFailure();
void ClearReadFailure();

} // namespace audio::core
