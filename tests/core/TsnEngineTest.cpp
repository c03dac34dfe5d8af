/*
 * Tests the engine that runs a network on one hop of spectrum at a time. A table of damaged weight
 * sets fixes the exact binding errors. A double-precision reference model checks the outputs over
 * several hops, and further tests check determinism, reset and finiteness on silent or huge input.
 * The linear, packed, paired, GRU and convolution kernels are each compared with plain sums. The
 * parameterised suites run once with the widest kernels and once with the baseline ones, selected
 * globally through selectKernels and restored afterwards.
 */
#include "neural/TsnEngine.h"
#include "BlobWriter.h"
#include "TsnReferenceModel.h"
#include "neural/TsnMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>

namespace
{
/** Random spectra of a plausible level (magnitudes around 1e-3 to 1e-1), reproducible from the seed. */
std::vector<std::vector<float>> randomSpectra (int hops, unsigned seed)
{
    // A fixed seed keeps every spectrum, and so every expected value, the same across runs.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> phase (-3.14159f, 3.14159f), level (-3.0f, -1.0f);
    // Each hop holds 481 complex bins as interleaved real and imaginary parts, 962 floats.
    std::vector<std::vector<float>> out ((size_t) hops, std::vector<float> (962));
    for (auto& s : out)
        for (size_t k = 0; k < 481; ++k)
        {
            // Log-uniform magnitudes: level in [-3, -1] gives 10^level between 1e-3 and 1e-1.
            const float mag = std::pow (10.0f, level (rng)), ph = phase (rng);
            s[2 * k] = mag * std::cos (ph);
            s[2 * k + 1] = mag * std::sin (ph);
        }
    return out;
}

// The fixed four-value film argument passed to every process call.
const float film[4] = {1.0f, 1.3f, 0.5f, 0.5f};

/** An engine bound to the random weight set written with a scramble seed. */
struct BoundEngine
{
    // Loading must succeed; bindWeights then resolves the tensors, and it throws on any defect,
    // which would fail the test that built the engine.
    explicit BoundEngine (uint32_t seed = 7)
    {
        bytes = tsn::randomWeightBlob (seed, 0xC0FFEEu).bytes();
        EXPECT_EQ (engine.loadBlob (bytes.data(), bytes.size()), "");
        engine.bindWeights();
    }
    std::vector<uint8_t> bytes;
    tsn::TsnEngine engine;
};

struct BindCase
{
    const char* name;
    std::function<void (tsn::BlobWriter&)> damage;
    const char* message;
};

// Returns a writer tensor by name for damaging; throws logic_error if absent, so a case that names
// a tensor missing from the weight set fails loudly instead of passing.
tsn::NamedTensor& tensor (tsn::BlobWriter& w, const std::string& name)
{
    for (auto& t : w.tensors)
        if (t.name == name)
            return t;
    throw std::logic_error ("no " + name);
}

// Each case damages a tensor after writing a valid random set, so the blob still parses and only
// binding can fail.
const BindCase bindCases[] = {
    {"MissingVadBias", [] (tsn::BlobWriter& w) { tensor (w, "head_vad.bias").name = "head_vad.unused"; },
     "Tensor fehlt im Blob: head_vad.bias"},
    {"ShortDfH2",
     [] (tsn::BlobWriter& w)
     {
         // Data and shape are shrunk together, so the record stays self-consistent and only the
         // binding size check can object.
         tensor (w, "df_h2.weight").data.resize (15359);
         tensor (w, "df_h2.weight").shape = {15359};
     },
     "Tensor-Groesse falsch: df_h2.weight"},
    {"NineConfigFloats",
     [] (tsn::BlobWriter& w)
     {
         // Nine floats is too few; the case below writes index 9, so at least ten are present.
         tensor (w, "meta.cfg_floats").data.resize (9);
         tensor (w, "meta.cfg_floats").shape = {9};
     },
     "meta.cfg_floats zu klein"},
    {"ShortSlopes",
     [] (tsn::BlobWriter& w)
     {
         tensor (w, "dec.1.conv.act.weight").data.resize (31);
         tensor (w, "dec.1.conv.act.weight").shape = {31};
     },
     "Tensor-Groesse falsch: dec.1.conv.act.weight"},
    {"NoTensors", [] (tsn::BlobWriter& w) { w.tensors.clear(); }, "Tensor fehlt im Blob: meta.cfg_floats"},
    // Non-finite values would reach the float-to-int step of the fast exponential.
    {"NaNWeight", [] (tsn::BlobWriter& w) { tensor (w, "df_h1.weight").data[17] = std::nanf (""); },
     "Tensor-Werte nicht endlich: df_h1.weight"},
    {"InfiniteSlope", [] (tsn::BlobWriter& w) { tensor (w, "fusion_act.weight").data[0] = -INFINITY; },
     "Tensor-Werte nicht endlich: fusion_act.weight"},
    {"InfiniteConfigFloat", [] (tsn::BlobWriter& w) { tensor (w, "meta.cfg_floats").data[9] = INFINITY; },
     "Tensor-Werte nicht endlich: meta.cfg_floats"},
    {"NaNInLastCoreBlock", [] (tsn::BlobWriter& w) { tensor (w, "core.1.inter_ln.bias").data.back() = std::nanf (""); },
     "Tensor-Werte nicht endlich: core.1.inter_ln.bias"},
};

class EngineBinding : public testing::TestWithParam<BindCase>
{
};

TEST_P (EngineBinding, FailsWithItsMessage)
{
    auto writer = tsn::randomWeightBlob (3);
    GetParam().damage (writer);
    const auto bytes = writer.bytes();
    tsn::TsnEngine engine;
    // Parsing must succeed, proving each defect is caught by binding and not by the blob parser.
    ASSERT_EQ (engine.loadBlob (bytes.data(), bytes.size()), "");
    try
    {
        engine.bindWeights();
        FAIL() << "binding must fail";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), GetParam().message);
    }
    // A failed bind must leave the engine unbound.
    EXPECT_FALSE (engine.isBound());
}

INSTANTIATE_TEST_SUITE_P (Table, EngineBinding, testing::ValuesIn (bindCases),
                          [] (const testing::TestParamInfo<BindCase>& info) { return std::string (info.param.name); });

/** Runs a test body with the widest kernels and again with the baseline ones. */
class BothKernels : public testing::TestWithParam<bool>
{
protected:
    // true selects the widest kernels, false the baseline ones.
    void SetUp() override { tsn::selectKernels (GetParam()); }
    // Restores the widest kernels so that later tests run with the usual selection.
    void TearDown() override { tsn::selectKernels (true); }
};

INSTANTIATE_TEST_SUITE_P (Kernels, BothKernels, testing::Bool(),
                          [] (const testing::TestParamInfo<bool>& info) { return info.param ? "Widest" : "Baseline"; });

TEST_P (BothKernels, EngineMatchesADoublePrecisionReferenceOverSeveralHops)
{
    const auto weights = tsn::randomWeightSet (11);
    tsn::BlobWriter writer;
    writer.tensors = weights;
    // The same tensors feed the engine through a serialized blob and the reference model directly.
    const auto bytes = writer.bytes();
    tsn::TsnEngine engine;
    ASSERT_EQ (engine.loadBlob (bytes.data(), bytes.size()), "");
    engine.bindWeights();
    reference::Model model (weights);

    tsn::Outputs out;
    const auto spectra = randomSpectra (6, 5);
    for (size_t hop = 0; hop < spectra.size(); ++hop)
    {
        // Both sides keep recurrent state, so each hop is compared after the same history.
        engine.process (spectra[hop].data(), film, out);
        const auto ref = model.step (spectra[hop], film);
        const auto compare =
            [hop] (const char* what, const std::vector<float>& got, const std::vector<double>& want, double tol)
        {
            ASSERT_EQ (got.size(), want.size()) << what;
            double worst = 0.0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max (worst, std::abs ((double) got[i] - want[i]));
            EXPECT_LT (worst, tol) << what << " at hop " << hop;
        };
        compare ("gains", out.gains, ref.gains, 2e-5);
        // The coefficients get a ten times looser tolerance than the other outputs.
        compare ("coefs", out.coefs, ref.coefs, 2e-4);
        compare ("pspeech", out.pspeech, ref.pspeech, 2e-5);
        compare ("pfeedback", out.pfeedback, ref.pfeedback, 2e-5);
        compare ("comp", out.comp, ref.comp, 2e-5);
        compare ("beta", out.beta, ref.beta, 2e-5);
        EXPECT_NEAR (out.vad, ref.vad, 2e-5) << "hop " << hop;
    }
}

TEST (TsnEngine, IsDeterministicAndResetRepeatsTheSequence)
{
    // Two engines built from the same seed must agree bit for bit, not just within a tolerance.
    BoundEngine a, b;
    const auto spectra = randomSpectra (5, 9);
    tsn::Outputs outA, outB;
    std::vector<std::vector<float>> firstRun;
    for (const auto& s : spectra)
    {
        a.engine.process (s.data(), film, outA);
        b.engine.process (s.data(), film, outB);
        EXPECT_EQ (outA.gains, outB.gains);
        EXPECT_EQ (outA.coefs, outB.coefs);
        EXPECT_EQ (outA.vad, outB.vad);
        firstRun.push_back (outB.gains);
        firstRun.back().insert (firstRun.back().end(), outB.coefs.begin(), outB.coefs.end());
        firstRun.back().push_back (outB.vad);
    }
    // After reset, b must repeat its first run exactly, so reset has to clear all state carried
    // between hops.
    b.engine.reset();
    for (size_t hop = 0; hop < spectra.size(); ++hop)
    {
        b.engine.process (spectra[hop].data(), film, outB);
        auto again = outB.gains;
        again.insert (again.end(), outB.coefs.begin(), outB.coefs.end());
        again.push_back (outB.vad);
        EXPECT_EQ (again, firstRun[hop]) << "hop " << hop;
    }
}

TEST (TsnEngine, SilentFirstHopGivesFiniteOutputsMixedWithTheUnityMask)
{
    BoundEngine e;
    const std::vector<float> zeros (962, 0.0f);
    tsn::Outputs out;
    e.engine.process (zeros.data(), film, out);
    // All-zero input must not produce NaN or infinity in any output vector.
    for (const auto* v : {&out.gains, &out.coefs, &out.pspeech, &out.pfeedback, &out.comp, &out.beta})
        for (float x : *v)
            ASSERT_TRUE (std::isfinite (x));
    for (size_t i = 0; i < out.gains.size(); ++i)
    {
        // gains = (1 - beta) * g_raw + beta * 1 with g_raw in (0, 1) lies between beta and 1.
        EXPECT_GE (out.gains[i], out.beta[i]);
        EXPECT_LE (out.gains[i], 1.0f);
        EXPECT_LE (out.beta[i], 0.9f); // beta_max of the test weights
    }
    EXPECT_GT (out.vad, 0.0f);
    EXPECT_LT (out.vad, 1.0f);
}

TEST (TsnEngine, HugeFiniteSpectraLeaveEveryOutputFiniteThenAndAfter)
{
    // Squares of such parts overflow float; the NaN it made stayed in the running means for good.
    BoundEngine e;
    const auto normal = randomSpectra (3, 11);
    // 1e20 squares to 1e40, beyond float range, and -3.4e38 is near the largest float.
    for (const float level : {1e20f, -3.4e38f})
    {
        SCOPED_TRACE (level);
        // Each level starts from a fresh state so the two runs do not mix.
        e.engine.reset();
        std::vector<float> huge (962);
        for (size_t i = 0; i < huge.size(); ++i)
            huge[i] = i % 3 == 0 ? level : -0.5f * level;
        auto sequence = normal;
        // The huge hop comes first, and the normal hops after it check that no non-finite value
        // stays in the state.
        sequence.insert (sequence.begin(), huge);
        tsn::Outputs out;
        for (const auto& s : sequence)
        {
            e.engine.process (s.data(), film, out);
            for (const auto* v : {&out.gains, &out.coefs, &out.pspeech, &out.pfeedback, &out.comp, &out.beta})
                for (float x : *v)
                    ASSERT_TRUE (std::isfinite (x));
            ASSERT_TRUE (std::isfinite (out.vad));
        }
    }
}

TEST (TsnEngine, ConvolutionSeesAZeroPreviousFrameAfterReset)
{
    // One channel, kT 2, weights only on the previous-frame tap: first output is the bias alone.
    const float weight[] = {0.0f, 2.0f, 0.0f, /* current frame */ 0.0f, 0.0f, 0.0f};
    const float bias[] = {0.5f};
    tsn::TsnEngine::Conv c;
    c.weight = weight;
    c.bias = bias;
    c.cin = c.cout = 1;
    c.kT = 2;
    c.kF = 3;
    c.pad = 1;
    c.win = c.wout = 4;
    const float hop1[] = {1, 2, 3, 4}, hop2[] = {9, 9, 9, 9};
    float out[4];
    // With no previous frame yet, only the zeroed history meets the nonzero tap, so every output
    // is the bias.
    tsn::TsnEngine::convStep (c, hop1, out);
    for (float v : out)
        EXPECT_EQ (v, 0.5f);
    tsn::TsnEngine::convStep (c, hop2, out);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ (out[x], 0.5f + 2.0f * hop1[x]);
}

TEST (TsnMath, FastExponentialIsAccurateAndClamped)
{
    // The ratio to the exact exponential must stay within 1e-5 across [-80, 80] in steps of 0.37.
    for (float a = -80.0f; a <= 80.0f; a += 0.37f)
        EXPECT_NEAR (tsn::fastExp (a) / std::exp ((double) a), 1.0, 1e-5) << a; // argument rounding grows with |a|
    // Arguments beyond 87 in either direction are clamped to ±87.
    EXPECT_EQ (tsn::fastExp (100.0f), tsn::fastExp (87.0f));
    EXPECT_EQ (tsn::fastExp (-1000.0f), tsn::fastExp (-87.0f));
    // This matches the exponential clamped at 87: 1 / (1 + e^87) is about e^-87, about 1.6458e-38.
    EXPECT_NEAR (tsn::fastSigmoid (-100.0f) / 1.6458e-38f, 1.0, 1e-3);
    EXPECT_EQ (tsn::fastTanh (50.0f), 1.0f);
    EXPECT_EQ (tsn::fastTanh (-50.0f), -1.0f);
    // An infinite argument is clamped too, so the sigmoid stays finite.
    EXPECT_TRUE (std::isfinite (tsn::fastSigmoid (std::numeric_limits<float>::infinity())));
}

TEST_P (BothKernels, GruGatesStayDefinedOnNaNPreActivations)
{
    // Eleven units: eight through the wide kernel, three through the scalar tail.
    const int n = 11;
    std::vector<float> gi (3 * n, std::nanf ("")), gh (3 * n, 0.5f), h (n, 0.25f);
    // Every input-gate pre-activation is NaN, and the state updated in place must still come out
    // finite.
    tsn::gruGates (gi.data(), gh.data(), h.data(), n);
    for (int u = 0; u < n; ++u)
        EXPECT_TRUE (std::isfinite (h[(size_t) u])) << "unit " << u;
    // NaN has to go through the same clamp as any other input.
    EXPECT_TRUE (std::isfinite (tsn::fastExp (std::nanf ("")))) << "NaN must clamp like any other input";
}

TEST_P (BothKernels, LinearBatchMatchesPlainSumsForAllRowAndLengthRemainders)
{
    // Output counts around the panel width and its multiples, vector counts around each register blocking.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int in : {1, 4, 7, 8, 13, 112})
        for (int out : {1, 3, 4, 6, 9, 17, 41, 48, 50})
            for (int count : {1, 2, 3, 4, 5, 6, 7, 13})
                for (bool packed : {false, true})
                {
                    // Input rows have stride in + 2 and output rows stride out + 1, so the kernels
                    // must honour strides wider than the row length.
                    std::vector<float> W ((size_t) (in * out)), P (tsn::packedWeightCount (in, out)), b ((size_t) out),
                        X ((size_t) (count * (in + 2))), Y ((size_t) (count * (out + 1)), -7.0f);
                    for (auto* v : {&W, &b, &X})
                        for (float& x : *v)
                            x = u (rng);
                    // The packed buffer is filled from the row-major W, with packedWeightCount(in,
                    // out) floats.
                    tsn::packWeights (W.data(), in, out, P.data());
                    if (packed)
                        tsn::linearPacked (P.data(), b.data(), in, out, X.data(), in + 2, Y.data(), out + 1, count);
                    else
                        tsn::linearBatch (W.data(), b.data(), in, out, X.data(), in + 2, Y.data(), out + 1, count);
                    for (int t = 0; t < count; ++t)
                    {
                        for (int o = 0; o < out; ++o)
                        {
                            // The expected value is a double sum of bias plus W[o * in + i] *
                            // x[i], with W row-major by output.
                            double sum = b[(size_t) o];
                            for (int i = 0; i < in; ++i)
                                sum += (double) W[(size_t) (o * in + i)] * X[(size_t) (t * (in + 2) + i)];
                            ASSERT_NEAR (Y[(size_t) (t * (out + 1) + o)], sum, 1e-5)
                                << in << "x" << out << " t" << t << " packed " << packed;
                        }
                        // The slot after each row must still hold -7.
                        ASSERT_EQ (Y[(size_t) (t * (out + 1) + out)], -7.0f) << "wrote past its row";
                    }
                }
}

TEST_P (BothKernels, PairedProductsMatchTheirSingleProducts)
{
    // The recurrent shapes and sizes around the panel and blocking widths; a null bias counts as zeros.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int in : {3, 112})
        for (int out : {5, 16, 48, 50, 336})
        {
            std::vector<float> Wa ((size_t) (in * out)), Wb (Wa.size()), ba ((size_t) out), xa ((size_t) in),
                xb ((size_t) in);
            for (auto* v : {&Wa, &Wb, &ba, &xa, &xb})
                for (float& x : *v)
                    x = u (rng);
            std::vector<float> Pa (tsn::packedWeightCount (in, out)), Pb (Pa.size());
            tsn::packWeights (Wa.data(), in, out, Pa.data());
            tsn::packWeights (Wb.data(), in, out, Pb.data());
            std::vector<float> ya ((size_t) out + 1, -7.0f), yb (ya), wantA (ya), wantB (ya);
            // The second product gets a null bias, which must behave as zeros.
            tsn::linearPackedPair (Pa.data(), ba.data(), xa.data(), ya.data(), Pb.data(), nullptr, xb.data(), yb.data(),
                                   in, out);
            tsn::linearPacked (Pa.data(), ba.data(), in, out, xa.data(), in, wantA.data(), out, 1);
            tsn::linearPacked (Pb.data(), nullptr, in, out, xb.data(), in, wantB.data(), out, 1);
            // Exact equality: the paired call must give the same float results as two single
            // calls.
            EXPECT_EQ (ya, wantA) << in << "x" << out;
            EXPECT_EQ (yb, wantB) << in << "x" << out;
        }
}

TEST_P (BothKernels, GruStepPairMatchesTheProductThenTheGates)
{
    // Unit counts below, at and past the block width; zero states on one side, both or neither.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int h : {5, 16, 37, 112})
        for (int zeros = 0; zeros < 4; ++zeros)
        {
            std::vector<float> Wa ((size_t) (3 * h * h)), Wb (Wa.size()), ba ((size_t) (3 * h)), bb (ba.size()),
                gia (ba.size()), gib (ba.size()), ha ((size_t) h), hb ((size_t) h);
            for (auto* v : {&Wa, &Wb, &ba, &bb, &gia, &gib, &ha, &hb})
                for (float& x : *v)
                    x = u (rng);
            // packedGruCount(h) sizes the packed weights of one 3h-by-h recurrent matrix.
            std::vector<float> Pa (tsn::packedGruCount (h)), Pb (Pa.size());
            tsn::packGruWeights (Wa.data(), h, Pa.data());
            tsn::packGruWeights (Wb.data(), h, Pb.data());
            // zeros runs 0 to 3; bit 0 nulls the state of side a and bit 1 the state of side b.
            const bool zeroA = (zeros & 1) != 0, zeroB = (zeros & 2) != 0;
            std::vector<float> outA ((size_t) h + 1, -7.0f), outB (outA);
            // A null state pointer stands for an all-zero state.
            tsn::gruStepPair (Pa.data(), ba.data(), gia.data(), zeroA ? nullptr : ha.data(), outA.data(), Pb.data(),
                              bb.data(), gib.data(), zeroB ? nullptr : hb.data(), outB.data(), h);

            // The expected state comes from the three-gate product gh = W h + b, then gruGates
            // updating the state copy in place.
            const auto expected = [h] (const std::vector<float>& W, const std::vector<float>& b,
                                       const std::vector<float>& gi, std::vector<float> state, bool zero)
            {
                if (zero)
                    std::fill (state.begin(), state.end(), 0.0f);
                std::vector<float> P (tsn::packedWeightCount (h, 3 * h)), gh ((size_t) (3 * h));
                tsn::packWeights (W.data(), h, 3 * h, P.data());
                tsn::linearPacked (P.data(), b.data(), h, 3 * h, state.data(), h, gh.data(), 3 * h, 1);
                tsn::gruGates (gi.data(), gh.data(), state.data(), h);
                return state;
            };
            const auto wantA = expected (Wa, ba, gia, ha, zeroA), wantB = expected (Wb, bb, gib, hb, zeroB);
            for (int k = 0; k < h; ++k)
            {
                // A 1e-6 tolerance allows the fused step to sum in a different order from the
                // separate product.
                ASSERT_NEAR (outA[(size_t) k], wantA[(size_t) k], 1e-6) << "h " << h << " unit " << k;
                ASSERT_NEAR (outB[(size_t) k], wantB[(size_t) k], 1e-6) << "h " << h << " unit " << k;
            }
            EXPECT_EQ (outA[(size_t) h], -7.0f) << "wrote past its state";
            EXPECT_EQ (outB[(size_t) h], -7.0f) << "wrote past its state";
        }
}

TEST_P (BothKernels, ConvolutionMatchesDirectSumsForEveryShape)
{
    // Strides, paddings, groups and widths that leave position and output-block remainders.
    struct Shape
    {
        int cin, cout, kT, kF, stride, pad, groups, win;
    };
    // Each shape is {cin, cout, kT, kF, stride, pad, groups, win}.
    const Shape shapes[] = {{1, 16, 2, 3, 1, 1, 1, 64},  {16, 24, 2, 3, 2, 1, 2, 64}, {2, 16, 2, 5, 4, 2, 1, 256},
                            {56, 80, 1, 1, 1, 0, 1, 16}, {16, 3, 1, 1, 1, 0, 1, 64},  {4, 6, 2, 3, 1, 1, 2, 4},
                            {3, 5, 1, 3, 1, 0, 1, 13},   {6, 9, 2, 5, 3, 2, 3, 23}};
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (const Shape& sh : shapes)
    {
        // g input channels and perGroup output channels per group; for example 16 in, 24 out, 2
        // groups gives 8 and 12.
        const int g = sh.cin / sh.groups, perGroup = sh.cout / sh.groups;
        std::vector<float> weight ((size_t) (sh.cout * g * sh.kT * sh.kF)), bias ((size_t) sh.cout),
            slopes ((size_t) sh.cout);
        for (auto* v : {&weight, &bias, &slopes})
            for (float& x : *v)
                x = u (rng);
        tsn::TsnEngine::Conv c;
        c.weight = weight.data();
        c.bias = bias.data();
        c.act = slopes.data();
        c.cin = sh.cin;
        c.cout = sh.cout;
        c.kT = sh.kT;
        c.kF = sh.kF;
        c.stride = sh.stride;
        c.pad = sh.pad;
        c.groups = sh.groups;
        c.win = sh.win;
        // Output width is (2 * pad + win - kF) / stride + 1; for {2, 16, 2, 5, 4, 2, 1, 256} that
        // is (4 + 256 - 5) / 4 + 1 = 64.
        c.wout = (2 * sh.pad + sh.win - sh.kF) / sh.stride + 1;
        std::vector<std::vector<float>> frames (3, std::vector<float> ((size_t) (sh.cin * sh.win)));
        for (auto& f : frames)
            for (float& x : f)
                x = u (rng);
        std::vector<float> out ((size_t) (sh.cout * c.wout));
        // Three hops, so the two-tap kernels are checked both with zeroed and with real history.
        for (size_t hop = 0; hop < frames.size(); ++hop)
        {
            tsn::TsnEngine::convStep (c, frames[hop].data(), out.data());
            for (int o = 0; o < sh.cout; ++o)
                for (int x = 0; x < c.wout; ++x)
                {
                    double sum = bias[(size_t) o];
                    // Output channel o belongs to group q and reads input channels q * g to q * g
                    // + g - 1.
                    const int q = o / perGroup;
                    for (int j = 0; j < g; ++j)
                        for (int t = 0; t < sh.kT; ++t)
                        {
                            // Tap t = kT - 1 is the current frame, earlier taps earlier frames (zeros before the
                            // first).
                            const int age = sh.kT - 1 - t;
                            if ((int) hop < age)
                                continue;
                            const auto& frame = frames[hop - (size_t) age];
                            for (int m = 0; m < sh.kF; ++m)
                            {
                                // Positions outside 0 to win - 1 fall into the padding and add
                                // nothing.
                                const int pos = x * sh.stride + m - sh.pad;
                                if (pos >= 0 && pos < sh.win)
                                    sum += (double) weight[(size_t) (((o * g + j) * sh.kT + t) * sh.kF + m)] *
                                           frame[(size_t) ((q * g + j) * sh.win + pos)];
                            }
                        }
                    // Negative sums are scaled by the channel's slope from c.act; positive sums
                    // pass unchanged.
                    const double want = sum < 0.0 ? sum * slopes[(size_t) o] : sum;
                    ASSERT_NEAR (out[(size_t) (o * c.wout + x)], want, 1e-5)
                        << "shape " << (&sh - shapes) << " hop " << hop << " output " << o << " position " << x;
                }
        }
    }
}
} // namespace
