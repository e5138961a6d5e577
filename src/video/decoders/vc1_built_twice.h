#pragma once

// The VC-1 transforms, edge filters and interpolation filters are built twice on x86-64 (baseline, and AVX2 with
// three-operand instructions) and the copy the processor can run is chosen at load time. Sanitizer and clang builds
// keep the baseline only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) &&               \
    !defined(__SANITIZE_THREAD__)
#define VC1_BUILT_TWICE __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VC1_BUILT_TWICE
#endif
