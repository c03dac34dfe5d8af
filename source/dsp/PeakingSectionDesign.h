#pragma once

#include "raster/Raster.h"

#include <array>

struct ErbBank;

/** Design of one section of the peaking cascade: cookbook peaking or shelf (slope 1). */
struct PeakingSection
{
    float w0 = 0.0f, cosW0 = 1.0f, sinW0 = 0.0f, alpha = 0.0f;
    bool highShelf = false, lowShelf = false;

    /** Normalised coefficients for a linear section gain (Audio EQ Cookbook, R. Bristow-Johnson). */
    void coeffsFor (float gain, float& b0, float& b1, float& b2, float& a1, float& a2) const noexcept;
};

/** The cascade's sections for one rate: a low shelf, 255 peaking sections on the 50 Hz bin raster up to
    12.8 kHz, four wider peaking sections and a high shelf for the top ERB bands, three spare sections. */
struct PeakingLayout
{
    static constexpr int numSections = raster::numSections;
    static constexpr int numControls = raster::numControls;
    static constexpr int lowShelf = 0;
    static constexpr int highShelf = 260;

    std::array<PeakingSection, numSections> sections{};
    std::array<float, numControls> centreHz{};
    // Design values gathered as arrays so that the per-sample coefficient refresh vectorises.
    alignas (32) std::array<float, numSections> alpha{}, cosW0{};

    /** Places every section for a rate; the top sections follow the ERB table's upper edges. */
    void build (double rate, const ErbBank& erb);
};

/** Where designed coefficients go: one bank's five arrays, or none. The cascade runs in double, so the
    coefficients (designed in float) are stored widened: the conversion is then made once per design,
    not once per channel and sample. */
struct CoefficientArrays
{
    double* b0 = nullptr;
    double* b1 = nullptr;
    double* b2 = nullptr;
    double* a1 = nullptr;
    double* a2 = nullptr;
};

/** Coefficients of every section of a layout for the section gains g, written to out and, when its
    arrays are set, to mirror as well. Exactly what PeakingSection::coeffsFor gives per section, computed
    several sections at a time where the CPU allows. */
void designSections (const PeakingLayout& layout, const float* g, CoefficientArrays out,
                     CoefficientArrays mirror) noexcept;
