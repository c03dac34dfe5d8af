/*
 * Forwards the network's math entry points to one of two sets of vector kernels compiled from the
 * same header: a baseline set whose packed products use four-float vectors, and an AVX2+FMA set
 * with eight-float vectors that is built only for x86-64 under GCC or Clang. A function-local
 * static Kernels holds the chosen function pointers; its constructor picks the widest set the
 * processor supports, and selectKernels picks again. The pack functions reorder weights once,
 * outside the per-hop path, into the panel and block layouts that the packed kernels stream front
 * to back, rounding the output count up to whole panels with zero padding.
 */
#include "neural/TsnMath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The matrix products are written with GCC/Clang vector extensions so that they vectorise on the baseline
// instruction set, and are compiled a second time for AVX2+FMA (TsnMathKernels.h), chosen once at run time.

// Vector values cross calls only between functions of one instruction set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tsn
{
namespace
{
// Vec8 serves the unpacked products and the GRU gates in every set, Vec4 and Vec8 are the two
// choices of Wide, and Int8 carries the exponent bits built by fastExp8.
typedef float Vec8 __attribute__ ((vector_size (32)));
typedef float Vec4 __attribute__ ((vector_size (16)));
typedef int32_t Int8 __attribute__ ((vector_size (32)));

namespace baseline
{
using Wide = Vec4;
#include "neural/TsnMathKernels.h"
} // namespace baseline

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Defined only where the avx2 namespace is compiled, so select() names avx2 functions only when
// they exist.
#define TESSALY_TSN_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace avx2
{
using Wide = Vec8;
#include "neural/TsnMathKernels.h"
} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

using LinearBatchFn = void (*) (const float*, const float*, int, int, const float*, int, float*, int, int) noexcept;
using GruGatesFn = void (*) (const float*, const float*, float*, int) noexcept;
using LinearPairFn = void (*) (const float*, const float*, const float*, float*, const float*, const float*,
                               const float*, float*, int, int) noexcept;
using GruStepPairFn = void (*) (const float*, const float*, const float*, const float*, float*, const float*,
                                const float*, const float*, const float*, float*, int) noexcept;
using ConvolveRowsFn = void (*) (const float*, const float*, const float*, int, int, const float*, const int*, int,
                                 float*, int) noexcept;

// The default member initialisers already name the baseline set, so the pointers are valid even
// before select() runs.
struct Kernels
{
    LinearBatchFn linearBatch = baseline::linearBatchKernel;
    LinearBatchFn linearPacked = baseline::linearPackedKernel;
    LinearPairFn linearPackedPair = baseline::linearPackedPairKernel;
    ConvolveRowsFn convolveRows = baseline::convolveRowsKernel;
    GruGatesFn gruGates = baseline::gruGatesKernel;
    GruStepPairFn gruStepPair = baseline::gruStepPairKernel;
    const char* name = "baseline";

    // Every pointer is reset to baseline first, so a call with allowWide false after a wide choice
    // really returns to the baseline set.
    void select (bool allowWide) noexcept
    {
        linearBatch = baseline::linearBatchKernel;
        linearPacked = baseline::linearPackedKernel;
        linearPackedPair = baseline::linearPackedPairKernel;
        convolveRows = baseline::convolveRowsKernel;
        gruGates = baseline::gruGatesKernel;
        gruStepPair = baseline::gruStepPairKernel;
        name = "baseline";
#if defined(TESSALY_TSN_AVX2)
        // Initialises the processor-feature data before the queries below, so they give correct
        // answers even if this first runs during static initialisation.
        __builtin_cpu_init();
        // Both features are required because the avx2 namespace is compiled with target
        // "avx2,fma", and its code may use either.
        if (allowWide && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        {
            linearBatch = avx2::linearBatchKernel;
            linearPacked = avx2::linearPackedKernel;
            linearPackedPair = avx2::linearPackedPairKernel;
            convolveRows = avx2::convolveRowsKernel;
            gruGates = avx2::gruGatesKernel;
            gruStepPair = avx2::gruStepPairKernel;
            name = "avx2+fma";
        }
#endif
    }

    Kernels() noexcept
    {
        select (true);
    }
};

// The static is built on the first call, under the language's thread-safe initialisation of local
// statics, so the first product of any kind already goes through a chosen set.
Kernels& kernels() noexcept
{
    static Kernels k;
    return k;
}
} // namespace

void linear (const float* W, const float* b, int in, int out, const float* x, float* y) noexcept
{
    // A single vector is a batch of one with strides in and out; count 1 takes the eight-row path
    // of linearBatchBody.
    kernels().linearBatch (W, b, in, out, x, in, y, out, 1);
}

void linearBatch (const float* W, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                  int count) noexcept
{
    kernels().linearBatch (W, b, in, out, X, ldX, Y, ldY, count);
}

size_t packedWeightCount (int in, int out) noexcept
{
    // Example: in 10, out 20 gives 2 panels, so 2 x 16 x 10 = 320 floats, of which the last 12
    // outputs' columns are zeros.
    return (size_t) ((out + kPanelWidth - 1) / kPanelWidth) * (size_t) kPanelWidth * (size_t) in;
}

void packWeights (const float* W, int in, int out, float* P) noexcept
{
    const int panels = (out + kPanelWidth - 1) / kPanelWidth;
    for (int p = 0; p < panels; ++p)
        for (int i = 0; i < in; ++i)
            for (int j = 0; j < kPanelWidth; ++j)
            {
                const int o = p * kPanelWidth + j;
                // Example with out 20: panel 1, lane j 3 reads output 19 from W, while lane j 4 is
                // output 20, past the end, and is stored as 0.
                P[((size_t) p * (size_t) in + (size_t) i) * kPanelWidth + (size_t) j] =
                    o < out ? W[(size_t) o * (size_t) in + (size_t) i] : 0.0f;
            }
}

void linearPacked (const float* P, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                   int count) noexcept
{
    kernels().linearPacked (P, b, in, out, X, ldX, Y, ldY, count);
}

void linearPackedPair (const float* Pa, const float* ba, const float* xa, float* ya, const float* Pb, const float* bb,
                       const float* xb, float* yb, int in, int out) noexcept
{
    kernels().linearPackedPair (Pa, ba, xa, ya, Pb, bb, xb, yb, in, out);
}

size_t packedConvCount (int K, int cout) noexcept
{
    // Example: cout 6, K 9 gives 2 blocks, 2 x 4 x 9 = 72 floats, with outputs 6 and 7 zero.
    return (size_t) ((cout + kConvBlock - 1) / kConvBlock) * (size_t) kConvBlock * (size_t) K;
}

void packConvWeights (const float* W, int K, int cout, float* P) noexcept
{
    const int blocks = (cout + kConvBlock - 1) / kConvBlock;
    for (int q = 0; q < blocks; ++q)
        for (int k = 0; k < K; ++k)
            for (int j = 0; j < kConvBlock; ++j)
            {
                const int o = q * kConvBlock + j;
                P[((size_t) q * (size_t) K + (size_t) k) * kConvBlock + (size_t) j] =
                    o < cout ? W[(size_t) o * (size_t) K + (size_t) k] : 0.0f;
            }
}

void convolveRows (const float* P, const float* b, const float* slopes, int K, int cout, const float* R,
                   const int* offsets, int n, float* Y, int ldY) noexcept
{
    kernels().convolveRows (P, b, slopes, K, cout, R, offsets, n, Y, ldY);
}

size_t packedGruCount (int h) noexcept
{
    // Example: h 20 gives 2 blocks of 16 units, 2 x 3 x 16 x 20 = 1920 floats.
    return (size_t) ((h + kPanelWidth - 1) / kPanelWidth) * 3 * kPanelWidth * (size_t) h;
}

void packGruWeights (const float* Whh, int h, float* P) noexcept
{
    const int blocks = (h + kPanelWidth - 1) / kPanelWidth;
    for (int k = 0; k < blocks; ++k)
        for (int i = 0; i < h; ++i)
            for (int g = 0; g < 3; ++g)
                for (int j = 0; j < kPanelWidth; ++j)
                {
                    const int u = k * kPanelWidth + j;
                    // Whh row g * h + u is unit u of gate g; within block k and input i, the 48
                    // floats run gate by gate, 16 units each. With h 20, block 1 lane 3 is unit
                    // 19; lane 4 would be unit 20 and is zero.
                    P[(((size_t) k * (size_t) h + (size_t) i) * 3 + (size_t) g) * kPanelWidth + (size_t) j] =
                        u < h ? Whh[((size_t) g * (size_t) h + (size_t) u) * (size_t) h + (size_t) i] : 0.0f;
                }
}

void gruStepPair (const float* Pa, const float* bhhA, const float* giA, const float* hPrevA, float* hOutA,
                  const float* Pb, const float* bhhB, const float* giB, const float* hPrevB, float* hOutB,
                  int h) noexcept
{
    kernels().gruStepPair (Pa, bhhA, giA, hPrevA, hOutA, Pb, bhhB, giB, hPrevB, hOutB, h);
}

void gruGates (const float* gi, const float* gh, float* h, int n) noexcept
{
    kernels().gruGates (gi, gh, h, n);
}

const char* kernelName() noexcept
{
    // The name is a string literal, so the pointer stays valid for the whole program, across later
    // selectKernels calls.
    return kernels().name;
}

void selectKernels (bool allowWide) noexcept
{
    // Every entry point reads kernels() at call time, so each later call goes through the newly
    // chosen pointers.
    kernels().select (allowWide);
}
} // namespace tsn
