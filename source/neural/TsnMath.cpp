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

/** Y[t][o] = b[o] + sum_i Wt[i][o] X[t][i] with the weights stored input-major: every input value is
    broadcast against a run of outputs, so no horizontal sums are needed. Blocks of four vectors by
    sixteen outputs (eight accumulators). */
[[gnu::always_inline]] inline void linearBatchTBody (const float* Wt, const float* b, int in, int out, const float* X,
                                                     int ldX, float* Y, int ldY, int count) noexcept
{
    const size_t ld = (size_t) out;
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        const float* x0 = X + (size_t) t * (size_t) ldX;
        const float* x1 = x0 + ldX;
        const float* x2 = x1 + ldX;
        const float* x3 = x2 + ldX;
        float* y0 = Y + (size_t) t * (size_t) ldY;
        float* y1 = y0 + ldY;
        float* y2 = y1 + ldY;
        float* y3 = y2 + ldY;
        int o = 0;
        for (; o + 16 <= out; o += 16)
        {
            Vec8 a0{}, a1{}, a2{}, a3{}, c0{}, c1{}, c2{}, c3{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
            {
                const Vec8 wa = load8 (w), wb = load8 (w + 8);
                a0 += x0[i] * wa;
                c0 += x0[i] * wb;
                a1 += x1[i] * wa;
                c1 += x1[i] * wb;
                a2 += x2[i] * wa;
                c2 += x2[i] * wb;
                a3 += x3[i] * wa;
                c3 += x3[i] * wb;
            }
            const Vec8 ba = b ? load8 (b + o) : Vec8{}, bb = b ? load8 (b + o + 8) : Vec8{};
            a0 += ba;
            a1 += ba;
            a2 += ba;
            a3 += ba;
            c0 += bb;
            c1 += bb;
            c2 += bb;
            c3 += bb;
            std::memcpy (y0 + o, &a0, 32);
            std::memcpy (y0 + o + 8, &c0, 32);
            std::memcpy (y1 + o, &a1, 32);
            std::memcpy (y1 + o + 8, &c1, 32);
            std::memcpy (y2 + o, &a2, 32);
            std::memcpy (y2 + o + 8, &c2, 32);
            std::memcpy (y3 + o, &a3, 32);
            std::memcpy (y3 + o + 8, &c3, 32);
        }
        for (; o + 8 <= out; o += 8)
        {
            Vec8 a0{}, a1{}, a2{}, a3{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
            {
                const Vec8 wa = load8 (w);
                a0 += x0[i] * wa;
                a1 += x1[i] * wa;
                a2 += x2[i] * wa;
                a3 += x3[i] * wa;
            }
            const Vec8 ba = b ? load8 (b + o) : Vec8{};
            a0 += ba;
            a1 += ba;
            a2 += ba;
            a3 += ba;
            std::memcpy (y0 + o, &a0, 32);
            std::memcpy (y1 + o, &a1, 32);
            std::memcpy (y2 + o, &a2, 32);
            std::memcpy (y3 + o, &a3, 32);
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
            y0[o] = bo + s0;
            y1[o] = bo + s1;
            y2[o] = bo + s2;
            y3[o] = bo + s3;
        }
    }
    for (; t < count; ++t)
    {
        // Single vectors: 64 outputs at a time keep eight accumulation chains busy.
        const float* x0 = X + (size_t) t * (size_t) ldX;
        float* y0 = Y + (size_t) t * (size_t) ldY;
        int o = 0;
        for (; o + 64 <= out; o += 64)
        {
            Vec8 a[8] = {};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
            {
                const float xi = x0[i];
                a[0] += xi * load8 (w);
                a[1] += xi * load8 (w + 8);
                a[2] += xi * load8 (w + 16);
                a[3] += xi * load8 (w + 24);
                a[4] += xi * load8 (w + 32);
                a[5] += xi * load8 (w + 40);
                a[6] += xi * load8 (w + 48);
                a[7] += xi * load8 (w + 56);
            }
            for (int r = 0; r < 8; ++r)
            {
                if (b)
                    a[r] += load8 (b + o + 8 * r);
                std::memcpy (y0 + o + 8 * r, &a[r], 32);
            }
        }
        for (; o + 32 <= out; o += 32)
        {
            Vec8 a0{}, a1{}, a2{}, a3{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
            {
                a0 += x0[i] * load8 (w);
                a1 += x0[i] * load8 (w + 8);
                a2 += x0[i] * load8 (w + 16);
                a3 += x0[i] * load8 (w + 24);
            }
            if (b)
            {
                a0 += load8 (b + o);
                a1 += load8 (b + o + 8);
                a2 += load8 (b + o + 16);
                a3 += load8 (b + o + 24);
            }
            std::memcpy (y0 + o, &a0, 32);
            std::memcpy (y0 + o + 8, &a1, 32);
            std::memcpy (y0 + o + 16, &a2, 32);
            std::memcpy (y0 + o + 24, &a3, 32);
        }
        for (; o + 8 <= out; o += 8)
        {
            Vec8 a0{};
            const float* w = Wt + o;
            for (int i = 0; i < in; ++i, w += ld)
                a0 += x0[i] * load8 (w);
            if (b)
                a0 += load8 (b + o);
            std::memcpy (y0 + o, &a0, 32);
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
    linearBatchTBody (Wt, b, in, out, X, ldX, Y, ldY, count);
}

typedef int32_t Int8 __attribute__ ((vector_size (32)));

/** fastExp on eight lanes: the same clamp, rounding and polynomial as the scalar form. */
[[gnu::always_inline]] inline Vec8 fastExp8 (Vec8 a) noexcept
{
    const Vec8 lo = Vec8{} - 87.0f, hi = Vec8{} + 87.0f;
    a = a < lo ? lo : a;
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
    linearBatchTBody (Wt, b, in, out, X, ldX, Y, ldY, count);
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
