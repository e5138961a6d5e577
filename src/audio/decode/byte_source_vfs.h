#pragma once

#include "audio/core/vfs.h"

namespace io {

// The sound library's virtual file system over byte sources: lets the decoder
// open any path or http(s)/HLS address that OpenByteSource opens. Each open
// file is a ByteStream (the source and a read position) owned by the decoder
// that opened it. Read-only: write modes are refused before any source is
// opened. The table is constant and process-wide.
const audio::core::VfsCallbacks* GetByteSourceVfs();

} // namespace io
