// The entry point of a target whose body others share (fuzz_bodies.h): FUZZ_BODY names the body and FUZZ_CHOICE what
// this target passes it.
#include "fuzz_bodies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FUZZ_BODY(FUZZ_CHOICE, data, size);
}
