#pragma once

#include <cstdint>
#include <cstring>

namespace tsn
{
/** Fast exponential of the network's gates: input clamped to [-87, 87] so that the result stays a
    normal float, 2^n built directly in the exponent bits and 2^f from a degree-7 polynomial. NaN
    clamps to -87: converting it to an integer below would be undefined. */
inline float fastExp (float a) noexcept
{
    a = a >= -87.0f ? (a > 87.0f ? 87.0f : a) : -87.0f;
    const float t = a * 1.442695f; // log2(e)
    float rounded = t + 0.5f;
    int n = (int) rounded; // floor, for the clamped range
    if ((float) n > rounded)
        --n;
    const float f = t - (float) n;
    const float p =
        1.0f + f * (0.6931472f +
                    f * (0.24022651f +
                         f * (0.055504110f +
                              f * (0.0096181286f + f * (0.0013333558f + f * (0.00015403530f + f * 0.000015252734f))))));
    const int32_t bits = n * (1 << 23) + 0x3F800000;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

/** Logistic function built on fastExp. */
inline float fastSigmoid (float a) noexcept
{
    return 1.0f / (1.0f + fastExp (-a));
}

/** Hyperbolic tangent built on fastExp: 2 / (1 + e^-2a) - 1. */
inline float fastTanh (float a) noexcept
{
    return 2.0f / (1.0f + fastExp (-2.0f * a)) - 1.0f;
}

/** y[o] = b[o] + sum_i W[o * in + i] * x[i] for o < out; a null b counts as zeros. */
void linear (const float* W, const float* b, int in, int out, const float* x, float* y) noexcept;

/** linear() for count vectors: vector t is read from X + t * ldX and written to Y + t * ldY. */
void linearBatch (const float* W, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                  int count) noexcept;

/** Outputs per panel of the packed weight layout: two AVX registers, four SSE ones. */
constexpr int kPanelWidth = 16;

/** Floats in packWeights' layout of an out x in matrix: whole panels, the last one zero-padded. */
size_t packedWeightCount (int in, int out) noexcept;

/** Packs W[o * in + i] into panels of kPanelWidth outputs, each input-major and contiguous:
    P[(p * in + i) * kPanelWidth + j] = W[(p * kPanelWidth + j) * in + i], zero past the last output.
    A product then streams every weight once, front to back, and in a batched product one panel (a few
    kilobytes) stays in L1 while all vectors pass over it. */
void packWeights (const float* W, int in, int out, float* P) noexcept;

/** linearBatch() on packWeights' layout. */
void linearPacked (const float* P, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                   int count) noexcept;

/** Two matrix-vector products of the same shape in one pass, ya = Pa xa + ba and yb = Pb xb + bb: the two
    directions of a recurrent step, whose independent sums keep twice the accumulators busy. */
void linearPackedPair (const float* Pa, const float* ba, const float* xa, float* ya, const float* Pb, const float* bb,
                       const float* xb, float* yb, int in, int out) noexcept;

/** Outputs per block of the packed convolution layout. */
constexpr int kConvBlock = 4;

/** Floats in packConvWeights' layout of cout x K weights: blocks of kConvBlock outputs, zero-padded. */
size_t packedConvCount (int K, int cout) noexcept;

/** P[(q * K + k) * kConvBlock + j] = W[(q * kConvBlock + j) * K + k]: the weights of a block of outputs
    for one input row side by side. */
void packConvWeights (const float* W, int K, int cout, float* P) noexcept;

/** Y[o * ldY + x] = act(b[o] + sum_k W[o][k] * R[offsets[k] + x]) for x < n, with P from packConvWeights
    and act the PReLU of slopes (null: none). Each input row k is read as one vector run over positions,
    so a convolution needs its padded input rows, not a patch per position. */
void convolveRows (const float* P, const float* b, const float* slopes, int K, int cout, const float* R,
                   const int* offsets, int n, float* Y, int ldY) noexcept;

/** One GRU update of n units from the stacked (reset, update, candidate) pre-activations:
    r = sig(gi_r + gh_r), z = sig(gi_z + gh_z), c = tanh(gi_c + r * gh_c), h = (1 - z) * c + z * h. */
void gruGates (const float* gi, const float* gh, float* h, int n) noexcept;

/** Floats in packGruWeights' layout of the recurrent weights of h units. */
size_t packedGruCount (int h) noexcept;

/** Packs recurrent weights Whh (3h x h, gate blocks r, z, n) by blocks of kPanelWidth units: per block and
    input, the r, z and n rows of those units side by side, so that one pass over the state gives all
    three gates of a block, and the gates follow while the sums are still at hand. */
void packGruWeights (const float* Whh, int h, float* P) noexcept;

/** One step of two independent GRUs (the two directions of a bidirectional layer) of h units: from the
    input pre-activations gi (3h, bias included) and the state hPrev (null: the zero state),
    hOut = gruGates (gi, Whh hPrev + bhh, hPrev), with P from packGruWeights. hOut must not overlap hPrev. */
void gruStepPair (const float* Pa, const float* bhhA, const float* giA, const float* hPrevA, float* hOutA,
                  const float* Pb, const float* bhhB, const float* giB, const float* hPrevB, float* hOutB,
                  int h) noexcept;

/** The name of the product kernels chosen for this processor ("avx2+fma" or "baseline"). */
const char* kernelName() noexcept;

/** Chooses the kernels again: the widest this processor supports, or the baseline ones when allowWide is
    false (for tests and benchmarks; call it only while no engine is processing). */
void selectKernels (bool allowWide) noexcept;
} // namespace tsn
