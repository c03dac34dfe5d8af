/*
 * Builds the fixed ERB band layout. Edges evenly spaced on the ERB scale up to 24 kHz are rounded
 * to bin indices, and narrow bands are widened to two bins. Each band's start and upper edge in Hz
 * follow from the widths. bandOfBin scans the starts to map a bin back to its band.
 */
#include "raster/ErbBank.h"

#include <cmath>

namespace
{
float erbOfHz (float hz)
{
    return 9.265f * std::log (1.0f + hz / (24.7f * 9.265f));
}
float hzOfErb (float erb)
{
    return (std::exp (erb / 9.265f) - 1.0f) * 24.7f * 9.265f;
}
} // namespace

ErbBank ErbBank::build()
{
    constexpr float nyquistHz = 24000.0f;
    constexpr int minBins = 2;

    ErbBank bank;
    const float erbLo = 0.0f;
    const float erbHi = erbOfHz (nyquistHz);
    const float step = (erbHi - erbLo) / (float) numBands;

    int prev = 0;
    int carry = 0;
    for (int i = 1; i <= numBands; ++i)
    {
        const float f = hzOfErb (erbLo + (float) i * step);
        const int edge = (int) std::round (f / binHz); // halves away from zero
        const int n = edge - prev + carry;
        bank.width[(size_t) i - 1] = n > minBins ? n : minBins;
        // A band widened to the minimum passes its deficit on as a negative carry that shrinks the
        // next band; for example, n = 1 gives width 2 and carry -1, and a following edge step of 5
        // then yields width 4.
        carry = n < minBins ? n - minBins : 0;
        prev = edge;
    }

    // The last band also takes the Nyquist bin; never more than the spectrum holds.
    bank.width[numBands - 1] += 1;
    int total = 0;
    for (auto w : bank.width)
        total += w;
    if (total > numBins)
        bank.width[numBands - 1] -= total - numBins;

    int running = 0;
    for (int b = 0; b < numBands; ++b)
    {
        bank.start[(size_t) b] = running;
        running += bank.width[(size_t) b];
    }
    bank.end = running;
    for (int b = 0; b < numBands; ++b)
        bank.upperHz[(size_t) b] = (float) (b < numBands - 1 ? bank.start[(size_t) b + 1] : bank.end) * binHz;
    return bank;
}

int ErbBank::bandOfBin (int bin) const noexcept
{
    int band = 0;
    for (int b = 0; b < numBands; ++b)
        if (start[(size_t) b] <= bin)
            band = b;
    return band;
}
