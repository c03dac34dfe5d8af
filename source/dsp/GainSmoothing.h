#pragma once

#include <cmath>

/** The banks' gain smoothing: each gain moves towards its target by a one-pole step, quickly when it
    falls (so a cut takes hold at once) and slowly when it rises (so released noise does not pump back
    in). The same step for every bank keeps their behaviour comparable. */
namespace GainSmoothing
{
/** Time constants every bank starts from; the signal path later shortens the rise. */
constexpr double defaultFallSeconds = 0.0005;
constexpr double defaultRiseSeconds = 0.015;

/** Per-sample coefficient of a one-pole step with time constant seconds at rate. */
inline float coefficient (double seconds, double rate) noexcept
{
    return (float) std::exp (-1.0 / (seconds * rate));
}

/** One step of one gain. */
inline float step (float current, float target, float fallCoef, float riseCoef) noexcept
{
    const float c = current > target ? fallCoef : riseCoef;
    return target + (current - target) * c;
}

/** One step of n gains in place. */
inline void stepAll (float* current, const float* target, int n, float fallCoef, float riseCoef) noexcept
{
    for (int k = 0; k < n; ++k)
        current[k] = step (current[k], target[k], fallCoef, riseCoef);
}
} // namespace GainSmoothing
