#pragma once

struct ChannelSignalState;
struct ErbBank;
class FIRBandFilterBank;

/** Band layouts of the FIR bank and the switch into and out of the low-latency mode.

    Both layouts are designed while preparing: the resting layout (18 bands, 500 Hz ... 22 kHz,
    127 taps) in set 0, the operating layout "FULLBAND" (32 ERB bands from 0 Hz to half the rate,
    255 taps) in set 1. Switching on the audio thread then only changes the active set and clears
    state: no design, no allocation.
*/
namespace FirLayouts
{
constexpr int restingSet = 0;
constexpr int operatingSet = 1;
constexpr int operatingTapsRequested = 256;

/** The bank prepared for the rate (unity gains, clear history), both layouts designed, resting set active. */
void prepare (FIRBandFilterBank& fir, double rate, const ErbBank& erb);

/** Applies the latency mode to the channels' FIR banks and dry-delay rings and returns the dry delay
    in samples (the operating set's group delay, 127; 0 when not low or without channels). */
int applyLatencyMode (ChannelSignalState* const* channels, int numChannels, bool low) noexcept;
} // namespace FirLayouts
