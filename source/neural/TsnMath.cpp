#include "neural/TsnMath.h"

#include <algorithm>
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

/** The panel's bias as NV registers; the last panel of a product reads past its out values only here. */
template <typename V> [[gnu::always_inline]] inline void panelBias (const float* b, int p, int out, V* bias) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    const int o = p * kPanelWidth;
    if (b == nullptr)
    {
        for (int v = 0; v < NV; ++v)
            bias[v] = V{};
    }
    else if (o + kPanelWidth <= out)
    {
        for (int v = 0; v < NV; ++v)
            bias[v] = loadV<V> (b + o + v * L);
    }
    else
    {
        float tail[kPanelWidth] = {};
        for (int j = 0; j < out - o; ++j)
            tail[j] = b[o + j];
        for (int v = 0; v < NV; ++v)
            bias[v] = loadV<V> (tail + v * L);
    }
}

/** Stores one panel's NV registers to y, all of them or the first valid outputs. */
template <typename V>
[[gnu::always_inline]] inline void panelStore (float* y, const V* acc, const V* bias, int valid) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    if (valid >= kPanelWidth)
    {
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            storeV (y + v * L, acc[v] + bias[v]);
    }
    else
    {
        float tail[kPanelWidth];
        for (int v = 0; v < NV; ++v)
            storeV (tail + v * L, acc[v] + bias[v]);
        for (int j = 0; j < valid; ++j)
            y[j] = tail[j];
    }
}

/** NT vectors against one panel: every weight register serves NT vectors, every broadcast a panel. */
template <typename V, int NT>
[[gnu::always_inline]] inline void panelVectors (const float* panel, const V* bias, int in, const float* X, int ldX,
                                                 float* Y, int ldY, int valid) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    V acc[NT][NV];
#pragma GCC unroll 8
    for (int t = 0; t < NT; ++t)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            acc[t][v] = V{};
    const float* w = panel;
    for (int i = 0; i < in; ++i, w += kPanelWidth)
    {
        V wv[NV];
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            wv[v] = loadV<V> (w + v * L);
#pragma GCC unroll 8
        for (int t = 0; t < NT; ++t)
        {
            const V s = splat<V> (X[(size_t) t * (size_t) ldX + (size_t) i]);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                acc[t][v] += s * wv[v];
        }
    }
#pragma GCC unroll 8
    for (int t = 0; t < NT; ++t)
        panelStore (Y + (size_t) t * (size_t) ldY, acc[t], bias, valid);
}

/** One vector against NP consecutive panels: NP * NV independent accumulation chains. */
template <typename V, int NP>
[[gnu::always_inline]] inline void vectorPanels (const float* P, int p, const float* b, int in, int out, const float* x,
                                                 float* y) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    const size_t stride = (size_t) in * kPanelWidth;
    const float* w = P + (size_t) p * stride;
    V acc[NP][NV];
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            acc[q][v] = V{};
    for (int i = 0; i < in; ++i, w += kPanelWidth)
    {
        const V s = splat<V> (x[i]);
#pragma GCC unroll 8
        for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                acc[q][v] += s * loadV<V> (w + (size_t) q * stride + v * L);
    }
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
    {
        V bias[NV];
        panelBias (b, p + q, out, bias);
        panelStore (y + (p + q) * kPanelWidth, acc[q], bias, out - (p + q) * kPanelWidth);
    }
}

/** Register blocking per width: NT vectors per panel in batches, NP panels per single vector (both
    twelve accumulators, which leave room for the operands in sixteen registers). */
template <typename V> struct Blocking;
template <> struct Blocking<Vec8>
{
    static constexpr int vectors = 6, panels = 3, pairPanels = 3;
};
template <> struct Blocking<Vec4>
{
    static constexpr int vectors = 3, panels = 3, pairPanels = 1;
};

template <typename V>
[[gnu::always_inline]] inline void linearPackedBody (const float* P, const float* b, int in, int out, const float* X,
                                                     int ldX, float* Y, int ldY, int count) noexcept
{
    constexpr int NT = Blocking<V>::vectors, NP = Blocking<V>::panels, NV = kPanelWidth / lanes<V>;
    const int panels = (out + kPanelWidth - 1) / kPanelWidth;
    if (count == 1)
    {
        int p = 0;
        for (; p + NP <= panels; p += NP)
            vectorPanels<V, NP> (P, p, b, in, out, X, Y);
        for (; p < panels; ++p)
            vectorPanels<V, 1> (P, p, b, in, out, X, Y);
        return;
    }
    // Panel by panel, so each panel is fetched once and served to every vector from L1.
    for (int p = 0; p < panels; ++p)
    {
        const float* panel = P + (size_t) p * (size_t) in * kPanelWidth;
        V bias[NV];
        panelBias (b, p, out, bias);
        const int valid = out - p * kPanelWidth, o = p * kPanelWidth;
        int t = 0;
        for (; t + NT <= count; t += NT)
            panelVectors<V, NT> (panel, bias, in, X + (size_t) t * (size_t) ldX, ldX,
                                 Y + (size_t) t * (size_t) ldY + (size_t) o, ldY, valid);
        const float* Xt = X + (size_t) t * (size_t) ldX;
        float* Yt = Y + (size_t) t * (size_t) ldY + (size_t) o;
        switch (count - t)
        {
            case 0:
                break;
            case 1:
                panelVectors<V, 1> (panel, bias, in, Xt, ldX, Yt, ldY, valid);
                break;
            case 2:
                panelVectors<V, 2> (panel, bias, in, Xt, ldX, Yt, ldY, valid);
                break;
            case 3:
                panelVectors<V, 3> (panel, bias, in, Xt, ldX, Yt, ldY, valid);
                break;
            case 4:
                panelVectors<V, 4> (panel, bias, in, Xt, ldX, Yt, ldY, valid);
                break;
            default:
                panelVectors<V, 5> (panel, bias, in, Xt, ldX, Yt, ldY, valid);
                break;
        }
    }
}

/** NP panels of each of two products per pass over their inputs. */
template <typename V, int NP>
[[gnu::always_inline]] inline void pairPanels (const float* Pa, const float* ba, const float* xa, float* ya,
                                               const float* Pb, const float* bb, const float* xb, float* yb, int p,
                                               int in, int out) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    const size_t stride = (size_t) in * kPanelWidth;
    const float* wa = Pa + (size_t) p * stride;
    const float* wb = Pb + (size_t) p * stride;
    V accA[NP][NV], accB[NP][NV];
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            accA[q][v] = accB[q][v] = V{};
    for (int i = 0; i < in; ++i, wa += kPanelWidth, wb += kPanelWidth)
    {
        const V sa = splat<V> (xa[i]), sb = splat<V> (xb[i]);
#pragma GCC unroll 8
        for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
            {
                accA[q][v] += sa * loadV<V> (wa + (size_t) q * stride + v * L);
                accB[q][v] += sb * loadV<V> (wb + (size_t) q * stride + v * L);
            }
    }
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
    {
        V bias[NV];
        const int valid = out - (p + q) * kPanelWidth;
        panelBias (ba, p + q, out, bias);
        panelStore (ya + (p + q) * kPanelWidth, accA[q], bias, valid);
        panelBias (bb, p + q, out, bias);
        panelStore (yb + (p + q) * kPanelWidth, accB[q], bias, valid);
    }
}

template <typename V>
[[gnu::always_inline]] inline void linearPackedPairBody (const float* Pa, const float* ba, const float* xa, float* ya,
                                                         const float* Pb, const float* bb, const float* xb, float* yb,
                                                         int in, int out) noexcept
{
    constexpr int NP = Blocking<V>::pairPanels;
    const int panels = (out + kPanelWidth - 1) / kPanelWidth;
    int p = 0;
    for (; p + NP <= panels; p += NP)
        pairPanels<V, NP> (Pa, ba, xa, ya, Pb, bb, xb, yb, p, in, out);
    for (; p < panels; ++p)
        pairPanels<V, 1> (Pa, ba, xa, ya, Pb, bb, xb, yb, p, in, out);
}

/** RX registers of positions for a block of kConvBlock outputs, over all K input rows. */
template <typename V, int RX>
[[gnu::always_inline]] inline void convBlock (const float* w, const float* b, const float* slopes, int K,
                                              const float* R, const int* offsets, int x, int rows, float* Y,
                                              int ldY) noexcept
{
    constexpr int L = lanes<V>;
    V acc[kConvBlock][RX];
#pragma GCC unroll 4
    for (int j = 0; j < kConvBlock; ++j)
#pragma GCC unroll 4
        for (int r = 0; r < RX; ++r)
            acc[j][r] = V{};
    for (int k = 0; k < K; ++k, w += kConvBlock)
    {
        const float* src = R + offsets[k] + x;
        V in[RX];
#pragma GCC unroll 4
        for (int r = 0; r < RX; ++r)
            in[r] = loadV<V> (src + r * L);
#pragma GCC unroll 4
        for (int j = 0; j < kConvBlock; ++j)
        {
            const V s = splat<V> (w[j]);
#pragma GCC unroll 4
            for (int r = 0; r < RX; ++r)
                acc[j][r] += s * in[r];
        }
    }
    for (int j = 0; j < rows; ++j)
    {
        const V bias = splat<V> (b[j]), slope = splat<V> (slopes != nullptr ? slopes[j] : 1.0f);
#pragma GCC unroll 4
        for (int r = 0; r < RX; ++r)
        {
            const V v = acc[j][r] + bias;
            storeV (Y + (size_t) j * (size_t) ldY + (size_t) (x + r * L), v < 0.0f ? v * slope : v);
        }
    }
}

template <typename V>
[[gnu::always_inline]] inline void convolveRowsBody (const float* P, const float* b, const float* slopes, int K,
                                                     int cout, const float* R, const int* offsets, int n, float* Y,
                                                     int ldY) noexcept
{
    constexpr int L = lanes<V>;
    for (int o = 0; o < cout; o += kConvBlock)
    {
        const float* w = P + (size_t) o * (size_t) K;
        const int rows = std::min (kConvBlock, cout - o);
        const float* slopesO = slopes != nullptr ? slopes + o : nullptr;
        float* y = Y + (size_t) o * (size_t) ldY;
        int x = 0;
        for (; x + 2 * L <= n; x += 2 * L)
            convBlock<V, 2> (w, b + o, slopesO, K, R, offsets, x, rows, y, ldY);
        for (; x + L <= n; x += L)
            convBlock<V, 1> (w, b + o, slopesO, K, R, offsets, x, rows, y, ldY);
        for (; x < n; ++x)
            for (int j = 0; j < rows; ++j)
            {
                float s = 0.0f;
                for (int k = 0; k < K; ++k)
                    s += w[(size_t) k * kConvBlock + (size_t) j] * R[offsets[k] + x];
                const float v = b[o + j] + s;
                y[(size_t) j * (size_t) ldY + (size_t) x] = v < 0.0f && slopesO != nullptr ? v * slopesO[j] : v;
            }
    }
}

void linearPackedBaseline (const float* P, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                           int count) noexcept
{
    linearPackedBody<Vec4> (P, b, in, out, X, ldX, Y, ldY, count);
}

void linearPackedPairBaseline (const float* Pa, const float* ba, const float* xa, float* ya, const float* Pb,
                               const float* bb, const float* xb, float* yb, int in, int out) noexcept
{
    linearPackedPairBody<Vec4> (Pa, ba, xa, ya, Pb, bb, xb, yb, in, out);
}

void convolveRowsBaseline (const float* P, const float* b, const float* slopes, int K, int cout, const float* R,
                           const int* offsets, int n, float* Y, int ldY) noexcept
{
    convolveRowsBody<Vec4> (P, b, slopes, K, cout, R, offsets, n, Y, ldY);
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

__attribute__ ((target ("avx2,fma"))) void linearPackedAvx2 (const float* P, const float* b, int in, int out,
                                                             const float* X, int ldX, float* Y, int ldY,
                                                             int count) noexcept
{
    linearPackedBody<Vec8> (P, b, in, out, X, ldX, Y, ldY, count);
}

__attribute__ ((target ("avx2,fma"))) void linearPackedPairAvx2 (const float* Pa, const float* ba, const float* xa,
                                                                 float* ya, const float* Pb, const float* bb,
                                                                 const float* xb, float* yb, int in, int out) noexcept
{
    linearPackedPairBody<Vec8> (Pa, ba, xa, ya, Pb, bb, xb, yb, in, out);
}

__attribute__ ((target ("avx2,fma"))) void convolveRowsAvx2 (const float* P, const float* b, const float* slopes, int K,
                                                             int cout, const float* R, const int* offsets, int n,
                                                             float* Y, int ldY) noexcept
{
    convolveRowsBody<Vec8> (P, b, slopes, K, cout, R, offsets, n, Y, ldY);
}

__attribute__ ((target ("avx2,fma"))) void gruGatesAvx2 (const float* gi, const float* gh, float* h, int n) noexcept
{
    gruGatesBody (gi, gh, h, n);
}
#endif

using LinearBatchFn = void (*) (const float*, const float*, int, int, const float*, int, float*, int, int) noexcept;
using GruGatesFn = void (*) (const float*, const float*, float*, int) noexcept;
using LinearPairFn = void (*) (const float*, const float*, const float*, float*, const float*, const float*,
                               const float*, float*, int, int) noexcept;
using ConvolveRowsFn = void (*) (const float*, const float*, const float*, int, int, const float*, const int*, int,
                                 float*, int) noexcept;

struct Kernels
{
    LinearBatchFn linearBatch = linearBatchBaseline;
    LinearBatchFn linearPacked = linearPackedBaseline;
    LinearPairFn linearPackedPair = linearPackedPairBaseline;
    ConvolveRowsFn convolveRows = convolveRowsBaseline;
    GruGatesFn gruGates = gruGatesBaseline;
    const char* name = "baseline";

    void select (bool allowWide) noexcept
    {
        linearBatch = linearBatchBaseline;
        linearPacked = linearPackedBaseline;
        linearPackedPair = linearPackedPairBaseline;
        convolveRows = convolveRowsBaseline;
        gruGates = gruGatesBaseline;
        name = "baseline";
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        __builtin_cpu_init();
        if (allowWide && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        {
            linearBatch = linearBatchAvx2;
            linearPacked = linearPackedAvx2;
            linearPackedPair = linearPackedPairAvx2;
            convolveRows = convolveRowsAvx2;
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

size_t packedWeightCount (int in, int out) noexcept
{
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
