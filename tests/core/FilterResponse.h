#pragma once

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace test_response
{
/** Magnitude in dB of an impulse response at one frequency, by a naive DFT in double precision. */
inline double magnitudeDb (const std::vector<float>& h, double hz, double rate)
{
    std::complex<double> sum;
    const double w = 2.0 * M_PI * hz / rate;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -w * (double) n);
    return 20.0 * std::log10 (std::abs (sum) + 1e-30);
}

/** The first n samples a processor gives for a unit impulse. */
template <typename Process> std::vector<float> impulseResponse (int n, Process&& process)
{
    std::vector<float> h ((size_t) n);
    for (int i = 0; i < n; ++i)
        h[(size_t) i] = process (i == 0 ? 1.0f : 0.0f);
    return h;
}

inline std::vector<float> whiteNoise (int n, unsigned seed, float level = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace test_response
