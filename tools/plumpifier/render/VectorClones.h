#pragma once

// Hot loops built three times where the system can choose at load time (Linux on x86-64):
// for AVX-512, AVX2 and the baseline, the fastest one picked for the running CPU. The floating-point
// code is the same either way (nothing is contracted or reordered), so are the results.
#if defined(__linux__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
 #define VECTOR_CLONES
#endif
