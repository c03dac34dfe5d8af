// Parity of the C++ network engine with the PyTorch training model, stage by stage.
// The goldens in tests/data/parity come from the training model run on `tessaly-blob random --seed 7`
// (regenerate with tests/data/parity/regenerate.py); this test rebuilds the same blob in memory.

#include "BlobWriter.h"
#include "neural/TsnEngine.h"
#include "neural/TsnFeatures.h"
#include "raster/ErbBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Number of hops stored in every golden file; expectClose requires each file to hold exactly n *
// kHops values.
constexpr int kHops = 8;
// Hop at which both tests restart their state, so the goldens also cover behaviour across a reset.
constexpr int kResetAt = 4;
// Seed for the in-memory weight blob; it must be the seed the goldens were generated with.
constexpr uint32_t kBlobSeed = 7;

std::vector<float> readGolden (const std::string& name)
{
    // A missing file reads as an empty vector, which the size assertions in SetUp and expectClose
    // then catch.
    std::ifstream file (std::string (TESSALY_TEST_DATA_DIR) + "/parity/" + name + ".f32", std::ios::binary);
    std::vector<char> raw ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::vector<float> v (raw.size() / 4);
    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (raw.data() + 4 * i);
        // Each value is assembled from little-endian bytes and then copied into a float, so the
        // result does not depend on the host's byte order; trailing bytes short of four are
        // dropped.
        const uint32_t w = (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
        std::memcpy (&v[i], &w, 4);
    }
    return v;
}

/** Compares one hop's record of a stage: |a - b| <= abs + rel * |b| everywhere. */
void expectClose (const std::string& stage, int hop, const float* actual, const std::vector<float>& golden, size_t n,
                  float abs, float rel)
{
    // A golden file is kHops records of n values laid end to end; hop selects its slice.
    ASSERT_EQ (golden.size(), n * kHops) << stage << ": golden file has the wrong size";
    int bad = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float want = golden[(size_t) hop * n + i];
        ASSERT_TRUE (std::isfinite (actual[i])) << stage << " hop " << hop << " index " << i;
        // Tolerance is abs + rel * |want|: for want = 2 with both at 1e-4, the allowed gap is
        // 3e-4. Only the first three mismatches are reported; later ones are counted silently.
        if (std::abs (actual[i] - want) > abs + rel * std::abs (want) && bad++ < 3)
            ADD_FAILURE() << stage << " hop " << hop << " index " << i << ": " << actual[i] << " vs " << want;
    }
}

class ParityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bytes = tsn::randomWeightBlob (kBlobSeed).bytes();
        // loadBlob returns an empty string on success; bindWeights must follow it before the
        // engine is used.
        ASSERT_EQ (engine.loadBlob (bytes.data(), bytes.size()), "");
        engine.bindWeights();
        spectra = readGolden ("spectra");
        film = readGolden ("film");
        // Each hop's spectrum is 481 bins of two floats, and the film golden holds 4 values per
        // hop.
        ASSERT_EQ (spectra.size(), (size_t) kHops * 481 * 2) << "run tests/data/parity/regenerate.py";
        ASSERT_EQ (film.size(), (size_t) kHops * 4);
    }

    const tsn::Tensor& tensor (const std::string& name) { return engine.blob().need (name); }

    /** An encoder convolution bound straight to the blob, as the engine binds it. */
    tsn::TsnEngine::Conv conv (const std::string& prefix, int cin, int cout, int kF, int stride, int pad, int groups,
                               int win)
    {
        // The weight, bias and activation pointers point into the engine's loaded blob, so they
        // stay valid only as long as engine does.
        tsn::TsnEngine::Conv c;
        c.weight = tensor (prefix + ".conv.weight").data.data();
        c.bias = tensor (prefix + ".conv.bias").data.data();
        c.act = tensor (prefix + ".act.weight").data.data();
        c.cin = cin;
        c.cout = cout;
        c.kT = 2;
        c.kF = kF;
        c.stride = stride;
        c.pad = pad;
        c.groups = groups;
        c.win = win;
        // Output width from the usual convolution size rule: enc_erb.1 gives (2 + 64 - 3) / 2 + 1
        // = 32, and enc_lf.0 gives (4 + 256 - 5) / 4 + 1 = 64, matching the e2 and lf1 buffer
        // sizes.
        c.wout = (2 * pad + win - kF) / stride + 1;
        return c;
    }

    // 962 floats per hop, i.e. 481 bins by two.
    const float* spec (int hop) const { return spectra.data() + (size_t) hop * 962; }

    std::vector<uint8_t> bytes;
    tsn::TsnEngine engine;
    std::vector<float> spectra, film;
};
} // namespace

TEST_F (ParityTest, FeaturesAndEncoderMatchTheTrainingModel)
{
    const auto& cfg = tensor ("meta.cfg_floats").data;
    const auto M = tsn::ErbRows::of (tensor ("erb_fe.fb_t").data.data(), 481, 64);
    const auto erbGold = readGolden ("erb_feat"), lfGold = readGolden ("lf_feat");
    const std::vector<std::vector<float>> encGold{readGolden ("e1"), readGolden ("e2"), readGolden ("e3"),
                                                  readGolden ("lf1"), readGolden ("lf2")};

    std::vector<float> erbMean (64), specMean (256), power (481), erbFeat (64), lfFeat (512);
    std::vector<tsn::TsnEngine::Conv> enc;
    for (int hop = 0; hop < kHops; ++hop)
    {
        if (hop == 0 || hop == kResetAt)
        {
            // The feature means are carried from hop to hop and refilled from the blob's config
            // only at the first hop and at kResetAt, together with fresh encoder convolutions.
            std::fill (erbMean.begin(), erbMean.end(), cfg[6]);
            std::fill (specMean.begin(), specMean.end(), cfg[7]);
            enc = {conv ("enc_erb.0", 1, 16, 3, 1, 1, 1, 64), conv ("enc_erb.1", 16, 24, 3, 2, 1, 2, 64),
                   conv ("enc_erb.2", 24, 32, 3, 2, 1, 2, 32), conv ("enc_lf.0", 2, 16, 5, 4, 2, 1, 256),
                   conv ("enc_lf.1", 16, 24, 5, 4, 2, 2, 64)};
        }
        // erbMean and specMean are passed writable and updated by each call, so hops must run in
        // order.
        tsn::erbFeatures (spec (hop), M, cfg[9], cfg[4], erbMean.data(), power.data(), erbFeat.data());
        tsn::complexFeatures (spec (hop), 256, cfg[9], cfg[5], specMean.data(), lfFeat.data());
        expectClose ("erb_feat", hop, erbFeat.data(), erbGold, 64, 1e-4f, 1e-4f);
        expectClose ("lf_feat", hop, lfFeat.data(), lfGold, 512, 1e-4f, 1e-4f);

        // Feed the golden features so each stage is judged on its own arithmetic.
        std::vector<float> e1 (16 * 64), e2 (24 * 32), e3 (32 * 16), lf1 (16 * 64), lf2 (24 * 16);
        tsn::TsnEngine::convStep (enc[0], erbGold.data() + hop * 64, e1.data());
        // Each stage reads the golden output of the stage before it at this hop, offset by that
        // stage's per-hop size.
        tsn::TsnEngine::convStep (enc[1], encGold[0].data() + hop * 16 * 64, e2.data());
        tsn::TsnEngine::convStep (enc[2], encGold[1].data() + hop * 24 * 32, e3.data());
        tsn::TsnEngine::convStep (enc[3], lfGold.data() + hop * 512, lf1.data());
        tsn::TsnEngine::convStep (enc[4], encGold[3].data() + hop * 16 * 64, lf2.data());
        expectClose ("e1", hop, e1.data(), encGold[0], e1.size(), 1e-4f, 1e-4f);
        expectClose ("e2", hop, e2.data(), encGold[1], e2.size(), 1e-4f, 1e-4f);
        expectClose ("e3", hop, e3.data(), encGold[2], e3.size(), 1e-4f, 1e-4f);
        expectClose ("lf1", hop, lf1.data(), encGold[3], lf1.size(), 1e-4f, 1e-4f);
        expectClose ("lf2", hop, lf2.data(), encGold[4], lf2.size(), 1e-4f, 1e-4f);
    }
}

TEST_F (ParityTest, WholeNetworkOutputsAndPooledBandsMatchAcrossHopsAndReset)
{
    const auto gains = readGolden ("gains"), coefs = readGolden ("coefs"), vad = readGolden ("vad");
    const auto pspeech = readGolden ("pspeech"), pfeedback = readGolden ("pfeedback"), comp = readGolden ("comp");
    const auto beta = readGolden ("beta"), bands = readGolden ("band_gains");
    const auto bank = ErbBank::build();
    tsn::Outputs out;
    engine.prepareOutputs (out);
    std::vector<float> binGains (481), bandGain (32);
    for (int hop = 0; hop < kHops; ++hop)
    {
        if (hop == 0 || hop == kResetAt)
            engine.reset();
        engine.process (spec (hop), film.data() + hop * 4, out);
        // The core, decoder and smoother are inside the engine; the outputs carry their errors.
        expectClose ("gains", hop, out.gains.data(), gains, 64, 2e-4f, 1e-3f);
        expectClose ("coefs", hop, out.coefs.data(), coefs, 2560, 2e-4f, 1e-3f);
        expectClose ("pspeech", hop, out.pspeech.data(), pspeech, 64, 2e-4f, 1e-3f);
        expectClose ("pfeedback", hop, out.pfeedback.data(), pfeedback, 64, 2e-4f, 1e-3f);
        expectClose ("comp", hop, out.comp.data(), comp, 192, 2e-4f, 1e-3f);
        expectClose ("beta", hop, out.beta.data(), beta, 64, 2e-4f, 1e-3f);
        expectClose ("vad", hop, &out.vad, vad, 1, 2e-4f, 1e-3f);

        // Spreads the 64 mask gains over 481 bins with the engine's ERB rows and normalising
        // weights, then pools them into the 32 bands of ErbBank using this hop's spectrum.
        tsn::maskToBinGains (out.gains.data(), engine.erbRows(), engine.binNormWeights(), binGains.data());
        tsn::poolBandGains (binGains.data(), spec (hop), bank, bandGain.data());
        expectClose ("band_gains", hop, bandGain.data(), bands, 32, 2e-4f, 1e-3f);
    }
}
