#pragma once

#include "raster/Raster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct ErbBank;

/** Zero-latency, high-CPU band filter: a cascade of 264 biquads (a low shelf, 255 peaking sections on
    the 50 Hz bin raster up to 12.8 kHz, four wider peaking sections and a high shelf for the top ERB
    bands, three spare sections). Section gains come from a solver that makes the cascade's summed dB
    response follow 261 control gains; the tables it needs are shared per sample rate.
*/
class PeakingCascadeFilterBank
{
public:
    static constexpr int numSections = raster::numSections;
    static constexpr int numControls = raster::numControls;
    static constexpr int SOLVE_PTS = 3 * numControls;
    static constexpr int numAnchors = 8;
    static constexpr float kAnchDb[numAnchors] = {-3.0f, -6.0f, -12.0f, -20.0f, -30.0f, -45.0f, -60.0f, -72.0f};

    /** Design of one section: cookbook peaking or shelf (slope 1). The running coefficients and the
        transposed-direct-form-II states are kept by the bank as arrays, so the per-sample refresh of
        all sections vectorises. */
    struct PeakingBiquad
    {
        float w0 = 0.0f, cosW0 = 1.0f, sinW0 = 0.0f, alpha = 0.0f;
        bool highShelf = false, lowShelf = false;

        /** Normalised coefficients for a linear section gain (Audio EQ Cookbook, R. Bristow-Johnson). */
        void coeffsFor (float gain, float& b0, float& b1, float& b2, float& a1, float& a2) const noexcept;
    };

    /** Per-rate dB responses of every control section at eight anchor cuts, at three solve points per
        control; immutable once built. */
    struct SolverTables
    {
        std::vector<float> response; ///< [anchor][control][point]
        std::vector<int> firstPoint; ///< first point where the section's -72 dB response exceeds 0.05 dB
        std::vector<int> endPoint;   ///< one past the last such point
        std::array<float, SOLVE_PTS> pointHz{};

        const float* row (int anchor, int control) const noexcept
        {
            return response.data() + ((std::size_t) anchor * numControls + (std::size_t) control) * SOLVE_PTS;
        }
    };

    /** Tables for this rate, built on first use and shared while any bank of that rate holds them.
        Thread-safe. */
    static std::shared_ptr<const SolverTables> acquireTables (double rate,
                                                              const std::array<PeakingBiquad, numSections>& sections,
                                                              const std::array<float, numControls>& centres);

    /** Builds the section layout for a rate, sets unity coefficients and acquires the solver tables. */
    void prepare (double rate, const ErbBank& erb);

    /** Solves section gains for the control gains (entries 0..260; 261..263 are taken as they are)
        and moves the section targets towards the solution. Without tables the controls are used as
        section gains directly. */
    void setControlGains (const float* controlGains) noexcept;

    /** The solver's fixed-point iteration on the targets in dB; skipped while the targets moved less
        than 0.25 dB since the last solve. */
    void solve (const float* controlGains) noexcept;

    /** Moves the applied dB values towards the solution and sets the section targets from them. */
    void applySolution() noexcept;

    /** One output sample: gain smoothing, coefficient refresh and the cascade. */
    inline float processSample (float x) noexcept
    {
        bool refresh = true;
        if (refreshInterval > 0)
        {
            refresh = refreshCountdown < 1;
            --refreshCountdown;
            if (refresh)
                refreshCountdown = refreshInterval;
        }
        smoothGains (refresh);
        return runCascade (x);
    }

    /** Two banks (the two channels of a stereo pair) one sample each: the same result as calling
        processSample on each, with the two cascades interleaved so their latency chains overlap. */
    static void processPair (PeakingCascadeFilterBank& left, PeakingCascadeFilterBank& right, float& xLeft,
                             float& xRight) noexcept;

    /** The 264 sections on one sample: double-precision states, single-precision coefficients and
        single-precision signal between the sections. */
    float runCascade (float x) noexcept;

    /** Advances every section gain by one sample of smoothing and, when refresh is set, recomputes
        the coefficients of the sections whose gain moved. */
    void smoothGains (bool refresh) noexcept;

    /** Clears every section's state. */
    void resetState() noexcept;

    std::shared_ptr<const SolverTables> tables;
    std::array<float, numControls> centreHz{};

    // Solver state (dB), per bank.
    std::array<float, SOLVE_PTS> solveResponse{};
    std::array<float, numControls> lastTargetDb{};
    std::array<float, numControls> solutionDb{};
    std::array<float, numControls> appliedDb{};
    std::array<float, numControls> breadthWeight{};
    float lastResidual = 0.0f;

    bool tablesReady = false;
    double sampleRate = 48000.0;
    std::array<PeakingBiquad, numSections> biquads{};
    alignas (32) std::array<float, numSections> b0{}, b1{}, b2{}, a1{}, a2{};
    std::array<double, numSections> z1{}, z2{};
    std::array<float, numSections> targetGain{};
    std::array<float, numSections> currentGain{};
    std::array<float, numSections> coefGain{};
    float fallCoef = 0.0f;
    float riseCoef = 0.0f;
    int refreshInterval = 0; ///< 0: coefficients follow the smoothed gains every sample
    int refreshCountdown = 0;

private:
    // Design values gathered for the vectorised refresh.
    alignas (32) std::array<float, numSections> sectionAlpha{}, sectionCos{};
    /** Distinct for every prepare() call (0 before the first): two banks with the same id were built
        by one call's layout or are copies of it, so their section designs are the same. */
    std::uint64_t designId = 0;
    // Last design comparison with a partner bank, valid while both ids stay as recorded.
    std::uint64_t comparedOwnId = 0, comparedPartnerId = 0;
    bool comparedSame = false;

    void setUnityCoefficients() noexcept;

    /** smoothGains, reporting whether the coefficients were recomputed; recomputed coefficients are
        also written to mirror when one is given. */
    bool smoothAndDesign (bool refresh, PeakingCascadeFilterBank* mirror = nullptr) noexcept;

    /** Counts down to the next refresh; true when this sample refreshes. */
    bool advanceRefresh() noexcept;

    /** True when the partner would step its smoothing and design exactly as this bank does: same
        section layout and bit-identical smoothing state. Then one step is computed and copied. */
    bool stepsLike (const PeakingCascadeFilterBank& partner) noexcept;
};
