#pragma once

/** Instruction sets the vectorised DSP variants may use, detected once at start-up. The build targets
    plain x86-64, so AVX and FMA code is compiled per function (target attributes) and chosen at run
    time by one dispatch function per operation. */
#if defined(__x86_64__) || defined(_M_X64)
#define TESSALY_X86_64 1

namespace CpuFeatures
{
inline const bool hasAvx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx"));
inline const bool hasFma = (__builtin_cpu_init(), __builtin_cpu_supports ("fma"));
inline const bool hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2"));
} // namespace CpuFeatures
#endif
