// Absurd input must not outlive itself: after a burst of NaN, infinities, 1e20 or denormals the output
// stays finite and, two seconds later, is the same as the render of the speech without the burst.

#include "SignalPathTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// A named sample value. It is written with alternating sign across the burst, so each case drives
// both polarities, for example +inf and -inf.
struct Burst
{
    const char* name;
    float value;
};
} // namespace

TEST (BadInputRecovery, OutputFiniteAndBackToNormalTwoSecondsAfterABurst)
{
    // lead is one second of silence (48000 samples) before the burst, and the burst lasts 4800
    // samples.
    constexpr int rate = 48000, lead = rate, burstLength = rate / 10;
    auto speech = signal_test::readQualityClip ("clean.wav");
    ASSERT_FALSE (speech.empty());
    // Speech is padded with zeros or cut to exactly five seconds.
    speech.resize (5 * rate, 0.0f);
    std::vector<float> alone ((size_t) (lead + burstLength), 0.0f);
    // alone holds the silent lead, then burst-length silence, then the speech. The burst render
    // overwrites that silence in place, so index i means the same instant in both renders.
    alone.insert (alone.end(), speech.begin(), speech.end());

    const Burst bursts[] = {{"1e20", 1e20f},
                            {"+-inf", std::numeric_limits<float>::infinity()},
                            {"nan", std::numeric_limits<float>::quiet_NaN()},
                            {"float max", std::numeric_limits<float>::max()},
                            {"denormal", std::numeric_limits<float>::denorm_min()}};
    const struct
    {
        const char* name;
        int engine, latency;
    } modes[] = {{"LOW CPU", 0, 0}, {"HIGH CPU", 1, 0}, {"LOW latency", 0, 1}};

    for (const auto& mode : modes)
    {
        // The burst-free render is made once per mode, with the same arguments as every burst
        // render it is compared with.
        const auto reference = signal_test::renderOffline (alone, mode.engine, mode.latency, 256);
        for (const auto& burst : bursts)
        {
            SCOPED_TRACE (std::string (mode.name) + ", burst of " + burst.name);
            auto input = alone;
            for (int i = 0; i < burstLength; ++i)
                input[(size_t) (lead + i)] = (i % 2 == 0 ? 1.0f : -1.0f) * burst.value;
            const auto out = signal_test::renderOffline (input, mode.engine, mode.latency, 256);

            bool finite = true;
            for (float v : out)
                finite = finite && std::isfinite (v);
            EXPECT_TRUE (finite);

            double error = 0.0, energy = 0.0;
            // The comparison starts two seconds after the burst ends: 48000 + 4800 + 96000 =
            // sample 148800.
            for (size_t i = (size_t) (lead + burstLength + 2 * rate); i < out.size(); ++i)
            {
                error += ((double) out[i] - reference[i]) * ((double) out[i] - reference[i]);
                energy += (double) reference[i] * reference[i];
            }
            // The error must be at least 15 dB below the reference energy. The 1e-30 keeps log10
            // finite when the two renders match exactly.
            EXPECT_LT (10.0 * std::log10 ((error + 1e-30) / energy), -15.0);
        }
    }
}
