#pragma once

#include "io/byte_stream.h"

namespace audio {

// Whether an Ogg file ends inside a page (its last page's header or body runs past the end of the file): the file was
// cut there, a copy or a download that did not finish. A file that ends on a page boundary answers false, whether or
// not its last page ends the stream. Reads the last 64 KiB of a file whose size is known; leaves the stream's
// position where it was.
bool OggEndsInsideAPage(io::ByteStream& stream);

} // namespace audio
