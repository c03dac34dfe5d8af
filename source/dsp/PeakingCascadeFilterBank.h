#pragma once

#include "dsp/FilterBankFace.h"
#include "dsp/PeakingSectionDesign.h"
#include "dsp/PeakingSolver.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct ErbBank;

/** Zero-latency, high-CPU band filter: a cascade of 264 biquads laid out by PeakingLayout, whose section
    gains come from a PeakingSolver so that the cascade's summed dB response follows 261 control gains.
    This class keeps the running part: gain smoothing, coefficient refresh and the cascade's states.
*/
class PeakingCascadeFilterBank
{
public:
    static constexpr int numSections = PeakingLayout::numSections;
    static constexpr int numControls = PeakingLayout::numControls;

    /** Builds the section layout for a rate, sets unity coefficients and prepares the solver. */
    void prepare (double rate, const ErbBank& erb);

    /** Takes control gains 0..count-1 (the others keep their last values), solves section gains for
        all controls (entries 0..260; 261..263 are taken as they are, limited to 0.0025..1.5) and moves
        the section targets towards the solution. Without solver tables the controls, limited the same
        way, are used as section gains directly. */
    void setTargets (const float* gains, int count) noexcept;

    /** setTargets() in slices: takes the controls at once, but the section targets change only when
        the last of solveSlices calls of runSolveSlice() has run, each doing one solver iteration. The
        results are exactly those of setTargets(). Beginning again drops a solve still under way. */
    void beginTargets (const float* gains, int count) noexcept;
    /** One slice of the solve begun last; true when it was the last and the section targets were set. */
    bool runSolveSlice() noexcept;
    int solveSlicesLeft() const noexcept { return slicesLeft; }
    static constexpr int solveSlices = PeakingSolver::numIterations;

    /** The section targets and solver history of a bank that was given the same controls: one solve
        then serves every channel. */
    void copyTargetsFrom (const PeakingCascadeFilterBank& solved) noexcept;

    /** One output sample: gain smoothing, coefficient refresh and the cascade. */
    inline float process (float x) noexcept
    {
        smoothGains (advanceRefresh());
        return runCascade (x);
    }

    /** Two banks (the two channels of a stereo pair) one sample each: the same result as calling
        process on each, with the two cascades interleaved so their latency chains overlap. */
    static void processPair (PeakingCascadeFilterBank& left, PeakingCascadeFilterBank& right, float& xLeft,
                             float& xRight) noexcept;

    /** The 264 sections on one sample, in double precision throughout: coefficients (designed in
        float), states and the signal between sections. Only the output is rounded to float. */
    float runCascade (float x) noexcept;

    /** Advances every section gain by one sample of smoothing and, when refresh is set, recomputes
        the coefficients of the sections whose gain moved. */
    void smoothGains (bool refresh) noexcept;

    /** Clears every section's state. */
    void reset() noexcept;

    double sampleRate = 48000.0;
    PeakingLayout layout;
    PeakingSolver solver;
    std::array<float, numSections> controlGain{}; ///< the last control gains given
    // Running coefficients and transposed-direct-form-II states as arrays, so that the per-sample
    // refresh of all sections vectorises.
    alignas (32) std::array<double, numSections> b0{}, b1{}, b2{}, a1{}, a2{};
    std::array<double, numSections> z1{}, z2{};
    std::array<float, numSections> targetGain{};
    std::array<float, numSections> currentGain{};
    std::array<float, numSections> coefGain{};
    float fallCoef = 0.0f;
    float riseCoef = 0.0f;
    /** Samples from one coefficient refresh to the next (1: every sample). The gains are smoothed every
        sample, but redesigning 264 sections every sample cost more than running them; prepare() sets
        about 83 µs (4 samples at 48 kHz), far below the smoothing times of several ms. */
    int refreshInterval = 1;
    int refreshCountdown = 0;
    static int refreshIntervalFor (double rate) noexcept { return rate > 24000.0 ? (int) (rate / 12000.0) : 1; }

    /** Counts down to the next refresh; true when this sample refreshes. */
    bool advanceRefresh() noexcept
    {
        if (--refreshCountdown > 0)
            return false;
        refreshCountdown = refreshInterval;
        return true;
    }

private:
    /** Distinct for every prepare() call (0 before the first): two banks with the same id were built
        by one call's layout or are copies of it, so their section designs are the same. */
    std::uint64_t designId = 0;
    // Last design comparison with a partner bank, valid while both ids stay as recorded.
    std::uint64_t comparedOwnId = 0, comparedPartnerId = 0;
    bool comparedSame = false;

    int slicesLeft = 0;
    bool sliceIterates = false; ///< the solve begun last needs the solver's iterations

    void setUnityCoefficients() noexcept;
    void finishTargets() noexcept;

    /** smoothGains, reporting whether the coefficients were recomputed; recomputed coefficients are
        also written to mirror when one is given. */
    bool smoothAndDesign (bool refresh, PeakingCascadeFilterBank* mirror = nullptr) noexcept;

    /** True when the partner would step its smoothing and design exactly as this bank does: same
        section layout and bit-identical smoothing state. Then one step is computed and copied. */
    bool stepsLike (const PeakingCascadeFilterBank& partner) noexcept;
};

static_assert (hasFilterBankFace<PeakingCascadeFilterBank>::value);
