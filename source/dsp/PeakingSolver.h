#pragma once

#include "dsp/PeakingSectionDesign.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

/** Section gains for the peaking cascade: a fixed-point iteration in dB that makes the cascade's summed
    response follow 261 control gains. Section responses are not additive in dB at deep cuts, so the
    solver interpolates each section's tabulated response between eight anchor cuts; those tables
    depend only on the rate and are shared by every solver of that rate. */
class PeakingSolver
{
public:
    static constexpr int numControls = PeakingLayout::numControls;
    static constexpr int SOLVE_PTS = 3 * numControls;
    static constexpr int numAnchors = 8;
    static constexpr float kAnchDb[numAnchors] = {-3.0f, -6.0f, -12.0f, -20.0f, -30.0f, -45.0f, -60.0f, -72.0f};

    /** Per-rate dB responses of every control section at eight anchor cuts, at three solve points per
        control; immutable once built. */
    struct Tables
    {
        std::vector<float> response; ///< [anchor][control][point]
        std::vector<int> firstPoint; ///< first point where the section's -72 dB response exceeds 0.05 dB
        std::vector<int> endPoint;   ///< one past the last such point
        /** [anchor][control]: the points where the section's response at that anchor exceeds
            spanThresholdDb, within firstPoint..endPoint. A shallow cut reaches far less wide than a
            -72 dB one, and summing only where it matters is most of the solve's saving. */
        std::vector<int> spanFirst, spanEnd;
        std::array<float, SOLVE_PTS> pointHz{};

        const float* row (int anchor, int control) const noexcept
        {
            return response.data() + ((std::size_t) anchor * numControls + (std::size_t) control) * SOLVE_PTS;
        }
    };

    /** Tables for this rate, built on first use and shared while any solver of that rate holds them.
        Thread-safe. */
    static std::shared_ptr<const Tables> acquireTables (double rate, const PeakingLayout& layout);

    /** Acquires the tables for this rate and layout and forgets every earlier solution. */
    void prepare (double rate, const PeakingLayout& layout);

    /** The fixed-point iteration on the targets in dB; skipped while the targets moved less than
        0.25 dB since the last solve and the last iteration moved no section by settledStepDb or more
        (an unreachable target, held at the -72 dB limit, no longer moves its section). */
    void solve (const float* controlGains) noexcept;

    /** solve() in steps, so that a caller can spread it over time: begin() takes the targets and
        returns whether numIterations calls of iterate() must follow (false: solve() would stop here). */
    bool begin (const float* controlGains) noexcept;
    void iterate() noexcept;
    static constexpr int numIterations = 8;

    /** Moves the applied dB values towards the solution and writes them as linear section targets
        (entries 0..260). */
    void applySolution (float* sectionTargets) noexcept;

    /** Takes over another solver's history, as if it had solved the same controls itself. */
    void copyStateFrom (const PeakingSolver& other) noexcept;

    std::shared_ptr<const Tables> tables;
    bool tablesReady = false;

    // Solver state (dB).
    std::array<float, SOLVE_PTS> solveResponse{};
    std::array<float, numControls> lastTargetDb{};
    std::array<float, numControls> solutionDb{};
    std::array<float, numControls> appliedDb{};
    std::array<float, numControls> breadthWeight{};
    float lastResidual = 0.0f;
    float lastStep = 0.0f; ///< largest section change of the last iteration

    static constexpr float settledStepDb = 0.005f;
    static constexpr float spanThresholdDb = 0.005f;
};
