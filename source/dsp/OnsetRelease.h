#pragma once

#include <algorithm>
#include <cmath>

/** Finds, sample by sample, the first sound after a pause: a short-term power that jumps well above
    the level the pause held. The frame gains cannot do this: they come from a hop the worker has
    finished, so the first 10–20 ms of a word would otherwise get the pause's gains, and the first
    syllable carries much of what makes speech intelligible.

    Three envelopes of the squared input: a fast one (1 ms) that sees the jump, a slower one (10 ms)
    whose level the floor follows, and the floor itself, which falls with that level within 20 ms and
    rises over a second, so that it rests near the pause's level. A jump counts only after 100 ms of
    quiet (the slow envelope within 6 dB of the floor), so it fires once per onset, not on every loud
    sample of the word that follows. Allocation-free; prepare() from the message thread. */
class OnsetRelease
{
public:
    /** The fast envelope must rise this far (10 dB) above the floor. */
    static constexpr float jumpRatio = 10.0f;
    /** Nor does a jump count below this power (-60 dBFS RMS): no work in near silence. */
    static constexpr float minimumPower = 1e-6f;

    void prepare (double rate) noexcept
    {
        const auto coef = [rate] (double seconds) { return (float) (1.0 - std::exp (-1.0 / (seconds * rate))); };
        fastStep = coef (0.001);
        slowStep = coef (0.010);
        floorFallStep = coef (0.020);
        floorRiseStep = coef (1.0);
        quietNeeded = (int) (0.1 * rate);
        reset();
    }

    void reset() noexcept
    {
        fast = slow = 0.0f;
        floor = floorMinimum;
        quietRun = 0;
    }

    /** One input sample; true on the sample where an onset is found. */
    bool process (float x) noexcept
    {
        const float p = x * x;
        fast += (p - fast) * fastStep;
        slow += (p - slow) * slowStep;
        floor += (slow - floor) * (slow < floor ? floorFallStep : floorRiseStep);
        floor = std::max (floor, floorMinimum);

        if (quietRun >= quietNeeded && fast > jumpRatio * floor && fast > minimumPower)
        {
            quietRun = 0;
            return true;
        }
        quietRun = slow < 4.0f * floor ? std::min (quietRun + 1, quietNeeded) : 0;
        return false;
    }

private:
    static constexpr float floorMinimum = 1e-12f;

    float fastStep = 0.0f, slowStep = 0.0f, floorFallStep = 0.0f, floorRiseStep = 0.0f;
    float fast = 0.0f, slow = 0.0f, floor = floorMinimum;
    int quietRun = 0, quietNeeded = 4800;
};
