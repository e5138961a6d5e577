// The raw AC-3/E-AC-3/DTS reader over a file: run validation, measuring,
// frame-by-frame decoding and resynchronising seeks.
#include "fuzz_reader_file.h"
#include "media/containers/raw_ac3_dts_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput(data, size, ".ac3");
    static audio::RawAc3DtsReader reader;
    if (reader.open(path)) fuzzsupport::Exercise(&reader.base);
    reader.close();
    return 0;
}
