#pragma once

#include <array>
#include <cstddef>

/** Brings the host-rate mono sum down to 48 kHz (or, for the 44.1 kHz family, to 44.1 kHz, which the
    resampler then takes to 48 kHz): a fourth-order Butterworth low-pass (two biquads, transposed
    direct form II, single precision) ahead of keeping every second (96 / 88.2 kHz) or fourth
    (192 / 176.4 kHz) sample. At 48 and 44.1 kHz samples pass unfiltered.
*/
struct AntiAliasDecimator
{
    struct Section
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

        inline float process (float x) noexcept
        {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    /** The decimation factor for a host rate: 1, 2 or 4 for 48, 96 and 192 kHz (within 0.5 Hz),
        0 for any other rate. */
    static int factorForRate (double rate) noexcept;

    /** The factor that brings 44.1, 88.2 and 176.4 kHz (within 0.5 Hz) down to 44.1 kHz: 1, 2 or 4;
        0 for any other rate. */
    static int factorFor44k1Family (double rate) noexcept;

    /** Sets the factor, designs the sections for the rate when decimating (low-pass at cutoffHz: 22 kHz
        on the way to 48 kHz, 20 kHz on the way to 44.1 kHz) and clears all state. */
    void prepare (double rate, int factor, double cutoffHz = 22000.0);

    /** Feeds one host-rate sample; returns true when a 48 kHz sample is produced into out. */
    inline bool push (float x, float& out) noexcept
    {
        if (decimationFactor <= 1)
        {
            out = x;
            return true;
        }
        const float y = antiAlias[1].process (antiAlias[0].process (x));
        if (++decimationPhase < decimationFactor)
            return false;
        decimationPhase = 0;
        out = y;
        return true;
    }

    std::array<Section, 2> antiAlias{};
    int decimationFactor = 1;
    int decimationPhase = 0;
};
