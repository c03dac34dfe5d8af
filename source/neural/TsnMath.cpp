#include "neural/TsnMath.h"

#include <cstdint>
#include <cstring>

// The matrix products are written with GCC/Clang vector extensions so that they vectorise on the baseline
// instruction set, and are compiled a second time for AVX2+FMA, chosen once at run time.

// The kernels are always inlined into their callers, so the wider vector ABI never crosses a call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tsn
{
namespace
{
typedef float Vec8 __attribute__ ((vector_size (32)));

[[gnu::always_inline]] inline Vec8 load8 (const float* p) noexcept
{
    Vec8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

[[gnu::always_inline]] inline float sum8 (Vec8 v) noexcept
{
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

/** Four output rows against two input vectors at a time: each weight load serves two vectors and
    each input load four rows, all with float32 accumulation. */
[[gnu::always_inline]] inline void linearBatchBody (const float* W, const float* b, int in, int out, const float* X,
                                                    int ldX, float* Y, int ldY, int count) noexcept
{
    const int in8 = in & ~7;
    int o = 0;
    if (count == 1)
    {
        // Matrix-vector products: eight rows give eight independent accumulation chains.
        for (; o + 8 <= out; o += 8)
        {
            const float* w0 = W + (size_t) o * (size_t) in;
            const size_t n = (size_t) in;
            Vec8 a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
            for (int i = 0; i < in8; i += 8)
            {
                const Vec8 v = load8 (X + i);
                a0 += load8 (w0 + i) * v;
                a1 += load8 (w0 + n + i) * v;
                a2 += load8 (w0 + 2 * n + i) * v;
                a3 += load8 (w0 + 3 * n + i) * v;
                a4 += load8 (w0 + 4 * n + i) * v;
                a5 += load8 (w0 + 5 * n + i) * v;
                a6 += load8 (w0 + 6 * n + i) * v;
                a7 += load8 (w0 + 7 * n + i) * v;
            }
            const Vec8 acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
            for (int r = 0; r < 8; ++r)
            {
                float s = sum8 (acc[r]);
                for (int i = in8; i < in; ++i)
                    s += w0[(size_t) r * n + (size_t) i] * X[i];
                Y[o + r] = (b ? b[o + r] : 0.0f) + s;
            }
        }
    }
    for (; o + 4 <= out; o += 4)
    {
        const float* w0 = W + (size_t) o * (size_t) in;
        const float* w1 = w0 + in;
        const float* w2 = w1 + in;
        const float* w3 = w2 + in;
        const float b0 = b ? b[o] : 0.0f, b1 = b ? b[o + 1] : 0.0f, b2 = b ? b[o + 2] : 0.0f, b3 = b ? b[o + 3] : 0.0f;
        int t = 0;
        for (; t + 2 <= count; t += 2)
        {
            const float* xa = X + (size_t) t * (size_t) ldX;
            const float* xb = xa + ldX;
            Vec8 a0{}, a1{}, a2{}, a3{}, c0{}, c1{}, c2{}, c3{};
            for (int i = 0; i < in8; i += 8)
            {
                const Vec8 va = load8 (xa + i), vb = load8 (xb + i);
                const Vec8 v0 = load8 (w0 + i), v1 = load8 (w1 + i), v2 = load8 (w2 + i), v3 = load8 (w3 + i);
                a0 += v0 * va;
                a1 += v1 * va;
                a2 += v2 * va;
                a3 += v3 * va;
                c0 += v0 * vb;
                c1 += v1 * vb;
                c2 += v2 * vb;
                c3 += v3 * vb;
            }
            float s0 = sum8 (a0), s1 = sum8 (a1), s2 = sum8 (a2), s3 = sum8 (a3);
            float r0 = sum8 (c0), r1 = sum8 (c1), r2 = sum8 (c2), r3 = sum8 (c3);
            for (int i = in8; i < in; ++i)
            {
                s0 += w0[i] * xa[i];
                s1 += w1[i] * xa[i];
                s2 += w2[i] * xa[i];
                s3 += w3[i] * xa[i];
                r0 += w0[i] * xb[i];
                r1 += w1[i] * xb[i];
                r2 += w2[i] * xb[i];
                r3 += w3[i] * xb[i];
            }
            float* ya = Y + (size_t) t * (size_t) ldY + o;
            float* yb = ya + ldY;
            ya[0] = b0 + s0;
            ya[1] = b1 + s1;
            ya[2] = b2 + s2;
            ya[3] = b3 + s3;
            yb[0] = b0 + r0;
            yb[1] = b1 + r1;
            yb[2] = b2 + r2;
            yb[3] = b3 + r3;
        }
        for (; t < count; ++t)
        {
            const float* xa = X + (size_t) t * (size_t) ldX;
            Vec8 a0{}, a1{}, a2{}, a3{};
            for (int i = 0; i < in8; i += 8)
            {
                const Vec8 va = load8 (xa + i);
                a0 += load8 (w0 + i) * va;
                a1 += load8 (w1 + i) * va;
                a2 += load8 (w2 + i) * va;
                a3 += load8 (w3 + i) * va;
            }
            float s0 = sum8 (a0), s1 = sum8 (a1), s2 = sum8 (a2), s3 = sum8 (a3);
            for (int i = in8; i < in; ++i)
            {
                s0 += w0[i] * xa[i];
                s1 += w1[i] * xa[i];
                s2 += w2[i] * xa[i];
                s3 += w3[i] * xa[i];
            }
            float* ya = Y + (size_t) t * (size_t) ldY + o;
            ya[0] = b0 + s0;
            ya[1] = b1 + s1;
            ya[2] = b2 + s2;
            ya[3] = b3 + s3;
        }
    }
    for (; o < out; ++o)
    {
        const float* w0 = W + (size_t) o * (size_t) in;
        for (int t = 0; t < count; ++t)
        {
            const float* xa = X + (size_t) t * (size_t) ldX;
            Vec8 a0{};
            for (int i = 0; i < in8; i += 8)
                a0 += load8 (w0 + i) * load8 (xa + i);
            float s0 = sum8 (a0);
            for (int i = in8; i < in; ++i)
                s0 += w0[i] * xa[i];
            Y[(size_t) t * (size_t) ldY + o] = (b ? b[o] : 0.0f) + s0;
        }
    }
}

typedef float Vec4 __attribute__ ((vector_size (16)));

template <typename V> constexpr int lanes = (int) (sizeof (V) / sizeof (float));

template <typename V> [[gnu::always_inline]] inline V loadV (const float* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <typename V> [[gnu::always_inline]] inline void storeV (float* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

template <typename V> [[gnu::always_inline]] inline V splat (float x) noexcept
{
    return V{} + x; // a broadcast, which keeps the scalar in a register
}

/** Y[t][o] = b[o] + sum_i Wt[i][o] X[t][i] with the weights stored input-major: every input value is
    broadcast against a run of outputs, so no horizontal sums are needed. Blocks of four vectors by two
    registers of outputs (eight accumulators, which fit the register file at either width). */
template <typename V>
[[gnu::always_inline]] inline void linearBatchTBody (const float* Wt, const float* b, int in, int out, const float* X,
                                                     int ldX, float* Y, int ldY, int count) noexcept
{
    constexpr int L = lanes<V>;
    const size_t ld = (size_t) out;
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        const float* x0 = X + (size_t) t * (size_t) ldX;
        const float* x1 = x0 + ldX;
        const float* x2 = x1 + ldX;
        const float* x3 = x2 + ldX;
        float* y[4] = {Y + (size_t) t * (size_t) ldY, Y + (size_t) (t + 1) * (size_t) ldY,
                       Y + (size_t) (t + 2) * (size_t) ldY, Y + (size_t) (t + 3) * (size_t) ldY};
        int o = 0;
        for (; o + 2 * L <= out; o += 2 * L)
        {
            V a0{}, a1{}, a2{}, a3{}, c0{}, c1{}, c2{}, c3{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
            {
                const V wa = loadV<V> (w), wb = loadV<V> (w + L);
                const V s0 = splat<V> (x0[i]), s1 = splat<V> (x1[i]), s2 = splat<V> (x2[i]), s3 = splat<V> (x3[i]);
                a0 += s0 * wa;
                c0 += s0 * wb;
                a1 += s1 * wa;
                c1 += s1 * wb;
                a2 += s2 * wa;
                c2 += s2 * wb;
                a3 += s3 * wa;
                c3 += s3 * wb;
            }
            const V ba = b ? loadV<V> (b + o) : V{}, bb = b ? loadV<V> (b + o + L) : V{};
            storeV (y[0] + o, a0 + ba);
            storeV (y[0] + o + L, c0 + bb);
            storeV (y[1] + o, a1 + ba);
            storeV (y[1] + o + L, c1 + bb);
            storeV (y[2] + o, a2 + ba);
            storeV (y[2] + o + L, c2 + bb);
            storeV (y[3] + o, a3 + ba);
            storeV (y[3] + o + L, c3 + bb);
        }
        for (; o + L <= out; o += L)
        {
            V a0{}, a1{}, a2{}, a3{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
            {
                const V wa = loadV<V> (w);
                a0 += splat<V> (x0[i]) * wa;
                a1 += splat<V> (x1[i]) * wa;
                a2 += splat<V> (x2[i]) * wa;
                a3 += splat<V> (x3[i]) * wa;
            }
            const V ba = b ? loadV<V> (b + o) : V{};
            storeV (y[0] + o, a0 + ba);
            storeV (y[1] + o, a1 + ba);
            storeV (y[2] + o, a2 + ba);
            storeV (y[3] + o, a3 + ba);
        }
        for (; o < out; ++o)
        {
            float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int i = 0; i < in; ++i)
            {
                const float wv = Wt[(size_t) i * ld + (size_t) o];
                s0 += x0[i] * wv;
                s1 += x1[i] * wv;
                s2 += x2[i] * wv;
                s3 += x3[i] * wv;
            }
            const float bo = b ? b[o] : 0.0f;
            y[0][o] = bo + s0;
            y[1][o] = bo + s1;
            y[2][o] = bo + s2;
            y[3][o] = bo + s3;
        }
    }
    for (; t < count; ++t)
    {
        // Single vectors: eight registers of outputs keep eight accumulation chains busy.
        const float* x0 = X + (size_t) t * (size_t) ldX;
        float* y0 = Y + (size_t) t * (size_t) ldY;
        int o = 0;
        for (; o + 8 * L <= out; o += 8 * L)
        {
            V a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
            {
                const V xi = splat<V> (x0[i]);
                a0 += xi * loadV<V> (w);
                a1 += xi * loadV<V> (w + L);
                a2 += xi * loadV<V> (w + 2 * L);
                a3 += xi * loadV<V> (w + 3 * L);
                a4 += xi * loadV<V> (w + 4 * L);
                a5 += xi * loadV<V> (w + 5 * L);
                a6 += xi * loadV<V> (w + 6 * L);
                a7 += xi * loadV<V> (w + 7 * L);
            }
            const V acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
            for (int r = 0; r < 8; ++r)
                storeV (y0 + o + r * L, b ? acc[r] + loadV<V> (b + o + r * L) : acc[r]);
        }
        for (; o + L <= out; o += L)
        {
            V a0{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
                a0 += splat<V> (x0[i]) * loadV<V> (w);
            storeV (y0 + o, b ? a0 + loadV<V> (b + o) : a0);
        }
        for (; o < out; ++o)
        {
            float s = 0;
            for (int i = 0; i < in; ++i)
                s += x0[i] * Wt[(size_t) i * ld + (size_t) o];
            y0[o] = (b ? b[o] : 0.0f) + s;
        }
    }
}

void linearBatchTBaseline (const float* Wt, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                           int count) noexcept
{
    linearBatchTBody<Vec4> (Wt, b, in, out, X, ldX, Y, ldY, count);
}

typedef int32_t Int8 __attribute__ ((vector_size (32)));

/** fastExp on eight lanes: the same clamp, rounding and polynomial as the scalar form. */
[[gnu::always_inline]] inline Vec8 fastExp8 (Vec8 a) noexcept
{
    const Vec8 lo = Vec8{} - 87.0f, hi = Vec8{} + 87.0f;
    a = a >= lo ? a : lo; // NaN lanes too, as in the scalar form
    a = a > hi ? hi : a;
    const Vec8 t = a * 1.442695f;
    const Vec8 rounded = t + 0.5f;
    Int8 n = __builtin_convertvector(rounded, Int8);
    n += (__builtin_convertvector(n, Vec8) > rounded); // true lanes are -1: floor for negative inputs
    const Vec8 f = t - __builtin_convertvector(n, Vec8);
    const Vec8 p =
        1.0f + f * (0.6931472f +
                    f * (0.24022651f +
                         f * (0.055504110f +
                              f * (0.0096181286f + f * (0.0013333558f + f * (0.00015403530f + f * 0.000015252734f))))));
    const Int8 bits = n * (1 << 23) + 0x3F800000;
    return p * (Vec8) bits;
}

[[gnu::always_inline]] inline void gruGatesBody (const float* gi, const float* gh, float* h, int n) noexcept
{
    int u = 0;
    for (; u + 8 <= n; u += 8)
    {
        const Vec8 r = 1.0f / (1.0f + fastExp8 (-(load8 (gi + u) + load8 (gh + u))));
        const Vec8 z = 1.0f / (1.0f + fastExp8 (-(load8 (gi + n + u) + load8 (gh + n + u))));
        const Vec8 c = 2.0f / (1.0f + fastExp8 (-2.0f * (load8 (gi + 2 * n + u) + r * load8 (gh + 2 * n + u)))) - 1.0f;
        const Vec8 hn = (1.0f - z) * c + z * load8 (h + u);
        std::memcpy (h + u, &hn, sizeof (hn));
    }
    for (; u < n; ++u)
    {
        const float r = fastSigmoid (gi[u] + gh[u]);
        const float z = fastSigmoid (gi[n + u] + gh[n + u]);
        const float c = fastTanh (gi[2 * n + u] + r * gh[2 * n + u]);
        h[u] = (1.0f - z) * c + z * h[u];
    }
}

void gruGatesBaseline (const float* gi, const float* gh, float* h, int n) noexcept
{
    gruGatesBody (gi, gh, h, n);
}

void linearBatchBaseline (const float* W, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                          int count) noexcept
{
    linearBatchBody (W, b, in, out, X, ldX, Y, ldY, count);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__ ((target ("avx2,fma"))) void linearBatchAvx2 (const float* W, const float* b, int in, int out,
                                                            const float* X, int ldX, float* Y, int ldY,
                                                            int count) noexcept
{
    linearBatchBody (W, b, in, out, X, ldX, Y, ldY, count);
}

__attribute__ ((target ("avx2,fma"))) void linearBatchTAvx2 (const float* Wt, const float* b, int in, int out,
                                                             const float* X, int ldX, float* Y, int ldY,
                                                             int count) noexcept
{
    linearBatchTBody<Vec8> (Wt, b, in, out, X, ldX, Y, ldY, count);
}

__attribute__ ((target ("avx2,fma"))) void gruGatesAvx2 (const float* gi, const float* gh, float* h, int n) noexcept
{
    gruGatesBody (gi, gh, h, n);
}
#endif

using LinearBatchFn = void (*) (const float*, const float*, int, int, const float*, int, float*, int, int) noexcept;
using GruGatesFn = void (*) (const float*, const float*, float*, int) noexcept;

struct Kernels
{
    LinearBatchFn linearBatch = linearBatchBaseline;
    LinearBatchFn linearBatchT = linearBatchTBaseline;
    GruGatesFn gruGates = gruGatesBaseline;
    const char* name = "baseline";

    void select (bool allowWide) noexcept
    {
        linearBatch = linearBatchBaseline;
        linearBatchT = linearBatchTBaseline;
        gruGates = gruGatesBaseline;
        name = "baseline";
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        __builtin_cpu_init();
        if (allowWide && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        {
            linearBatch = linearBatchAvx2;
            linearBatchT = linearBatchTAvx2;
            gruGates = gruGatesAvx2;
            name = "avx2+fma";
        }
#endif
    }

    Kernels() noexcept
    {
        select (true);
    }
};

Kernels& kernels() noexcept
{
    static Kernels k;
    return k;
}
} // namespace

void linear (const float* W, const float* b, int in, int out, const float* x, float* y) noexcept
{
    kernels().linearBatch (W, b, in, out, x, in, y, out, 1);
}

void linearBatch (const float* W, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                  int count) noexcept
{
    kernels().linearBatch (W, b, in, out, X, ldX, Y, ldY, count);
}

void linearBatchTransposed (const float* Wt, const float* b, int in, int out, const float* X, int ldX, float* Y,
                            int ldY, int count) noexcept
{
    kernels().linearBatchT (Wt, b, in, out, X, ldX, Y, ldY, count);
}

void transposeWeights (const float* W, int in, int out, float* Wt) noexcept
{
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i)
            Wt[(size_t) i * (size_t) out + (size_t) o] = W[(size_t) o * (size_t) in + (size_t) i];
}

void gruGates (const float* gi, const float* gh, float* h, int n) noexcept
{
    kernels().gruGates (gi, gh, h, n);
}

const char* kernelName() noexcept
{
    return kernels().name;
}

void selectKernels (bool allowWide) noexcept
{
    kernels().select (allowWide);
}
} // namespace tsn
