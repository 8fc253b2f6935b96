#pragma once

// Hot loops built twice where the system can choose at load time (Linux on x86-64): for
// AVX2 and for the baseline, the faster one picked for the running CPU. The floating-point
// code is the same either way (nothing is contracted or reordered), so are the results.
#if defined(__linux__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VECTOR_CLONES
#endif
