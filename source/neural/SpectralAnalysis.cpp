/*
 * Builds the shared analysis window and wraps a 960-point kissfft transform that returns scaled
 * half-spectra, as separate re and im arrays or as interleaved pairs. Two analysers sit on top of
 * it. Each windows the previous hop followed by the current hop and transforms the result.
 * DeepFilterEngine accumulates any number of samples and transforms only when a hop completes.
 * NetworkAnalysis takes exactly one hop per call.
 */
#include "neural/SpectralAnalysis.h"

#include <kissfft.hh>

#include <cmath>

namespace analysis
{
std::array<float, windowSize> makeWindow()
{
    std::array<float, windowSize> w{};
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < windowSize; ++n)
    {
        // The half-sample offset makes the window symmetric about the frame centre, and it stays
        // nonzero at both ends.
        const double s = std::sin (pi * (n + 0.5) / windowSize);
        w[(size_t) n] = (float) std::sin (pi / 2.0 * s * s);
    }
    return w;
}

Dft960::Dft960() : fft (std::make_unique<kissfft<float>> (windowSize, false)), in (windowSize), out (windowSize) {}
Dft960::~Dft960() = default;

// The kissfft instance is complex-to-complex, so the real frame is loaded with zero imaginary
// parts. Callers read only bins 0 to 480 of the result.
void Dft960::run (const float* frame) noexcept
{
    for (int n = 0; n < windowSize; ++n)
        in[(size_t) n] = {frame[n], 0.0f};
    fft->transform (in.data(), out.data());
}

void Dft960::forward (const float* frame, float scale, float* re, float* im) noexcept
{
    run (frame);
    // The divisor folds in the transform length. For example, DeepFilterEngine's scale of 2 gives
    // k = 2 / 960.
    const float k = scale / (float) windowSize;
    for (int b = 0; b < numBins; ++b)
    {
        re[b] = out[(size_t) b].real() * k;
        im[b] = out[(size_t) b].imag() * k;
    }
}

void Dft960::forwardInterleaved (const float* frame, float scale, float* reIm) noexcept
{
    run (frame);
    const float k = scale / (float) windowSize;
    for (int b = 0; b < numBins; ++b)
    {
        reIm[2 * b] = out[(size_t) b].real() * k;
        reIm[2 * b + 1] = out[(size_t) b].imag() * k;
    }
}
} // namespace analysis

DeepFilterEngine::DeepFilterEngine() = default;

void DeepFilterEngine::reset() noexcept
{
    hop.fill (0.0f);
    prevHop.fill (0.0f);
    fill = 0;
}

// One call may complete several hops. Each completed hop overwrites re and im, so only the last
// spectrum of the call remains.
bool DeepFilterEngine::push (const float* x, int count) noexcept
{
    bool completed = false;
    for (int i = 0; i < count; ++i)
    {
        hop[(size_t) fill++] = x[i];
        if (fill < analysis::hopSize)
            continue;
        for (int n = 0; n < analysis::hopSize; ++n)
        {
            frame[(size_t) n] = prevHop[(size_t) n] * window[(size_t) n];
            frame[(size_t) (n + analysis::hopSize)] = hop[(size_t) n] * window[(size_t) (n + analysis::hopSize)];
        }
        dft.forward (frame.data(), outputScale, re.data(), im.data());
        // prevHop is copied after the transform, so the next frame's first half is this hop.
        prevHop = hop;
        fill = 0;
        completed = true;
    }
    return completed;
}

// x must hold a full hop. Each call advances the previous-hop state even if the spectrum goes
// unused.
const float* NetworkAnalysis::analyse (const float* x) noexcept
{
    for (int n = 0; n < analysis::hopSize; ++n)
    {
        frame[(size_t) n] = prevHop[(size_t) n] * window[(size_t) n];
        frame[(size_t) (n + analysis::hopSize)] = x[n] * window[(size_t) (n + analysis::hopSize)];
        prevHop[(size_t) n] = x[n];
    }
    dft.forwardInterleaved (frame.data(), 1.0f, spectrum.data());
    return spectrum.data();
}
