#pragma once

#include "raster/ErbBank.h"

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

/** ERB features from an interleaved spectrum: band energies, dB, running mean (decay alpha), then
    (x - mean) / scale. power receives |X[f]|^2 (F values); out receives E values. */
void erbFeatures (const float* spec, const float* M, int F, int E, float alpha, float scale, float* erbMean,
                  float* power, float* out) noexcept;

/** Complex features of bins 0 to S - 1: the spectrum compressed to magnitude^specPower and divided by
    a running mean of that compressed magnitude; out receives S real parts, then S imaginary parts. */
void complexFeatures (const float* spec, int S, float alpha, float specPower, float* specMean, float* out) noexcept;

/** g[f] = (sum_e gains[e] M[f][e]) * binNorm[f]. */
void maskToBinGains (const float* gains, const float* M, const float* binNorm, int F, int E, float* g) noexcept;

/** Power-weighted mean of the per-bin gains over each band of the bank (double sums); a band without
    power takes the plain mean, a band without bins 0. specB is interleaved (re, im). */
void poolBandGains (const float* g, const float* specB, const ErbBank& bank, float* bandGain) noexcept;
} // namespace tsn
