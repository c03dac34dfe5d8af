/*
 * Implements the network's per-hop computation. bindWeights checks the architecture and binds
 * every tensor by name from the parsed blob. It copies weights into aligned packed storage owned
 * by packedWeights, and it sizes all state and work buffers before calling reset. process then
 * runs, in order: FiLM conditioning, ERB and complex features, convolution encoders, fusion, the
 * core blocks, the deep-filter head, a skip-connected decoder, the output heads and a GRU
 * smoother. Convolutions with more than one time tap keep a ring of recent input frames in their
 * planes, and core and smoother GRUs carry state between hops. Calls must therefore follow the
 * hops in order. Unpacked weight pointers point into the blob's tensor map.
 */
#include "neural/TsnEngine.h"

#include "neural/TsnFeatures.h"
#include "neural/TsnMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tsn
{
namespace
{
// Marked noreturn so the binding lambdas can call it in a size check and still end with a plain
// return.
[[noreturn]] void wrongSize (const std::string& name)
{
    throw std::runtime_error ("Tensor-Groesse falsch: " + name);
}

/** A NaN or infinite weight would reach the float-to-int step of the fast exponential and poison every
    later hop, so such a blob is refused at binding. */
const float* finiteData (const Tensor& t, const std::string& name)
{
    // Every value is scanned on each bind, so one bad entry anywhere in the tensor refuses the
    // whole blob.
    for (const float v : t.data)
        if (!std::isfinite (v))
            throw std::runtime_error ("Tensor-Werte nicht endlich: " + name);
    return t.data.data();
}

/** Sum of n values in eight interleaved partial sums: without reassociation the compiler could only add
    them one after the other, each add waiting for the last; this way they stay in vector lanes. */
float sumOf (const float* x, int n) noexcept
{
    // Values beyond the last full group of 8 go to the partial sum at index c & 7. For example,
    // with n = 13, values 8 to 12 land in sums 0 to 4.
    float part[8] = {};
    int c = 0;
    for (; c + 8 <= n; c += 8)
        for (int j = 0; j < 8; ++j)
            part[j] += x[c + j];
    for (; c < n; ++c)
        part[c & 7] += x[c];
    return ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
}

void layerNorm (const float* in, const TsnEngine::Norm& norm, int n, float* out) noexcept
{
    // Two passes: first the mean, then the variance from the squared deviations, with 0.00001
    // added before the square root so a constant row does not divide by zero. out must not overlap
    // in, because out holds the scratch deviations while in is still read.
    const float mean = sumOf (in, n) / (float) n;
    for (int c = 0; c < n; ++c)
        out[c] = (in[c] - mean) * (in[c] - mean); // out as scratch for the squared deviations
    const float var = sumOf (out, n) / (float) n;
    const float inv = 1.0f / std::sqrt (var + 0.00001f);
    for (int c = 0; c < n; ++c)
        out[c] = (in[c] - mean) * inv * norm.scale[c] + norm.shift[c];
}

/** Sub-pixel shuffle: output channel q at position 2x + r is input channel 2q + r at x. */
void shuffle (const float* in, int outChannels, int width, float* out) noexcept
{
    // For example, output channel 0 at position 3 (x = 1, r = 1) takes input channel 1 at position
    // 1. The output is twice as wide with half the channels.
    for (int q = 0; q < outChannels; ++q)
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < width; ++x)
                out[(size_t) q * (size_t) (2 * width) + (size_t) (2 * x + r)] =
                    in[(size_t) (2 * q + r) * (size_t) width + (size_t) x];
}

// out must hold countA + countB values. The data pointer is returned so that the call can be used
// directly as a convolution input.
float* concat2 (const std::vector<float>& a, size_t countA, const std::vector<float>& b, size_t countB,
                std::vector<float>& out) noexcept
{
    std::copy (a.begin(), a.begin() + (std::ptrdiff_t) countA, out.begin());
    std::copy (b.begin(), b.begin() + (std::ptrdiff_t) countB, out.begin() + (std::ptrdiff_t) countA);
    return out.data();
}
void apply (const TsnEngine::Linear& l, const float* X, int ldX, float* Y, int ldY, int count) noexcept
{
    linearPacked (l.packed, l.bias, l.in, l.out, X, ldX, Y, ldY, count);
}
} // namespace

// 16 extra floats (64 bytes) guarantee room to step forward to a 64-byte boundary. For example, an
// address 16 past a boundary skips 48 bytes, which is 12 floats.
float* TsnEngine::storage (size_t count)
{
    // Aligned so that each input row of a panel is one cache line, and no vector load splits across two.
    std::vector<float> v (count + 16, 0.0f);
    const auto address = reinterpret_cast<uintptr_t> (v.data());
    float* aligned = v.data() + ((64 - address % 64) % 64) / sizeof (float);
    packedWeights.push_back (std::move (v)); // moving keeps the buffer, so aligned stays valid
    return aligned;
}

const float* TsnEngine::packedCopy (const float* W, int in, int out)
{
    float* p = storage (packedWeightCount (in, out));
    packWeights (W, in, out, p);
    return p;
}

// Parsing invalidates any earlier binding, so bindWeights must run again before process.
std::string TsnEngine::loadBlob (const void* data, size_t size)
{
    bound = false;
    return weights.parse (data, size);
}

// Any missing tensor, wrong size or non-finite value throws std::runtime_error partway through. In
// that case bound stays false, because it is set only at the very end.
void TsnEngine::bindWeights()
{
    bound = false;
    packedWeights.clear();
    const auto need = [this] (const std::string& name, uint64_t count) -> const float*
    {
        const Tensor& t = weights.need (name);
        if ((uint64_t) t.data.size() != count)
            wrongSize (name);
        return finiteData (t, name);
    };
    // Slope vectors carry no size check of their own, but fewer values than channels would be read past.
    const auto needSlopes = [this] (const std::string& name, uint64_t atLeast) -> const float*
    {
        const Tensor& t = weights.need (name);
        if ((uint64_t) t.data.size() < atLeast)
            wrongSize (name);
        return finiteData (t, name);
    };

    // Everything below is sized from these constants, so they are checked before anything is allocated.
    if (const auto problem = Blob::checkArchitecture (weights.arch); !problem.empty())
        throw std::runtime_error (problem);
    const uint32_t* a = weights.arch;
    cfg = Config{(int) a[archDfBins],   (int) a[archDfOrder],    (int) a[archErbBands], (int) a[archHidden],
                 (int) a[archEncWidth], (int) a[archCoreBlocks], (int) a[archEmbDim],   (int) a[archSmootherHidden],
                 (int) a[archDfHidden], (int) a[archFreqBins]};
    const int E = cfg.erbBands, F = cfg.freqBins, S = cfg.dfBins, O = cfg.dfOrder, H = cfg.hidden, W = cfg.encWidth,
              C = cfg.embDim, B = cfg.coreBlocks, Hs = cfg.smootherHidden, D = cfg.dfHidden;
    if (W <= 0 || E <= 0 || S <= 0 || F <= 0 || C <= 0 || S % 4 != 0 || E % 2 != 0)
        throw std::runtime_error ("unerwartete Architektur-Konstanten im Blob");

    // 1. Configuration floats.
    const Tensor& meta = weights.need ("meta.cfg_floats");
    // Only indices 4 to 9 are used, so at least 10 values are required.
    if (meta.data.size() < 10)
        throw std::runtime_error ("meta.cfg_floats zu klein");
    finiteData (meta, "meta.cfg_floats");
    erbFeatScale = meta.data[4];
    specPower = meta.data[5];
    erbMeanInit = meta.data[6];
    specNormInit = meta.data[7];
    betaMax = meta.data[8];
    normAlpha = meta.data[9];

    // 2. ERB filter matrix and the per-bin weights derived from it.
    erbFb = need ("erb_fe.fb_t", (uint64_t) E * (uint64_t) F);
    // binNorm and erbRowsOfBins are derived once from the ERB matrix here and handed to the
    // feature code on every hop.
    binNorm.assign ((size_t) F, 0.0f);
    computeBinNorm (erbFb, F, E, binNorm.data());
    erbRowsOfBins = ErbRows::of (erbFb, F, E);

    const auto bindConv = [&] (Conv& c, const std::string& prefix, const std::string& act, int cin, int cout, int kT,
                               int kF, int stride, int pad, int groups, int win)
    {
        c = Conv{};
        c.cin = cin;
        c.cout = cout;
        c.kT = kT;
        c.kF = kF;
        c.stride = stride;
        c.pad = pad;
        c.groups = groups;
        c.win = win;
        // For example, with win 64, pad 1, kF 3 and stride 2, the output width is (2 + 64 - 3) / 2
        // + 1 = 32.
        c.wout = (2 * pad + win - kF) / stride + 1;
        // The weight holds cin / groups input channels per output, times kT time taps, times cout,
        // times kF frequency taps.
        c.weight =
            need (prefix + ".weight", (uint64_t) (cin / groups) * (uint64_t) kT * (uint64_t) cout * (uint64_t) kF);
        c.bias = need (prefix + ".bias", (uint64_t) cout);
        // An empty activation name binds no slopes, and convStep receives a null activation for
        // that convolution.
        c.act = act.empty() ? nullptr : needSlopes (act, (uint64_t) cout);
        prepareConv (c);
    };
    const auto bindLinear = [&] (Linear& l, const std::string& prefix, int in, int out)
    {
        l.in = in;
        l.out = out;
        l.weight = need (prefix + ".weight", (uint64_t) in * (uint64_t) out);
        l.bias = need (prefix + ".bias", (uint64_t) out);
        l.packed = packedCopy (l.weight, in, out);
    };
    const auto bindGru = [&] (Gru& g, const std::string& prefix, int in, int h, bool packInput = true)
    {
        g.in = in;
        g.h = h;
        g.wih = need (prefix + ".weight_ih_l0", 3ull * (uint64_t) h * (uint64_t) in);
        g.whh = need (prefix + ".weight_hh_l0", 3ull * (uint64_t) h * (uint64_t) h);
        g.bih = need (prefix + ".bias_ih_l0", 3ull * (uint64_t) h);
        g.bhh = need (prefix + ".bias_hh_l0", 3ull * (uint64_t) h);
        // Without input packing, the input weights stay unpacked because intraIn replaces them.
        // The recurrent weights get the layout used by gruStepPair instead of the plain packed
        // layout.
        g.wihP = packInput ? packedCopy (g.wih, in, 3 * h) : nullptr;
        if (packInput)
            g.whhP = packedCopy (g.whh, h, 3 * h);
        else
        {
            float* p = storage (packedGruCount (h));
            packGruWeights (g.whh, h, p);
            g.whhP = p;
        }
    };

    // 3. Encoders and fusion.
    bindConv (encErb[0], "enc_erb.0.conv", "enc_erb.0.act.weight", 1, c1, 2, 3, 1, 1, 1, E);
    bindConv (encErb[1], "enc_erb.1.conv", "enc_erb.1.act.weight", c1, c2, 2, 3, 2, 1, 2, encErb[0].wout);
    bindConv (encErb[2], "enc_erb.2.conv", "enc_erb.2.act.weight", c2, c3, 2, 3, 2, 1, 2, encErb[1].wout);
    bindConv (encLf[0], "enc_lf.0.conv", "enc_lf.0.act.weight", 2, l1, 2, 5, 4, 2, 1, S);
    bindConv (encLf[1], "enc_lf.1.conv", "enc_lf.1.act.weight", l1, l2, 2, 5, 4, 2, 2, encLf[0].wout);
    bindConv (fusion, "fusion", "", l2 + c3, C, 1, 1, 1, 0, 1, W);
    fusionAct = needSlopes ("fusion_act.weight", (uint64_t) C);
    // With the frozen E = 64 and S = 256, the ERB path goes 64 to 64 to 32 to 16. The
    // low-frequency path goes (4 + 256 - 5) / 4 + 1 = 64, then (4 + 64 - 5) / 4 + 1 = 16. Both
    // must end at W.
    if (encErb[2].wout != W || encLf[1].wout != W)
        throw std::runtime_error ("unerwartete Architektur-Konstanten im Blob");

    // 4. FiLM: the trunk's bias sets its width.
    const Tensor& trunkBias = weights.need ("film.trunk.0.bias");
    // The trunk width comes from the tensor itself, so it is bounded before anything is sized from
    // it.
    if (trunkBias.data.size() > kMaxLayerWidth)
        wrongSize ("film.trunk.0.bias");
    const int T = (int) trunkBias.data.size();
    bindLinear (filmTrunk, "film.trunk.0", 4, T);
    // There is one head more than there are core blocks. process uses head 0 after fusion and head
    // k + 1 after core block k.
    filmHeads.assign ((size_t) B + 1, Linear{});
    for (int j = 0; j <= B; ++j)
        bindLinear (filmHeads[(size_t) j], "film.heads." + std::to_string (j), T, 2 * C);

    // 5. Core blocks.
    core.assign ((size_t) B, CoreBlock{});
    for (int k = 0; k < B; ++k)
    {
        const std::string p = "core." + std::to_string (k) + ".";
        auto& blk = core[(size_t) k];
        bindGru (blk.intraFwd, p + "intra_fwd.gru", C, H, false); // input products in intraIn, steps by gruStepPair
        bindGru (blk.intraBwd, p + "intra_bwd.gru", C, H, false);
        bindGru (blk.inter, p + "inter.gru", C, H);
        blk.intraIn = Linear{};
        blk.intraIn.in = C;
        blk.intraIn.out = 2 * 3 * H;
        // The forward input weights are followed by the backward ones, which makes a single C to
        // 6H product. Each row of gi then holds the forward gates and then the backward gates.
        std::vector<float> stacked (blk.intraFwd.wih, blk.intraFwd.wih + 3 * H * C);
        stacked.insert (stacked.end(), blk.intraBwd.wih, blk.intraBwd.wih + 3 * H * C);
        float* stackedBias = storage ((size_t) blk.intraIn.out);
        std::copy (blk.intraFwd.bih, blk.intraFwd.bih + 3 * H, stackedBias);
        std::copy (blk.intraBwd.bih, blk.intraBwd.bih + 3 * H, stackedBias + 3 * H);
        blk.intraIn.weight = nullptr; // only the packed copy exists
        blk.intraIn.bias = stackedBias;
        blk.intraIn.packed = packedCopy (stacked.data(), C, blk.intraIn.out);
        bindLinear (blk.intraProj, p + "intra_proj", 2 * H, C);
        bindLinear (blk.interProj, p + "inter_proj", H, C);
        blk.intraLn = {need (p + "intra_ln.weight", (uint64_t) C), need (p + "intra_ln.bias", (uint64_t) C)};
        blk.interLn = {need (p + "inter_ln.weight", (uint64_t) C), need (p + "inter_ln.bias", (uint64_t) C)};
        // Each of the W positions keeps its own recurrent state of H values across hops.
        blk.interState.assign ((size_t) W * (size_t) H, 0.0f);
    }

    // 6. Deep-filter head: each of the W positions produces the taps of S / W bins.
    const int P2 = (S / W) * O * 2;
    bindLinear (dfH1, "df_h1", C, D);
    // At least one slope is required, and process uses only the first.
    dfAct = needSlopes ("df_act.weight", 1);
    bindLinear (dfH2, "df_h2", D, P2);

    // 7. Decoder.
    bindConv (dec[0], "dec.0.conv.conv", "dec.0.conv.act.weight", C + c3, 2 * c2, 2, 3, 1, 1, 2, W);
    bindConv (dec[1], "dec.1.conv.conv", "dec.1.conv.act.weight", 2 * c2, 2 * c1, 2, 3, 1, 1, 2, 2 * W);
    bindConv (dec[2], "dec.2.conv.conv", "dec.2.conv.act.weight", 2 * c1, c1, 2, 3, 1, 1, 2, 4 * W);
    // The decoder's last convolution takes 4W positions at stride 1 with pad 1 and kF 3, so its
    // width stays 4W. That must equal the band count E.
    if (dec[2].wout != E)
        throw std::runtime_error ("unerwartete Architektur-Konstanten im Blob");

    // 8. Heads.
    bindConv (headGain, "head_gain", "", c1, 1, 1, 1, 1, 0, 1, E);
    bindConv (headPspeech, "head_pspeech", "", c1, 1, 1, 1, 1, 0, 1, E);
    bindConv (headPfeedback, "head_pfeedback", "", c1, 1, 1, 1, 1, 0, 1, E);
    bindConv (headComp, "head_comp", "", c1, 3, 1, 1, 1, 0, 1, E);
    // Besides being packed, the VAD head's weights are read directly in process as one weight per
    // channel.
    bindLinear (headVad, "head_vad", c1, 1);

    // 9. Smoother.
    bindGru (smoother, "smoother.gru.gru", 2 * E, Hs);
    bindLinear (smootherLin, "smoother.lin", Hs, E);

    // 10. State and work buffers.
    const auto size = [] (std::vector<float>& v, size_t n) { v.assign (n, 0.0f); };
    size (erbMean, (size_t) E);
    size (specMean, (size_t) S);
    size (smootherState, (size_t) Hs);
    size (prevMask, (size_t) E);
    size (power, (size_t) F);
    size (erbFeat, (size_t) E);
    size (lfFeat, 2 * (size_t) S);
    size (e1, (size_t) c1 * (size_t) encErb[0].wout);
    size (e2, (size_t) c2 * (size_t) encErb[1].wout);
    size (e3, (size_t) c3 * (size_t) W);
    size (lf1, (size_t) l1 * (size_t) encLf[0].wout);
    size (lf2, (size_t) l2 * (size_t) W);
    size (fusionIn, (size_t) (c3 + l2) * (size_t) W);
    size (fusionOut, (size_t) C * (size_t) W);
    size (x, (size_t) W * (size_t) C);
    size (trunk, (size_t) T);
    size (filmOut, (size_t) (B + 1) * 2 * (size_t) C);
    size (gi, (size_t) W * 2 * 3 * (size_t) H);
    size (concat, (size_t) W * 2 * (size_t) H);
    size (proj, (size_t) W * (size_t) C);
    size (intraOut, (size_t) W * (size_t) C);
    size (interGh, (size_t) W * 3 * (size_t) H);
    size (dfHid, (size_t) W * (size_t) D);
    size (coreCm, (size_t) C * (size_t) W);
    size (dec0In, (size_t) (C + c3) * (size_t) W);
    size (dec0Out, 2 * (size_t) c2 * (size_t) W);
    size (dec1, (size_t) c2 * 2 * (size_t) W);
    size (dec1In, 2 * (size_t) c2 * 2 * (size_t) W);
    size (dec1Out, 2 * (size_t) c1 * 2 * (size_t) W);
    size (dec2, (size_t) c1 * 4 * (size_t) W);
    size (dec2In, 2 * (size_t) c1 * 4 * (size_t) W);
    size (dec3, (size_t) c1 * (size_t) E);
    size (headOut, 3 * (size_t) E);
    size (smIn, 2 * (size_t) E);
    size (smGi, 3 * (size_t) Hs);
    size (smGh, 3 * (size_t) Hs);
    size (smLin, (size_t) E);
    bound = true;
    // The final reset puts the running means, the mask memory and all recurrent and convolution
    // state to their initial values.
    reset();
}

void TsnEngine::reset() noexcept
{
    // The running means restart from the values stored in the blob's configuration floats.
    std::fill (erbMean.begin(), erbMean.end(), erbMeanInit);
    std::fill (specMean.begin(), specMean.end(), specNormInit);
    std::fill (smootherState.begin(), smootherState.end(), 0.0f);
    // A previous mask of 1 makes the smoother blend its first hop toward unity gain.
    std::fill (prevMask.begin(), prevMask.end(), 1.0f);
    // Fusion and the heads are pointwise convolutions with empty planes, so only the listed
    // convolutions keep frame history.
    for (Conv* c : {&encErb[0], &encErb[1], &encErb[2], &encLf[0], &encLf[1], &dec[0], &dec[1], &dec[2]})
    {
        std::fill (c->planes.begin(), c->planes.end(), 0.0f);
        c->newest = 0;
    }
    for (auto& blk : core)
        std::fill (blk.interState.begin(), blk.interState.end(), 0.0f);
}

void TsnEngine::prepareOutputs (Outputs& o) const
{
    const size_t E = (size_t) cfg.erbBands;
    // The early return means that correctly sized outputs are left as they are, and their buffers
    // are not reallocated.
    if (o.gains.size() == E)
        return;
    o.gains.assign (E, 0.0f);
    o.coefs.assign ((size_t) cfg.dfBins * (size_t) cfg.dfOrder * 2, 0.0f);
    o.pspeech.assign (E, 0.0f);
    o.pfeedback.assign (E, 0.0f);
    o.comp.assign (3 * E, 0.0f);
    o.beta.assign (E, 0.0f);
    o.vad = 0.0f;
}

// Packs each group's weights separately. It then builds an offset table that gives, for every ring
// position of the newest frame, every group and every kernel index, the index of the input value
// the kernel reads.
void TsnEngine::prepareConv (Conv& c)
{
    const int g = c.cin / c.groups, perGroup = c.cout / c.groups, K = g * c.kT * c.kF, s = c.stride;
    c.packed.assign (packedConvCount (K, perGroup) * (size_t) c.groups, 0.0f);
    for (int q = 0; q < c.groups; ++q)
        packConvWeights (c.weight + (size_t) q * (size_t) perGroup * (size_t) K, K, perGroup,
                         c.packed.data() + (size_t) q * packedConvCount (K, perGroup));

    // A pointwise convolution reads its input rows as they are; any other reads rows padded on both sides and,
    // for a stride s, split into s phases, so that position x of tap m is entry x + m / s of phase m % s.
    const bool direct = c.kT == 1 && c.pad == 0 && s == 1;
    // For example, with width 32, kF 3 and stride 2, each phase row holds 32 + 1 = 33 entries. A
    // stride of 2 with pad 1 puts tap 2 at entry x + 1 of phase 0, which is input 2(x + 1) - 1 =
    // 2x + 1. That is the same input a direct strided convolution reads.
    c.rowLength = direct ? 0 : c.wout + (c.kF - 1) / s;
    const int slotSize = c.cin * s * c.rowLength;
    c.planes.assign ((size_t) c.kT * (size_t) slotSize, 0.0f);
    c.newest = 0;
    c.offsets.assign ((size_t) c.kT * (size_t) c.groups * (size_t) K, 0);
    for (int cur = 0; cur < c.kT; ++cur)
        for (int q = 0; q < c.groups; ++q)
            for (int j = 0; j < g; ++j)
                for (int t = 0; t < c.kT; ++t)
                    for (int m = 0; m < c.kF; ++m)
                    {
                        // Tap t = kT - 1 is the newest frame, tap t the frame kT - 1 - t hops before it.
                        const int channel = q * g + j, k = (j * c.kT + t) * c.kF + m;
                        // For example, with kT = 2 and the newest frame in slot 0, the older tap t
                        // = 0 reads slot (0 - 1 + 2) % 2 = 1.
                        const int slot = (cur - (c.kT - 1 - t) + c.kT) % c.kT;
                        c.offsets[(size_t) ((cur * c.groups + q) * K + k)] =
                            direct ? channel * c.win + m
                                   : slot * slotSize + (channel * s + m % s) * c.rowLength + m / s;
                    }
}

// The new frame goes into slot newest + 1, which overwrites the oldest one. The convolution then
// uses the offsets built for that slot, and newest advances only afterwards.
void TsnEngine::convStep (Conv& c, const float* in, float* out) noexcept
{
    if (c.packed.empty())
        prepareConv (c); // only convolutions that bindWeights did not bind get here

    const int g = c.cin / c.groups, perGroup = c.cout / c.groups, K = g * c.kT * c.kF, s = c.stride;
    const float* rows = in;
    const int cur = (c.newest + 1) % c.kT;
    if (c.rowLength > 0)
    {
        // Only the entries that come from the frame change; the padding stays as prepared.
        const int L = c.rowLength;
        for (int ch = 0; ch < c.cin; ++ch)
        {
            const float* src = in + (size_t) ch * (size_t) c.win;
            float* dst = c.planes.data() + (size_t) ((cur * c.cin + ch) * s) * (size_t) L;
            for (int r = 0; r < s; ++r, dst += L)
            {
                // Entry x of phase r is input s x + r - pad: inside the frame for x in [first, end).
                const int first = c.pad > r ? (c.pad - r + s - 1) / s : 0;
                const int end = std::min (L, (c.win + c.pad - r + s - 1) / s);
                const float* from = src + (s * first + r - c.pad);
                for (int x = first; x < end; ++x, from += s)
                    dst[x] = *from;
            }
        }
        rows = c.planes.data();
    }
    const size_t packedPerGroup = packedConvCount (K, perGroup);
    for (int q = 0; q < c.groups; ++q)
        convolveRows (c.packed.data() + (size_t) q * packedPerGroup, c.bias + q * perGroup,
                      c.act != nullptr ? c.act + q * perGroup : nullptr, K, perGroup, rows,
                      c.offsets.data() + (size_t) ((cur * c.groups + q) * K), c.wout,
                      out + (size_t) q * (size_t) perGroup * (size_t) c.wout, c.wout);
    c.newest = cur;
}

// v is position-major. The head holds C gamma values and then C beta values. Gamma is applied as 1
// + gamma, so a zero head leaves v unchanged.
void TsnEngine::applyFilm (float* v, const float* head, int positions) const noexcept
{
    const int C = cfg.embDim;
    for (int p = 0; p < positions; ++p)
        for (int c = 0; c < C; ++c)
            v[(size_t) p * (size_t) C + (size_t) c] =
                (1.0f + head[c]) * v[(size_t) p * (size_t) C + (size_t) c] + head[C + c];
}

void TsnEngine::runCoreBlock (CoreBlock& blk, const float* filmHead, float* v) noexcept
{
    const int W = cfg.encWidth, C = cfg.embDim, H = cfg.hidden, G = 3 * H;

    // Intra path along frequency, both directions from a zero state. Their input products are one product,
    // and each step one pass over both recurrent weight sets, gates included.
    const int G2 = 2 * G;
    apply (blk.intraIn, v, C, gi.data(), G2, W);
    // Each state is written straight into its slot of concat, and read from there by the next step.
    for (int s = 0; s < W; ++s)
    {
        // The backward direction walks positions from the top down. Its previous state is the
        // backward half of the row above, at outB + 2H. Each row of concat holds the forward state
        // and then the backward state.
        const int pf = s, pb = W - 1 - s;
        float* outF = concat.data() + (size_t) pf * 2 * (size_t) H;
        float* outB = concat.data() + (size_t) pb * 2 * (size_t) H + (size_t) H;
        // At the first step, null previous states stand for a zero state in both directions.
        gruStepPair (blk.intraFwd.whhP, blk.intraFwd.bhh, gi.data() + (size_t) pf * (size_t) G2,
                     s == 0 ? nullptr : outF - 2 * H, outF, blk.intraBwd.whhP, blk.intraBwd.bhh,
                     gi.data() + (size_t) pb * (size_t) G2 + G, s == 0 ? nullptr : outB + 2 * H, outB, H);
    }
    apply (blk.intraProj, concat.data(), 2 * H, proj.data(), C, W);
    // This is the residual connection: the block's input is added before normalisation, and the
    // same happens on the inter path below.
    for (size_t i = 0; i < (size_t) W * (size_t) C; ++i)
        proj[i] += v[i];
    for (int p = 0; p < W; ++p)
        layerNorm (proj.data() + (size_t) p * (size_t) C, blk.intraLn, C, intraOut.data() + (size_t) p * (size_t) C);

    // Inter path along time: one GRU step per position on the state kept from the previous hop.
    linearPacked (blk.inter.wihP, blk.inter.bih, C, G, intraOut.data(), C, gi.data(), G, W);
    linearPacked (blk.inter.whhP, blk.inter.bhh, H, G, blk.interState.data(), H, interGh.data(), G, W);
    for (int p = 0; p < W; ++p)
        gruGates (gi.data() + (size_t) p * (size_t) G, interGh.data() + (size_t) p * (size_t) G,
                  blk.interState.data() + (size_t) p * (size_t) H, H);
    apply (blk.interProj, blk.interState.data(), H, proj.data(), C, W);
    for (size_t i = 0; i < (size_t) W * (size_t) C; ++i)
        proj[i] += intraOut[i];
    for (int p = 0; p < W; ++p)
        layerNorm (proj.data() + (size_t) p * (size_t) C, blk.interLn, C, v + (size_t) p * (size_t) C);

    applyFilm (v, filmHead, W);
}

void TsnEngine::process (const float* spec, const float* film, Outputs& out) noexcept
{
    const int E = cfg.erbBands, S = cfg.dfBins, W = cfg.encWidth, C = cfg.embDim, B = cfg.coreBlocks,
              Hs = cfg.smootherHidden, D = cfg.dfHidden, O = cfg.dfOrder;
    // Sizing the outputs here means process also works on an Outputs object that was never
    // prepared.
    if ((int) out.gains.size() != E)
        prepareOutputs (out);

    // FiLM conditioning: trunk (library tanh), then one (gamma, beta) pair of C values per head.
    const int T = filmTrunk.out;
    // The trunk maps the four control values through the unpacked weights, then applies tanh to
    // each element.
    linear (filmTrunk.weight, filmTrunk.bias, 4, T, film, trunk.data());
    for (int t = 0; t < T; ++t)
        trunk[(size_t) t] = std::tanh (trunk[(size_t) t]);
    for (int j = 0; j <= B; ++j)
        apply (filmHeads[(size_t) j], trunk.data(), T, filmOut.data() + (size_t) j * 2 * (size_t) C, 2 * C, 1);

    // Features and encoders.
    erbFeatures (spec, erbRowsOfBins, normAlpha, erbFeatScale, erbMean.data(), power.data(), erbFeat.data());
    complexFeatures (spec, S, normAlpha, specPower, specMean.data(), lfFeat.data());
    convStep (encErb[0], erbFeat.data(), e1.data());
    convStep (encErb[1], e1.data(), e2.data());
    convStep (encErb[2], e2.data(), e3.data());
    convStep (encLf[0], lfFeat.data(), lf1.data());
    convStep (encLf[1], lf1.data(), lf2.data());

    // Fusion, its PReLU and the first FiLM, channel-major; then position-major for the core.
    convStep (fusion, concat2 (e3, e3.size(), lf2, lf2.size(), fusionIn), fusionOut.data());
    const float* film0 = filmOut.data();
    for (int c = 0; c < C; ++c)
        for (int p = 0; p < W; ++p)
        {
            float v = fusionOut[(size_t) c * (size_t) W + (size_t) p];
            // A PReLU with one slope per channel, followed by FiLM head 0. Both are written
            // transposed into x for the core blocks.
            v = v < 0.0f ? v * fusionAct[c] : v;
            x[(size_t) p * (size_t) C + (size_t) c] = (1.0f + film0[c]) * v + film0[C + c];
        }

    for (int k = 0; k < B; ++k)
        runCoreBlock (core[(size_t) k], filmOut.data() + (size_t) (k + 1) * 2 * (size_t) C, x.data());

    // Deep-filter head: position p gives the taps of bins p * S / W onwards.
    const int P2 = (S / W) * O * 2;
    apply (dfH1, x.data(), C, dfHid.data(), D, W);
    const float dfSlope = dfAct[0];
    for (auto& h : dfHid)
        h = h < 0.0f ? h * dfSlope : h;
    // The taps are written straight into out.coefs, with W rows of P2 values each, in the bin,
    // tap, re/im order the hop processor reads.
    apply (dfH2, dfHid.data(), D, out.coefs.data(), P2, W);

    // Decoder with skip connections and sub-pixel upsampling.
    for (int p = 0; p < W; ++p)
        for (int c = 0; c < C; ++c)
            coreCm[(size_t) c * (size_t) W + (size_t) p] = x[(size_t) p * (size_t) C + (size_t) c];
    convStep (dec[0], concat2 (coreCm, coreCm.size(), e3, e3.size(), dec0In), dec0Out.data());
    // The shuffle doubles the width and halves the channels, turning 2 * c2 channels of width W
    // into c2 channels of width 2W.
    shuffle (dec0Out.data(), c2, W, dec1.data());
    convStep (dec[1], concat2 (dec1, dec1.size(), e2, e2.size(), dec1In), dec1Out.data());
    shuffle (dec1Out.data(), c1, 2 * W, dec2.data());
    convStep (dec[2], concat2 (dec2, dec2.size(), e1, e1.size(), dec2In), dec3.data());

    // Heads.
    float* gRaw = smIn.data();
    convStep (headGain, dec3.data(), headOut.data());
    for (int e = 0; e < E; ++e)
        gRaw[e] = fastSigmoid (headOut[(size_t) e]);
    convStep (headPspeech, dec3.data(), headOut.data());
    for (int e = 0; e < E; ++e)
        out.pspeech[(size_t) e] = fastSigmoid (headOut[(size_t) e]);
    convStep (headPfeedback, dec3.data(), headOut.data());
    for (int e = 0; e < E; ++e)
        out.pfeedback[(size_t) e] = fastSigmoid (headOut[(size_t) e]);
    convStep (headComp, dec3.data(), headOut.data());
    for (int e = 0; e < E; ++e)
        for (int i = 0; i < 3; ++i)
            out.comp[(size_t) e * 3 + (size_t) i] = fastSigmoid (headOut[(size_t) i * (size_t) E + (size_t) e]);

    // Each decoder channel is averaged over the bands and weighted by its VAD weight; the bias is
    // added, and a sigmoid is applied.
    float vadSum = headVad.bias[0];
    for (int c = 0; c < c1; ++c)
    {
        float mean = 0.0f;
        for (int e = 0; e < E; ++e)
            mean += dec3[(size_t) c * (size_t) E + (size_t) e];
        vadSum += headVad.weight[c] * (mean / (float) E);
    }
    out.vad = fastSigmoid (vadSum);

    // Smoother: a GRU over (raw mask, previous mask) decides per band how much of the previous mask to keep.
    std::copy (prevMask.begin(), prevMask.end(), smIn.begin() + E);
    linearPacked (smoother.wihP, smoother.bih, 2 * E, 3 * Hs, smIn.data(), 2 * E, smGi.data(), 3 * Hs, 1);
    linearPacked (smoother.whhP, smoother.bhh, Hs, 3 * Hs, smootherState.data(), Hs, smGh.data(), 3 * Hs, 1);
    gruGates (smGi.data(), smGh.data(), smootherState.data(), Hs);
    apply (smootherLin, smootherState.data(), Hs, smLin.data(), E, 1);
    for (int e = 0; e < E; ++e)
    {
        // Beta is the share of the previous mask to keep. It is limited to the range 0 to betaMax,
        // so each band always keeps at least 1 - betaMax of its raw gain.
        const float beta = std::min (std::max (fastSigmoid (smLin[(size_t) e]), 0.0f), betaMax);
        const float gain = (1.0f - beta) * gRaw[e] + beta * prevMask[(size_t) e];
        out.beta[(size_t) e] = beta;
        out.gains[(size_t) e] = gain;
        // Each smoothed gain is stored as the previous mask, which feeds both the smoother input
        // and the blend on the next hop.
        prevMask[(size_t) e] = gain;
    }
}
} // namespace tsn
