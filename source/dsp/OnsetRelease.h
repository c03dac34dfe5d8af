#pragma once

#include <algorithm>
#include <cmath>

/** Finds, sample by sample, the first sound after a pause: a short-term power that jumps far above
    everything heard in the last 100 ms or so. The frame gains cannot do this: they come from hops the
    worker has finished, and after a pause the network needs a few hops to trust a voice again, so the
    first tens of milliseconds of a word would otherwise get the pause's cut, and the first syllable
    carries much of what makes speech intelligible.

    The onset is relative, not a level: a fast (1 ms) envelope of the squared input against the recent
    level (a 30 ms envelope whose peaks are held and discounted by 10 dB per 100 ms). A word after a
    pause of any loudness rises 6 dB above that reference; inside a word, steady noise or a room tone
    the reference keeps up. Allocation-free; prepare() from the message thread. */
class OnsetRelease
{
public:
    /** The fast envelope must rise this far (6 dB) above the recent level. */
    static constexpr float jumpRatio = 4.0f;
    /** Nor does a jump count below this power (-60 dBFS RMS): no work in near silence. */
    static constexpr float minimumPower = 1e-6f;
    /** And it must stand this far (15 dB) above the noise floor (the lowest recent level, rising over
        a second): in loud noise a syllable barely shows and opening would let the noise through. */
    static constexpr float floorRatio = 31.6f;
    /** An onset this far (25 dB) above the noise floor is surely a voice; one between floorRatio and
        this is as likely a burst of the noise itself (babble, a door), so the caller opens for it less
        long. */
    static constexpr float clearFloorRatio = 316.0f;

    void prepare (double rate) noexcept
    {
        const auto step = [rate] (double seconds) { return (float) (1.0 - std::exp (-1.0 / (seconds * rate))); };
        fastStep = step (0.001);
        levelStep = step (0.030);
        floorRiseStep = step (1.0);
        recentDecay = (float) std::pow (10.0, -1.0 / (0.1 * rate));
        reset();
    }

    void reset() noexcept { fast = level = recent = floor = 0.0f; }

    /** While process() reports an onset: whether it stands clearFloorRatio above the noise floor yet. */
    bool clearOfTheFloor() const noexcept { return fast > clearFloorRatio * floor; }

    /** One input sample; true while it is part of an onset (for a millisecond or two). */
    bool process (float x) noexcept
    {
        const float p = x * x;
        fast += (p - fast) * fastStep;
        const bool onset = fast > jumpRatio * recent && fast > floorRatio * floor && fast > minimumPower;
        level += (p - level) * levelStep;
        recent = std::max (level, recent * recentDecay);
        floor = level < floor ? level : floor + (level - floor) * floorRiseStep;
        return onset;
    }

private:
    float fastStep = 0.0f, levelStep = 0.0f, floorRiseStep = 0.0f, recentDecay = 1.0f;
    float fast = 0.0f, level = 0.0f, recent = 0.0f, floor = 0.0f;
};
