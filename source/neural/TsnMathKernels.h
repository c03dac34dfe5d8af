// The network's vector kernels, included by TsnMath.cpp once per instruction set, each time into its own
// namespace and, for the wider sets, under a target pragma: every function here, the inlined helpers
// too, is then compiled for that set. (A helper compiled for the baseline and only inlined into a wider
// function has its vector operations lowered for the baseline first: a broadcast becomes eight inserts.)
// Before including, the includer defines Vec8, Vec4, Int8 and Wide, the vector type of the packed products.
// No include guard: meant to be included more than once.

[[gnu::always_inline]] inline Vec8 load8 (const float* p) noexcept
{
    // Copying through memcpy puts no alignment requirement on p, and the compiler turns it into
    // one unaligned vector load.
    Vec8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

[[gnu::always_inline]] inline float sum8 (Vec8 v) noexcept
{
    // Lane i is added to lane i + 4 first and the four partial sums in a fixed tree, so the
    // reduction order does not vary from call to call.
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

/** Four output rows against two input vectors at a time: each weight load serves two vectors and
    each input load four rows, all with float32 accumulation. */
[[gnu::always_inline]] inline void linearBatchBody (const float* W, const float* b, int in, int out, const float* X,
                                                    int ldX, float* Y, int ldY, int count) noexcept
{
    // in rounded down to a multiple of eight, e.g. in 21 gives 16; inputs 16 to 20 go through the
    // scalar tails.
    const int in8 = in & ~7;
    int o = 0;
    // Only a single vector takes the eight-row path; afterwards o is the first row left, e.g. out
    // 13 does rows 0 to 7 here, 8 to 11 in the four-row loop and 12 in the last loop.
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
                // A null bias adds zero.
                Y[o + r] = (b ? b[o + r] : 0.0f) + s;
            }
        }
    }
    // Blocks of four rows, all of them for batches, or the rows left after the eight-row blocks
    // for a single vector.
    for (; o + 4 <= out; o += 4)
    {
        const float* w0 = W + (size_t) o * (size_t) in;
        const float* w1 = w0 + in;
        const float* w2 = w1 + in;
        const float* w3 = w2 + in;
        const float b0 = b ? b[o] : 0.0f, b1 = b ? b[o + 1] : 0.0f, b2 = b ? b[o + 2] : 0.0f, b3 = b ? b[o + 3] : 0.0f;
        int t = 0;
        // Vectors are taken two at a time, so each of the four weight loads per step feeds two
        // accumulators.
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
        // With an odd count, the last vector goes through this single-vector loop.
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
    // Rows past the last multiple of four are done one at a time for every vector.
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

// Floats per vector: 4 for Vec4, 8 for Vec8, so a 16-output panel is NV = 4 or 2 vectors.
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
    // x - 0 is x for every x, so this folds to one broadcast (x + 0 would not: -0 + 0 is +0).
    return x - V{};
}

/** Adds the bias to one panel's sums and stores them: all kPanelWidth, or the outputs left in the last panel. */
template <typename V>
[[gnu::always_inline]] inline void finishPanel (const float* sums, const float* b, int o, int out, float* y) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    // A full panel is stored with whole vectors; a partial last panel is stored one float at a
    // time, so nothing past out is written. Example: out 20, o 16 stores 4 floats.
    if (o + kPanelWidth <= out)
    {
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            storeV (y + v * L,
                    b != nullptr ? loadV<V> (sums + v * L) + loadV<V> (b + o + v * L) : loadV<V> (sums + v * L));
        return;
    }
    for (int j = 0; j < out - o; ++j)
        y[j] = b != nullptr ? sums[j] + b[o + j] : sums[j];
}

/** NT vectors against one panel: every weight register serves NT vectors, every broadcast a panel. The
    accumulators are touched with constant indices only, so that they live in registers. */
template <typename V, int NT>
[[gnu::always_inline]] inline void panelVectors (const float* panel, const float* b, int o, int in, int out,
                                                 const float* X, int ldX, float* Y, int ldY) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    // NT x NV accumulators: 6 x 2 for Vec8 and 3 x 4 for Vec4, twelve either way.
    V acc[NT][NV];
#pragma GCC unroll 8
    for (int t = 0; t < NT; ++t)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            acc[t][v] = V{};
    const float* w = panel;
    // w steps one panel row of 16 floats per input, matching packWeights' input-major order inside
    // a panel.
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
    // The sums go through an aligned stack array so that finishPanel can store a partial last
    // panel element by element.
    alignas (32) float sums[NT][kPanelWidth];
#pragma GCC unroll 8
    for (int t = 0; t < NT; ++t)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            storeV (sums[t] + v * L, acc[t][v]);
    for (int t = 0; t < NT; ++t)
        finishPanel<V> (sums[t], b, o, out, Y + (size_t) t * (size_t) ldY + (size_t) o);
}

/** One vector against NP consecutive panels: NP * NV independent accumulation chains. */
template <typename V, int NP>
[[gnu::always_inline]] inline void vectorPanels (const float* P, int p, const float* b, int in, int out, const float* x,
                                                 float* y) noexcept
{
    constexpr int L = lanes<V>, NV = kPanelWidth / L;
    // Floats per panel; panel p + q starts q strides after panel p.
    const size_t stride = (size_t) in * kPanelWidth;
    const float* w = P + (size_t) p * stride;
    V acc[NP][NV];
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            acc[q][v] = V{};
    // Each broadcast of x[i] feeds NP x NV multiply-adds from NP panels.
    for (int i = 0; i < in; ++i, w += kPanelWidth)
    {
        const V s = splat<V> (x[i]);
#pragma GCC unroll 8
        for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                acc[q][v] += s * loadV<V> (w + (size_t) q * stride + v * L);
    }
    alignas (32) float sums[NP][kPanelWidth];
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
            storeV (sums[q] + v * L, acc[q][v]);
    for (int q = 0; q < NP; ++q)
        finishPanel<V> (sums[q], b, (p + q) * kPanelWidth, out, y + (p + q) * kPanelWidth);
}

/** Register blocking per width: NT vectors per panel in batches, NP panels per single vector (both
    twelve accumulators, which leave room for the operands in sixteen registers). */
template <typename V> struct Blocking
{
    // Worked accumulator counts: batches NT x NV = 6 x 2 or 3 x 4 = 12; a single vector NP x NV =
    // 6 or 12; pairs 2 x pairPanels x NV = 12 for Vec8 and 8 for Vec4.
    static constexpr bool wide = lanes<V> == 8;
    static constexpr int vectors = wide ? 6 : 3, panels = 3, pairPanels = wide ? 3 : 1;
};

template <typename V>
[[gnu::always_inline]] inline void linearPackedBody (const float* P, const float* b, int in, int out, const float* X,
                                                     int ldX, float* Y, int ldY, int count) noexcept
{
    constexpr int NT = Blocking<V>::vectors, NP = Blocking<V>::panels;
    // Example: out 40 gives 3 panels, the last holding 8 valid outputs.
    const int panels = (out + kPanelWidth - 1) / kPanelWidth;
    // A single vector runs panel groups of NP, then single panels for the rest.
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
        const int o = p * kPanelWidth;
        int t = 0;
        // Full groups of NT vectors, then the remainder (0 to NT - 1) in the switch below.
        for (; t + NT <= count; t += NT)
            panelVectors<V, NT> (panel, b, o, in, out, X + (size_t) t * (size_t) ldX, ldX,
                                 Y + (size_t) t * (size_t) ldY, ldY);
        const float* Xt = X + (size_t) t * (size_t) ldX;
        float* Yt = Y + (size_t) t * (size_t) ldY;
        // The switch turns the remainder into a compile-time NT so that the accumulators keep
        // constant indices. Example for Vec8: count 17 runs two groups of 6 and takes the default
        // case for the last 5; with Vec4 the remainder is at most 2.
        switch (count - t)
        {
            case 0:
                break;
            case 1:
                panelVectors<V, 1> (panel, b, o, in, out, Xt, ldX, Yt, ldY);
                break;
            case 2:
                panelVectors<V, 2> (panel, b, o, in, out, Xt, ldX, Yt, ldY);
                break;
            case 3:
                panelVectors<V, 3> (panel, b, o, in, out, Xt, ldX, Yt, ldY);
                break;
            case 4:
                panelVectors<V, 4> (panel, b, o, in, out, Xt, ldX, Yt, ldY);
                break;
            default:
                panelVectors<V, 5> (panel, b, o, in, out, Xt, ldX, Yt, ldY);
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
    // Both products use the same p and stride, so they must share in and out.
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
        // One broadcast per product per input, each feeding its own NP x NV accumulators.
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
    alignas (32) float sumsA[NP][kPanelWidth], sumsB[NP][kPanelWidth];
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
        {
            storeV (sumsA[q] + v * L, accA[q][v]);
            storeV (sumsB[q] + v * L, accB[q][v]);
        }
    for (int q = 0; q < NP; ++q)
    {
        const int o = (p + q) * kPanelWidth;
        finishPanel<V> (sumsA[q], ba, o, out, ya + o);
        finishPanel<V> (sumsB[q], bb, o, out, yb + o);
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
    // Example: out 40 with Vec8 is one group of 3 panels; with Vec4, pairPanels is 1, so each
    // panel is its own pass.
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
    // kConvBlock x RX accumulators, at most 4 x 2 = 8.
    V acc[kConvBlock][RX];
#pragma GCC unroll 4
    for (int j = 0; j < kConvBlock; ++j)
#pragma GCC unroll 4
        for (int r = 0; r < RX; ++r)
            acc[j][r] = V{};
    for (int k = 0; k < K; ++k, w += kConvBlock)
    {
        // offsets[k] gives where input row k starts in R, and x the first position; the loads read
        // RX x L consecutive floats from there.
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
    // Only rows outputs are stored: the zero-padded weights of a last partial block compute sums
    // that are dropped.
    for (int j = 0; j < rows; ++j)
    {
        // b is read without a null check, so unlike the linear products a bias must be given. A
        // null slopes becomes slope 1, turning the select below into the identity.
        const V bias = splat<V> (b[j]), slope = splat<V> (slopes != nullptr ? slopes[j] : 1.0f);
#pragma GCC unroll 4
        for (int r = 0; r < RX; ++r)
        {
            const V v = acc[j][r] + bias;
            // The vector comparison gives a per-lane mask, so the select applies the slope only to
            // the negative lanes.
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
        // Block q = o / 4 starts at q x K x 4 = o x K floats.
        const float* w = P + (size_t) o * (size_t) K;
        // Example: cout 6 at o 4 leaves 2 outputs.
        const int rows = std::min (kConvBlock, cout - o);
        const float* slopesO = slopes != nullptr ? slopes + o : nullptr;
        float* y = Y + (size_t) o * (size_t) ldY;
        int x = 0;
        // Positions in runs of 2L, then L, then one at a time. Example n 37: Vec8 does 0 to 31 in
        // two runs of 16 and 5 scalar positions; Vec4 does four runs of 8, one of 4 and 1 scalar
        // position.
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

/** fastExp on eight lanes: the same clamp, rounding and polynomial as the scalar form. */
[[gnu::always_inline]] inline Vec8 fastExp8 (Vec8 a) noexcept
{
    // Subtracting from and adding to the zero vector broadcasts the bounds.
    const Vec8 lo = Vec8{} - 87.0f, hi = Vec8{} + 87.0f;
    a = a >= lo ? a : lo; // NaN lanes too, as in the scalar form
    // After the first clamp a is no longer NaN, so this comparison is well defined.
    a = a > hi ? hi : a;
    const Vec8 t = a * 1.442695f;
    const Vec8 rounded = t + 0.5f;
    // The conversion truncates toward zero, which for a negative rounded is one above its floor: t
    // -2.8 gives rounded -2.3 and n -2; the next line makes it -3, so f = 0.2.
    Int8 n = __builtin_convertvector(rounded, Int8);
    n += (__builtin_convertvector(n, Vec8) > rounded); // true lanes are -1: floor for negative inputs
    const Vec8 f = t - __builtin_convertvector(n, Vec8);
    const Vec8 p =
        1.0f + f * (0.6931472f +
                    f * (0.24022651f +
                         f * (0.055504110f +
                              f * (0.0096181286f + f * (0.0013333558f + f * (0.00015403530f + f * 0.000015252734f))))));
    // n times 2^23 plus the bits of 1.0f sets the exponent field to n + 127; the clamp keeps n
    // within about -125 to 126, so the exponent stays normal. The vector cast reinterprets the
    // bits as floats.
    const Int8 bits = n * (1 << 23) + 0x3F800000;
    return p * (Vec8) bits;
}

[[gnu::always_inline]] inline void gruGatesBody (const float* gi, const float* gh, float* h, int n) noexcept
{
    int u = 0;
    // Eight units at a time; the scalar tail uses fastSigmoid and fastTanh with the same formulas.
    for (; u + 8 <= n; u += 8)
    {
        // gi and gh hold the reset, update and candidate blocks at offsets 0, n and 2n.
        const Vec8 r = 1.0f / (1.0f + fastExp8 (-(load8 (gi + u) + load8 (gh + u))));
        const Vec8 z = 1.0f / (1.0f + fastExp8 (-(load8 (gi + n + u) + load8 (gh + n + u))));
        const Vec8 c = 2.0f / (1.0f + fastExp8 (-2.0f * (load8 (gi + 2 * n + u) + r * load8 (gh + 2 * n + u)))) - 1.0f;
        // h[u] is read before being overwritten, so the update can be done in place.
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

/** The gates of kPanelWidth units from their recurrent sums (r, z, n rows of one block side by side):
    the arithmetic of gruGatesBody, with gh = sums + bhh, read from stride h apart (gate blocks). */
[[gnu::always_inline]] inline void gruGates16 (const float* sums, const float* b, const float* x, const float* prev,
                                               float* out, int h) noexcept
{
#pragma GCC unroll 2
    // The 16 units of a block go as two halves of eight.
    for (int c = 0; c < kPanelWidth; c += 8)
    {
        // sums holds the r, z and n rows of the block 16 apart, as packed; the bias and input
        // parts are read with stride h, their gate-block layout.
        const Vec8 ghR = load8 (sums + c) + load8 (b + c);
        const Vec8 ghZ = load8 (sums + kPanelWidth + c) + load8 (b + h + c);
        const Vec8 ghN = load8 (sums + 2 * kPanelWidth + c) + load8 (b + 2 * h + c);
        const Vec8 r = 1.0f / (1.0f + fastExp8 (-(load8 (x + c) + ghR)));
        const Vec8 z = 1.0f / (1.0f + fastExp8 (-(load8 (x + h + c) + ghZ)));
        const Vec8 n = 2.0f / (1.0f + fastExp8 (-2.0f * (load8 (x + 2 * h + c) + r * ghN))) - 1.0f;
        // A null state counts as zeros, leaving (1 - z) * n.
        const Vec8 hn = (1.0f - z) * n + z * (prev != nullptr ? load8 (prev + c) : Vec8{});
        std::memcpy (out + c, &hn, sizeof (hn));
    }
}

/** gruGates16 for the block of units from u; a last block that is not full goes through padded copies, so
    that units past h are neither read nor written. */
[[gnu::always_inline]] inline void gruBlockGates (const float* sums, const float* bhh, const float* gi,
                                                  const float* hPrev, float* hOut, int u, int h) noexcept
{
    // A full block reads and writes in place.
    if (u + kPanelWidth <= h)
    {
        gruGates16 (sums, bhh + u, gi + u, hPrev != nullptr ? hPrev + u : nullptr, hOut + u, h);
        return;
    }
    const int valid = h - u;
    // The padding lanes stay zero, so they compute finite values that are never copied out; the
    // copies are 16 apart, hence the stride kPanelWidth passed below.
    alignas (32) float b[3 * kPanelWidth] = {}, x[3 * kPanelWidth] = {}, prev[kPanelWidth] = {}, out[kPanelWidth];
    for (int g = 0; g < 3; ++g)
        for (int j = 0; j < valid; ++j)
        {
            b[g * kPanelWidth + j] = bhh[g * h + u + j];
            x[g * kPanelWidth + j] = gi[g * h + u + j];
        }
    if (hPrev != nullptr)
        for (int j = 0; j < valid; ++j)
            prev[j] = hPrev[u + j];
    gruGates16 (sums, b, x, prev, out, kPanelWidth);
    for (int j = 0; j < valid; ++j)
        hOut[u + j] = out[j];
}

/** The recurrent sums of one block of units (3 gates x kPanelWidth rows) for NS state vectors; a null
    state (one vector only) is the zero state, whose sums are zero. */
template <typename V, int NS>
[[gnu::always_inline]] inline void gruBlockSums (const float* const* P, const float* const* hPrev, int h,
                                                 float (*sums)[3 * kPanelWidth]) noexcept
{
    // R is the 48 floats of one input row of a block; each state needs 3 x NV accumulators, 6 for
    // Vec8 and 12 for Vec4.
    constexpr int L = lanes<V>, NV = kPanelWidth / L, R = 3 * kPanelWidth;
    V acc[NS][3 * NV];
#pragma GCC unroll 2
    for (int d = 0; d < NS; ++d)
#pragma GCC unroll 12
        for (int v = 0; v < 3 * NV; ++v)
            acc[d][v] = V{};
    // Only the first state is tested: gruStepPairBody uses NS 2 only when both states are null or
    // both are given.
    if (hPrev[0] != nullptr)
    {
        const float* w[NS];
        const float* x[NS];
        for (int d = 0; d < NS; ++d)
        {
            w[d] = P[d];
            x[d] = hPrev[d];
        }
        // For input i, the 48 weights of all three gates of the block are contiguous at i x R.
        for (int i = 0; i < h; ++i)
        {
#pragma GCC unroll 2
            for (int d = 0; d < NS; ++d)
            {
                const V s = splat<V> (x[d][i]);
#pragma GCC unroll 12
                for (int v = 0; v < 3 * NV; ++v)
                    acc[d][v] += s * loadV<V> (w[d] + (size_t) i * R + v * L);
            }
        }
    }
#pragma GCC unroll 2
    for (int d = 0; d < NS; ++d)
#pragma GCC unroll 12
        for (int v = 0; v < 3 * NV; ++v)
            storeV (sums[d] + v * L, acc[d][v]);
}

/** One step of two GRUs of h units each (P from packGruWeights). Both states in one pass where the register
    file holds both sets of sums, else one after the other. */
template <typename V>
[[gnu::always_inline]] inline void gruStepPairBody (const float* Pa, const float* bhhA, const float* giA,
                                                    const float* hPrevA, float* hOutA, const float* Pb,
                                                    const float* bhhB, const float* giB, const float* hPrevB,
                                                    float* hOutB, int h) noexcept
{
    // Both states share one pass only with Vec8 (2 x 6 accumulators) and when both are null or
    // both given; with Vec4 one state already takes twelve.
    const bool together = lanes<V> == 8 && (hPrevA == nullptr) == (hPrevB == nullptr);
    // Floats per block of 16 units, matching packGruWeights' block index k.
    const size_t blockStride = (size_t) h * 3 * kPanelWidth;
    alignas (32) float sums[2][3 * kPanelWidth];
    // u and k advance together; example h 20: block 0 is units 0 to 15, block 1 units 16 to 19
    // through the padded path.
    for (int u = 0, k = 0; u < h; u += kPanelWidth, ++k)
    {
        const float* P[2] = {Pa + (size_t) k * blockStride, Pb + (size_t) k * blockStride};
        const float* prev[2] = {hPrevA, hPrevB};
        // With both states null, the sums are zero without touching the weights.
        if (together && hPrevA == nullptr)
        {
            std::fill (sums[0], sums[0] + 3 * kPanelWidth, 0.0f);
            std::fill (sums[1], sums[1] + 3 * kPanelWidth, 0.0f);
        }
        else if (together)
            gruBlockSums<V, 2> (P, prev, h, sums);
        else
        {
            gruBlockSums<V, 1> (P, prev, h, sums);
            gruBlockSums<V, 1> (P + 1, prev + 1, h, sums + 1);
        }
        // Every block's sums read all h entries of the previous state, so writing hOut while later
        // blocks remain is why hOut must not overlap hPrev.
        gruBlockGates (sums[0], bhhA, giA, hPrevA, hOutA, u, h);
        gruBlockGates (sums[1], bhhB, giB, hPrevB, hOutB, u, h);
    }
}

//==============================================================================
// The entry points of this instruction set; Wide is the vector type of the packed products.

void linearBatchKernel (const float* W, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                        int count) noexcept
{
    // linearBatchBody works on Vec8 whatever Wide is; only the instruction set it is compiled for
    // differs.
    linearBatchBody (W, b, in, out, X, ldX, Y, ldY, count);
}

void linearPackedKernel (const float* P, const float* b, int in, int out, const float* X, int ldX, float* Y, int ldY,
                         int count) noexcept
{
    linearPackedBody<Wide> (P, b, in, out, X, ldX, Y, ldY, count);
}

void linearPackedPairKernel (const float* Pa, const float* ba, const float* xa, float* ya, const float* Pb,
                             const float* bb, const float* xb, float* yb, int in, int out) noexcept
{
    linearPackedPairBody<Wide> (Pa, ba, xa, ya, Pb, bb, xb, yb, in, out);
}

void convolveRowsKernel (const float* P, const float* b, const float* slopes, int K, int cout, const float* R,
                         const int* offsets, int n, float* Y, int ldY) noexcept
{
    convolveRowsBody<Wide> (P, b, slopes, K, cout, R, offsets, n, Y, ldY);
}

void gruGatesKernel (const float* gi, const float* gh, float* h, int n) noexcept
{
    // The gate arithmetic is Vec8 in every set as well; only the packed products and the
    // convolution use Wide.
    gruGatesBody (gi, gh, h, n);
}

void gruStepPairKernel (const float* Pa, const float* bhhA, const float* giA, const float* hPrevA, float* hOutA,
                        const float* Pb, const float* bhhB, const float* giB, const float* hPrevB, float* hOutB,
                        int h) noexcept
{
    gruStepPairBody<Wide> (Pa, bhhA, giA, hPrevA, hOutA, Pb, bhhB, giB, hPrevB, hOutB, h);
}
