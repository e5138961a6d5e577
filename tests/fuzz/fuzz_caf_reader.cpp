// The CAF reader over a file: header walk, sample conversion, seeks.
#include "fuzz_reader_file.h"
#include "media/containers/caf_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput(data, size, ".caf");
    static audio::CafReader reader;
    if (reader.open(path)) fuzzsupport::Exercise(&reader.base);
    reader.close();
    return 0;
}
