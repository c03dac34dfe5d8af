#pragma once

#include "neural/TsnBlob.h"
#include "neural/TsnFeatures.h"

#include <string>
#include <vector>

namespace tsn
{
/** The network's outputs of one hop. */
struct Outputs
{
    std::vector<float> gains;     ///< E final band gains after the smoother
    std::vector<float> coefs;     ///< S x O x 2 deep-filter taps, ((bin * O) + tap) * 2 + {re, im}
    std::vector<float> pspeech;   ///< E
    std::vector<float> pfeedback; ///< E
    std::vector<float> comp;      ///< E x 3, band by band
    std::vector<float> beta;      ///< E smoother mixing factors
    float vad = 0.0f;             ///< voice activity in (0, 1)
};

/** The streaming ERB-gain and deep-filter network (DeepFilterNet family) run once per 10 ms hop.

    Built from a parsed weights blob that it owns; bindWeights() points every layer at the blob's tensors
    and sizes every buffer, after which process() neither allocates nor throws. Single-threaded. */
class TsnEngine
{
public:
    /** One causal 2-D convolution over (time, frequency): weight [Cout][Cin/groups][kT][kF]. */
    struct Conv
    {
        const float* weight = nullptr;
        const float* bias = nullptr;
        const float* act = nullptr; ///< PReLU slopes per output channel, or null
        int cin = 0, cout = 0, kT = 1, kF = 1, stride = 1, pad = 0, groups = 1, win = 0, wout = 0;
        std::vector<float> packed; ///< per group, the weights in packConvWeights' layout
        /** The inputs of the last kT frames, one slot each: rows padded on both sides and split by phase of
            the stride. The newest frame takes the oldest slot, so the previous frame's rows are kept, not
            rebuilt, and the padding, written once, stays zero. */
        std::vector<float> planes;
        std::vector<int> offsets; ///< per newest slot, group and weight column: the start of its input row
        int rowLength = 0;        ///< floats per row of planes (0: the rows are read from the input itself)
        int newest = 0;           ///< the slot of the newest frame
    };

    /** A single-layer GRU; gate blocks stacked reset, update, candidate. */
    struct Gru
    {
        const float* wih = nullptr;
        const float* whh = nullptr;
        const float* bih = nullptr;
        const float* bhh = nullptr;
        const float* wihP = nullptr; ///< packed copies (packWeights) for the products, or null where unused
        const float* whhP = nullptr; ///< packWeights' layout, or packGruWeights' for the intra directions
        int in = 0, h = 0;
    };

    struct Linear
    {
        const float* weight = nullptr;
        const float* bias = nullptr;
        const float* packed = nullptr; ///< packWeights copy
        int in = 0, out = 0;
    };

    struct Norm
    {
        const float* scale = nullptr;
        const float* shift = nullptr;
    };

    struct CoreBlock
    {
        Gru intraFwd, intraBwd, inter;
        Linear intraIn; ///< both directions' input weights as one product: forward gates, then backward
        Linear intraProj, interProj;
        Norm intraLn, interLn;
        std::vector<float> interState; ///< W x H, one hidden state per frequency position
    };

    /** Architecture constants with the shipped meaning of the blob header. */
    struct Config
    {
        int dfBins = 256, dfOrder = 5, erbBands = 64, hidden = 112, encWidth = 16, coreBlocks = 2, embDim = 80,
            smootherHidden = 64, dfHidden = 96, freqBins = 481;
    };

    /** Unbinds the engine and parses a blob into it; returns the parser's message (empty on success). */
    std::string loadBlob (const void* data, size_t size);

    /** Resolves and checks every tensor and sizes all buffers. Throws std::runtime_error with a German
        message on the first missing or mis-sized tensor. */
    void bindWeights();

    /** Running means to their start values, all recurrent and convolution state to zero, mask to 1. */
    void reset() noexcept;

    /** One hop: spec is F interleaved (re, im) values, film four controls. Sizes outputs on first use. */
    void process (const float* spec, const float* film, Outputs& outputs) noexcept;

    /** One time step of a convolution: in is Cin x Win, out Cout x Wout; keeps the frame. A convolution
        that bindWeights did not prepare is prepared on first use (which allocates). */
    static void convStep (Conv& conv, const float* in, float* out) noexcept;

    /** Packs a convolution's weights and sizes its buffers, from its shape and weight; earlier frames are zero. */
    static void prepareConv (Conv& conv);

    /** Sizes outputs for this engine (zero-filled) when they do not fit yet. */
    void prepareOutputs (Outputs& outputs) const;

    bool isBound() const noexcept { return bound; }
    Blob& blob() noexcept { return weights; }
    const Config& config() const noexcept { return cfg; }
    const ErbRows& erbRows() const noexcept { return erbRowsOfBins; }
    const float* binNormWeights() const noexcept { return binNorm.data(); }

private:
    void applyFilm (float* x, const float* head, int positions) const noexcept; // position-major
    void runCoreBlock (CoreBlock& block, const float* filmHead, float* x) noexcept;
    float* storage (size_t count);
    const float* packedCopy (const float* W, int in, int out);

    std::vector<std::vector<float>> packedWeights; // made by bindWeights, each 64-byte aligned in its vector

    Blob weights;
    Config cfg;
    float normAlpha = 0, erbFeatScale = 1, specPower = 1, erbMeanInit = 0, specNormInit = 0, betaMax = 0;
    int c1 = 16, c2 = 24, c3 = 32, l1 = 16, l2 = 24;
    const float* erbFb = nullptr;
    ErbRows erbRowsOfBins;
    std::vector<float> binNorm;

    Conv encErb[3], encLf[2], dec[3], fusion;
    const float* fusionAct = nullptr;
    Linear filmTrunk;
    std::vector<Linear> filmHeads;
    std::vector<CoreBlock> core;
    Linear dfH1, dfH2;
    const float* dfAct = nullptr;
    Conv headGain, headPspeech, headPfeedback, headComp;
    Linear headVad;
    Gru smoother;
    Linear smootherLin;
    bool bound = false;

    // Persistent state.
    std::vector<float> erbMean, specMean, smootherState, prevMask;

    // Work buffers of one call.
    std::vector<float> power, erbFeat, lfFeat, e1, e2, e3, lf1, lf2, fusionIn, fusionOut, x, trunk, filmOut;
    std::vector<float> gi, concat, proj, intraOut, interGh;
    std::vector<float> dfHid, coreCm, dec0In, dec0Out, dec1, dec1In, dec1Out, dec2, dec2In, dec3;
    std::vector<float> headOut, smIn, smGi, smGh, smLin;
};
} // namespace tsn
