/*
 * Wraps a byte stream so that a read either delivers the whole range asked for or fails.
 */
#include "video/container_file.h"

#include "audio/decode/open_byte_source.h"

namespace video {

bool ContainerFile::open(const std::string& path) {
    close();
    stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    size = stream->size();
    if (size <= 0) {
        close();
        return false;
    }
    return true;
}

bool ContainerFile::readAt(uint64_t position, void* destination, uint64_t length) {
    if (length == 0) return true;
    // Testing position first keeps the subtraction from wrapping: with size 100 and position 90,
    // 10 bytes remain and a length of 20 fails.
    if (!stream || position > static_cast<uint64_t>(size) || static_cast<uint64_t>(size) - position < length)
        return false;
    if (!stream->seek(static_cast<int64_t>(position))) return false;
    return stream->read(destination, static_cast<size_t>(length)) == length;
}

void ContainerFile::close() {
    stream.reset();
    size = 0;
}

} // namespace video
