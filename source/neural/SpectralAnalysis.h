#pragma once

#include "raster/ErbBank.h"

#include <array>
#include <complex>
#include <memory>
#include <vector>

template <typename T> class kissfft;

/** The analysis raster: 480-sample hops, 960-sample windows, 481 bins 50 Hz apart at 48 kHz. */
namespace analysis
{
constexpr int hopSize = raster::hopSize;
constexpr int windowSize = raster::windowSize;
constexpr int numBins = raster::numBins;

/** w[n] = sin(pi/2 * sin^2(pi * (n + 0.5) / 960)): power-complementary at 50 % overlap (Vorbis window). */
std::array<float, windowSize> makeWindow();

/** The 960-point forward DFT of a real frame, X[k] = scale / 960 * sum_n x[n] e^(-2 pi i k n / 960),
    bins 0 to 480. Buffers are allocated at construction only. */
class Dft960
{
public:
    Dft960();
    ~Dft960();
    void forward (const float* frame, float scale, float* re, float* im) noexcept;
    void forwardInterleaved (const float* frame, float scale, float* reIm) noexcept;

private:
    void run (const float* frame) noexcept;
    std::unique_ptr<kissfft<float>> fft;
    std::vector<std::complex<float>> in, out;
};
} // namespace analysis

/** Analysis A of the inference worker: accumulates hops, windows [previous hop | current hop] and keeps
    the spectrum scaled by 960 / 480 = 2 for the deep-filter history and the published spectra. */
struct DeepFilterEngine
{
    DeepFilterEngine();

    /** Clears the current hop, its fill count and the previous hop. */
    void reset() noexcept;

    /** Appends samples; returns true when a hop completed, leaving its spectrum in re and im. */
    bool push (const float* x, int count) noexcept;

    ErbBank bank = ErbBank::build();
    std::array<float, analysis::hopSize> hop{};
    int fill = 0;
    std::array<float, analysis::hopSize> prevHop{};
    std::array<float, analysis::windowSize> window = analysis::makeWindow();
    float outputScale = 2.0f;
    std::array<float, analysis::windowSize> frame{};
    std::array<float, analysis::numBins> re{}, im{};

private:
    analysis::Dft960 dft;
};

/** Analysis B: the network's input spectrum, unscaled, from [previous network hop | this hop]. */
struct NetworkAnalysis
{
    /** Clears the previous hop (engine resets start from silence). */
    void reset() noexcept { prevHop.fill (0.0f); }

    /** Windows and transforms [prevHop | x]; x becomes the previous hop. Result: 481 (re, im) pairs. */
    const float* analyse (const float* x) noexcept;

    std::array<float, analysis::windowSize> window = analysis::makeWindow();
    std::array<float, analysis::hopSize> prevHop{};
    std::array<float, analysis::windowSize> frame{};
    std::array<float, 2 * analysis::numBins> spectrum{};

private:
    analysis::Dft960 dft;
};
