#pragma once

struct ChannelSignalState;
struct ErbBank;
class FIRBandFilterBank;

/** Band layouts of the FIR bank and the switch into and out of the low-latency mode.

    Both layouts are designed while preparing: the resting layout (18 bands, 500 Hz ... 22 kHz,
    127 taps) in set 0, the operating layout "FULLBAND" (32 ERB bands from 0 Hz to half the rate,
    127 taps of look-ahead and 383 of tail) in set 1. Switching on the audio thread then only changes
    the active set and clears state: no design, no allocation.
*/
namespace FirLayouts
{
constexpr int restingSet = 0;
constexpr int operatingSet = 1;
constexpr int operatingTapsRequested = 256;
// The operating filters reach 383 taps past their centre (8 ms at 48 kHz): measured with ideal gains in
// the low-latency path, that keeps 0.5 dB more of the speech in 0 dB of noise than the 127 taps of a
// linear-phase design, and a longer tail adds little. 511 taps in all still convolve directly.
constexpr int operatingTailTaps = 383;

/** The bank prepared for the rate (unity gains, clear history), both layouts designed, resting set active. */
void prepare (FIRBandFilterBank& fir, double rate, const ErbBank& erb);

/** Applies the latency mode to the channels' FIR banks and dry-delay rings and returns the dry delay
    in samples (the operating set's group delay, 127; 0 when not low or without channels). */
int applyLatencyMode (ChannelSignalState* const* channels, int numChannels, bool low) noexcept;
} // namespace FirLayouts
