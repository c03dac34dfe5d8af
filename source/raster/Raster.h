#pragma once

/** The analysis raster that the network and the signal path share, defined once: the worker analyses
    a 48 kHz mono stream in 480-sample hops with 960-sample windows (481 bins, 50 Hz apart), publishes
    32 ERB band gains and the power of the 256 lowest bins per hop, and the audio thread runs one frame
    update per hop. The HIGH CPU cascade follows 261 control gains (a low shelf, 255 peaking sections on
    the bin raster up to 12.8 kHz, four wider peaks and a high shelf) with 264 sections (three spare). */
namespace raster
{
constexpr int sampleRate = 48000;
constexpr int hopSize = 480;
constexpr int windowSize = 960;
constexpr int numBins = windowSize / 2 + 1;
constexpr float binHz = (float) sampleRate / (float) windowSize;
constexpr int numBands = 32;
constexpr int numFineBins = 256;
constexpr int numControls = 261;
constexpr int numSections = numControls + 3;
} // namespace raster
