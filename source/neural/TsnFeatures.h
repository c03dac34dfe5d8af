#pragma once

#include "raster/ErbBank.h"

#include <cstddef>
#include <vector>

/** The network's input features and the mapping of its band mask back to bins and the 32 published bands.
    M is the ERB filter matrix read as [F bins][E bands]. */
namespace tsn
{
/** binNorm[f] = 1 / max(sum_e M[f][e], 1e-6): the inverse total filter weight of each bin. */
void computeBinNorm (const float* M, int F, int E, float* binNorm) noexcept;

/** Largest |re| or |im| the features take as it is; larger parts are clamped to it. Squares and band
    sums of larger values overflow float, and one infinite power turns the running means and every later
    hop into NaN. The analysis of clamped samples stays far below it (about 1e4), so real spectra never
    reach it. */
constexpr float spectrumLimit = 1e15f;

/** The ERB filter matrix M kept row by row from its first to its last nonzero entry: a bin belongs to one
    band or two, so a hop reads a few kilobytes of it instead of the whole F x E matrix. */
struct ErbRows
{
    int bins = 0, bands = 0;
    std::vector<int> first, count; ///< per bin: first band and number of bands kept
    std::vector<size_t> offset;    ///< per bin: where its values start
    std::vector<float> values;

    /** Built from M read as [F bins][E bands] (allocates). */
    static ErbRows of (const float* M, int F, int E);
};

/** ERB features from an interleaved spectrum: band energies, dB, running mean (decay alpha), then
    (x - mean) / scale. power receives |X[f]|^2 (F values); out receives E values. */
void erbFeatures (const float* spec, const ErbRows& M, float alpha, float scale, float* erbMean, float* power,
                  float* out) noexcept;

/** Complex features of bins 0 to S - 1: the spectrum compressed to magnitude^specPower and divided by
    a running mean of that compressed magnitude; out receives S real parts, then S imaginary parts. */
void complexFeatures (const float* spec, int S, float alpha, float specPower, float* specMean, float* out) noexcept;

/** g[f] = (sum_e gains[e] M[f][e]) * binNorm[f]. */
void maskToBinGains (const float* gains, const ErbRows& M, const float* binNorm, float* g) noexcept;

/** Power-weighted mean of the per-bin gains over each band of the bank (double sums); a band without
    power takes the plain mean, a band without bins 0. specB is interleaved (re, im). */
void poolBandGains (const float* g, const float* specB, const ErbBank& bank, float* bandGain) noexcept;
} // namespace tsn
