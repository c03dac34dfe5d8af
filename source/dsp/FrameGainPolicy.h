#pragma once

#include "dsp/RoomReverbDetector.h"
#include "raster/ErbBank.h"
#include "raster/Raster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

struct ChannelSignalState;

/** What the frame update reads from one published analysis record. */
struct FrameRecordView
{
    const float* bandGain = nullptr;       ///< [32]
    const float* inPower = nullptr;        ///< [481]
    const float* outPower = nullptr;       ///< [256]
    const float* inPowerAligned = nullptr; ///< [256]
    float vad = 0.0f;
    bool dfActive = false;
    bool silent = false;
    float peak = 0.0f;

    /** A view of any record with the published field names. */
    template <typename Record> static FrameRecordView of (const Record& r) noexcept
    {
        FrameRecordView v;
        v.bandGain = std::data (r.bandGain);
        v.inPower = std::data (r.inPower);
        v.outPower = std::data (r.outPower);
        v.inPowerAligned = std::data (r.inPowerAligned);
        v.vad = r.vad;
        v.dfActive = r.dfActive != 0;
        v.silent = r.silent != 0;
        v.peak = r.peak;
        return v;
    }
};

/** The per-block values the frame update depends on. */
struct FrameGainSettings
{
    float strength = 1.0f;  ///< 0..1
    float smoothMul = 1.0f; ///< 0.25..4; above 1.001 slows rising gains
    bool highCpu = false;   ///< peaking cascade engine (and its finer controls)
    float dereverb = 0.0f;  ///< 0..1
    bool lowLatency = false;
    /** The peaking solve is only begun, for the caller to run in slices and then copy to the other
        channels (PeakingCascadeFilterBank::beginTargets); otherwise it is done at once. */
    bool slicedPeakingSolve = false;
};

/** The effect's gain policy, run once per 10 ms frame: turns the newest analysis record into band and
    control gains (speech smoothing, rise smoothing, idle gate, strength, spectral dereverberation and
    tonal-resonance suppression) for channel 0, copies them to the other channels and hands them to
    the filter bank in use. Holds the frame-analysis state shared by all channels.
*/
class FrameGainPolicy
{
public:
    static constexpr int numBands = ErbBank::numBands;
    static constexpr int numBins = ErbBank::numBins;
    static constexpr int numFineBins = raster::numFineBins;
    static constexpr int numControls = raster::numControls;
    static constexpr int numSections = raster::numSections;

    FrameGainPolicy();

    /** Takes the band layout and resets the frame-analysis state (not the threshold or speech level). */
    void prepare (const ErbBank& erb);

    /** One frame update; tonalGain holds the detector's 32 gains. */
    void update (const FrameRecordView& record, const FrameGainSettings& settings, const float* tonalGain,
                 ChannelSignalState* const* channels, int numChannels) noexcept;

    float idleAmount = 0.0f;
    float noiseFloor = 0.001f;
    int floorRiseCount = 0;
    int inactiveFrames = 0;
    int loudFrames = 0;
    bool heldReady = false;
    std::array<float, numBands> heldGain{};
    float levelDb = 0.0f;
    bool levelKnown = false;
    std::array<float, 5> peakDbHistory{};
    int peakDbIndex = 0;
    int activeFrames = 0;
    float thresholdDb = -20.0f;
    float meanGain = 0.0f;
    bool voiceActive = false;
    bool onset = false;                      ///< this frame's peak jumped far above the noise floor
    static constexpr float onsetRise = 4.0f; ///< how far (12 dB) above the floor counts as an onset
    float speechLevel = 0.0f;
    std::array<float, numBands> bandSnapshot{};
    std::array<float, numBands> protect{};
    std::array<float, numBins> reverbPower{};
    std::array<float, numBins> reverbPeak{};
    std::array<float, numBins> dereverbGain{};
    RoomReverbDetector room; ///< scales the dereverberation to how reverberant the input is

private:
    // The stages of one frame, in the order update() runs them.
    float trackSpeechProbability (ChannelSignalState& ch, const FrameRecordView& r) noexcept;
    void updateVoiceMeter (ChannelSignalState& ch, const FrameRecordView& r, bool highCpu) noexcept;
    void bandGainsFromRecord (ChannelSignalState& ch, const FrameRecordView& r, const FrameGainSettings& s,
                              std::array<float, numBands>& rawBand) noexcept;
    void controlGainsFromRecord (ChannelSignalState& ch, const FrameRecordView& r, const FrameGainSettings& s,
                                 const std::array<float, numBands>& rawBand) noexcept;
    void snapshotBandGains (const ChannelSignalState& ch) noexcept;
    bool trackLevelAndVoice (const FrameRecordView& r, bool highCpu) noexcept;
    void applyIdleGate (ChannelSignalState& ch, const FrameRecordView& r, bool highCpu, bool loud) noexcept;
    void applyStrength (ChannelSignalState& ch, const FrameGainSettings& s) noexcept;
    void applyDereverb (ChannelSignalState& ch, const FrameRecordView& r, const FrameGainSettings& s,
                        float speech) noexcept;
    void updateSpeechProtection (const FrameRecordView& r) noexcept;
    void applyTonalCut (ChannelSignalState& ch, const float* tonalGain, const FrameGainSettings& s) noexcept;
    static void copyToOtherChannels (const ChannelSignalState& ch, ChannelSignalState* const* channels, int numChannels,
                                     bool highCpu) noexcept;
    static void handToBanks (ChannelSignalState* const* channels, int numChannels, const FrameGainSettings& s) noexcept;

    int bandStart (int k) const noexcept { return erb.start[(std::size_t) k]; }
    int bandEnd (int k) const noexcept { return erb.start[(std::size_t) k] + erb.width[(std::size_t) k]; }

    ErbBank erb;
    std::array<uint8_t, numFineBins> binBand{};
};
