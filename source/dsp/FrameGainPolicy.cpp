#include "dsp/FrameGainPolicy.h"

#include "dsp/ChannelSignalState.h"

#include <algorithm>
#include <cmath>

namespace
{
float smoothstep (float v)
{
    return v * v * (3.0f - 2.0f * v);
}
float clamp01 (float v)
{
    return std::clamp (v, 0.0f, 1.0f);
}

/** Rising gains move only 1 / smoothMul of the way per frame; falling gains pass at once. */
float slowRise (float v, float& smooth, float smoothMul)
{
    v = std::max (v, 1e-4f);
    if (smoothMul > 1.001f && v > smooth)
        v = smooth + (v - smooth) / smoothMul;
    smooth = v;
    return v;
}
} // namespace

FrameGainPolicy::FrameGainPolicy()
{
    prepare (ErbBank::build());
}

void FrameGainPolicy::prepare (const ErbBank& bank)
{
    erb = bank;
    for (int j = 0; j < numFineBins; ++j)
        binBand[(std::size_t) j] = (uint8_t) erb.bandOfBin (j);

    idleAmount = 0.0f;
    noiseFloor = 0.001f;
    floorRiseCount = 0;
    inactiveFrames = 0;
    loudFrames = 0;
    heldReady = false;
    heldGain.fill (1.0f);
    levelDb = 0.0f;
    levelKnown = false;
    peakDbHistory.fill (0.0f);
    peakDbIndex = 0;
    activeFrames = 0;
    reverbPower.fill (0.0f);
    reverbPeak.fill (0.0f);
    dereverbGain.fill (1.0f);
    room.reset();
}

// One frame, read top to bottom: each stage takes the gains the previous one left in channel 0's
// targets and refines them; the result is copied to the other channels and handed to the bank in use.
void FrameGainPolicy::update (const FrameRecordView& r, const FrameGainSettings& s, const float* tonalGain,
                              ChannelSignalState* const* channels, int numChannels) noexcept
{
    if (numChannels <= 0)
        return;
    auto& ch = *channels[0];

    const float speech = trackSpeechProbability (ch, r);
    updateVoiceMeter (ch, r, s.highCpu);
    std::array<float, numBands> rawBand;
    bandGainsFromRecord (ch, r, s, rawBand);
    if (s.highCpu)
        controlGainsFromRecord (ch, r, s, rawBand);
    snapshotBandGains (ch);
    const bool loud = trackLevelAndVoice (r, s.highCpu);
    applyIdleGate (ch, r, s.highCpu, loud);
    applyStrength (ch, s);
    room.update (r.inPower, erb);
    applyDereverb (ch, r, s, speech);
    updateSpeechProtection (r);
    applyTonalCut (ch, tonalGain, s);
    copyToOtherChannels (ch, channels, numChannels, s.highCpu);
    handToBanks (channels, numChannels, s);
}

float FrameGainPolicy::trackSpeechProbability (ChannelSignalState& ch, const FrameRecordView& r) noexcept
{
    ch.speechSmooth += (r.vad - ch.speechSmooth) * (r.vad > ch.speechSmooth ? 0.3f : 0.08f);
    return smoothstep (clamp01 ((ch.speechSmooth - 0.3f) / 0.55f));
}

// Voice meter source: mean mid-band gain.
void FrameGainPolicy::updateVoiceMeter (ChannelSignalState& ch, const FrameRecordView& r, bool highCpu) noexcept
{
    const float* g = r.bandGain;
    double sum = 0.0;
    for (int k = 6; k <= 17; ++k)
    {
        float rk = std::max (g[k], 1e-4f);
        if (!highCpu && r.dfActive && erb.width[(std::size_t) k] > 0)
        {
            double num = 0.0, den = 0.0;
            for (int j = bandStart (k); j < bandEnd (k); ++j)
            {
                float e;
                if (j <= 255)
                    e = r.inPowerAligned[j] > 1e-12f ? clamp01 (std::sqrt (r.outPower[j] / r.inPowerAligned[j]))
                                                     : std::min (g[k], 1.0f);
                else
                    e = g[k];
                num += (double) r.inPower[j] * (double) std::max (e, 1e-4f);
                den += (double) r.inPower[j];
            }
            if (den > 1e-12)
                rk = (float) (num / den);
        }
        sum += rk;
    }
    const float m = clamp01 ((float) (sum / 12.0));
    ch.midGainSmooth += (m - ch.midGainSmooth) * (m > ch.midGainSmooth ? 0.5f : 0.2f);
}

// Band gains, from the deep-filtered spectrum where the band lies inside it.
void FrameGainPolicy::bandGainsFromRecord (ChannelSignalState& ch, const FrameRecordView& r, const FrameGainSettings& s,
                                           std::array<float, numBands>& rawBand) noexcept
{
    for (int k = 0; k < numBands; ++k)
    {
        float v = clamp01 (r.bandGain[k]);
        if (r.dfActive && bandEnd (k) <= numFineBins)
        {
            double out = 0.0, in = 0.0;
            for (int j = bandStart (k); j < bandEnd (k); ++j)
            {
                out += r.outPower[j];
                in += r.inPowerAligned[j];
            }
            if (in > 1e-12)
                v = clamp01 ((float) std::sqrt (out / in));
        }
        rawBand[(std::size_t) k] = v;
        ch.bandTarget[(std::size_t) k] = slowRise (v, ch.bandSmooth[(std::size_t) k], s.smoothMul);
    }
}

// Control gains of the peaking cascade: one per bin up to 12.8 kHz, then ERB bands 27..31.
void FrameGainPolicy::controlGainsFromRecord (ChannelSignalState& ch, const FrameRecordView& r,
                                              const FrameGainSettings& s,
                                              const std::array<float, numBands>& rawBand) noexcept
{
    const float* g = r.bandGain;
    for (int j = 0; j < numFineBins; ++j)
    {
        const int b = binBand[(std::size_t) j];
        float v;
        if (!r.dfActive)
            v = clamp01 (g[b]);
        else
            v = r.inPowerAligned[j] > 1e-12f ? std::clamp (std::sqrt (r.outPower[j] / r.inPowerAligned[j]), 0.0f, 1.5f)
                                             : g[b];
        ch.binTarget[(std::size_t) j] = slowRise (v, ch.binSmooth[(std::size_t) j], s.smoothMul);
    }
    for (int i = 0; i < 5; ++i)
        ch.binTarget[(std::size_t) (numFineBins + i)] =
            slowRise (rawBand[(std::size_t) (27 + i)], ch.binSmooth[(std::size_t) (numFineBins + i)], s.smoothMul);
    for (int j = numControls; j < numSections; ++j)
        ch.binTarget[(std::size_t) j] = 1.0f;
}

void FrameGainPolicy::snapshotBandGains (const ChannelSignalState& ch) noexcept
{
    if (!heldReady)
    {
        heldGain.fill (1.0f);
        heldReady = true;
    }
    bandSnapshot = ch.bandTarget;
    float sum = 0.0f;
    for (int k = 6; k <= 17; ++k)
        sum += ch.bandTarget[(std::size_t) k];
    meanGain = sum / 12.0f;
}

// The frame peak's noise floor, the talker's level and whether a voice is active. Returns whether the
// frame is loud (a voice for certain).
bool FrameGainPolicy::trackLevelAndVoice (const FrameRecordView& r, bool highCpu) noexcept
{
    const float p = r.peak;
    // A sound that starts well above the floor it interrupts: the first syllable after a pause. It
    // opens the idle gate at once, before three frames of activity could confirm a voice.
    onset = p >= 0.00126f && p > onsetRise * noiseFloor;
    if (p > 2.0f * noiseFloor)
    {
        if (floorRiseCount++ > 29)
            noiseFloor = p;
        else
            noiseFloor *= 1.0046f;
    }
    else
    {
        floorRiseCount = 0;
        noiseFloor += (p - noiseFloor) * 0.1f;
    }
    noiseFloor = std::max (noiseFloor, 1e-5f);

    const bool hot = p >= 0.00126f;
    const bool highHot = highCpu && p >= std::max (0.00126f, 4.0f * noiseFloor);
    loudFrames = (hot && meanGain >= 0.8f && r.vad >= 0.35f) ? std::min (loudFrames, 999) + 1 : 0;
    const float frameDb = 20.0f * std::log10 (std::max (p, 1e-6f));
    peakDbHistory[(std::size_t) peakDbIndex] = frameDb;
    peakDbIndex = (peakDbIndex + 1) % 5;
    const float maxDb = *std::max_element (peakDbHistory.begin(), peakDbHistory.end());
    if (p >= 0.1f || loudFrames >= 8)
    {
        if (!levelKnown || maxDb > levelDb)
        {
            levelDb = maxDb;
            levelKnown = true;
        }
        else
            levelDb -= p >= 0.1f ? 0.01f : 0.0025f;
    }
    thresholdDb = levelKnown ? std::clamp (levelDb - 20.0f, -44.0f, -20.0f) : -20.0f;
    activeFrames = (frameDb >= thresholdDb && r.vad >= 0.12f) ? std::min (activeFrames, 999) + 1 : 0;
    const bool loud = p >= 0.1f || highHot || loudFrames >= 8;
    voiceActive = loud || activeFrames >= 3;
    return loud;
}

// Idle gate: without voice the gains are pulled towards a slowly held copy, at most 0.2.
// A record that did not come from the network (no engine loaded, or the initial record) carries no
// peak and no voice detection, so it cannot tell speech from silence: the gate stays open for it
// instead of closing on everything after 20 frames.
void FrameGainPolicy::applyIdleGate (ChannelSignalState& ch, const FrameRecordView& r, bool highCpu, bool loud) noexcept
{
    const bool gateSeesVoice = voiceActive || onset || !r.dfActive;
    float rate;
    if (gateSeesVoice)
    {
        inactiveFrames = 0;
        idleAmount = ((highCpu && loud) || onset) ? 0.0f : idleAmount * 0.5f;
        rate = 0.5f;
    }
    else
    {
        if (inactiveFrames > 18)
        {
            idleAmount += (1.0f - idleAmount) * 0.08f;
            rate = 0.01f;
        }
        else
        {
            idleAmount *= 0.5f;
            rate = 0.1f;
        }
        inactiveFrames = std::min (inactiveFrames, 99999) + 1;
    }
    const bool gateOn = idleAmount > 0.001f;
    for (int k = 0; k < numBands; ++k)
    {
        float& held = heldGain[(std::size_t) k];
        float& t = ch.bandTarget[(std::size_t) k];
        const float c = held > t ? std::max (0.05f, rate) : rate;
        held += (t - held) * c;
        if (gateOn)
            t += (std::min (held, 0.2f) - t) * idleAmount;
    }
    if (!highCpu)
        return;
    if (gateOn)
    {
        for (int j = 0; j < numFineBins; ++j)
            ch.binTarget[(std::size_t) j] +=
                (std::min (heldGain[binBand[(std::size_t) j]], 0.2f) - ch.binTarget[(std::size_t) j]) * idleAmount;
        for (int i = 0; i < 5; ++i)
        {
            float& t = ch.binTarget[(std::size_t) (numFineBins + i)];
            t += (std::min (heldGain[(std::size_t) (27 + i)], 0.2f) - t) * idleAmount;
        }
    }
    if (idleAmount < 0.5f)
    {
        const float lift = 0.5f * std::max (ch.binTarget[2], ch.binTarget[3]);
        ch.binTarget[0] = std::max (ch.binTarget[0], lift);
        ch.binTarget[1] = std::max (ch.binTarget[1], lift);
    }
}

void FrameGainPolicy::applyStrength (ChannelSignalState& ch, const FrameGainSettings& s) noexcept
{
    const float strength = s.strength;
    if (strength < 0.001f)
    {
        ch.bandTarget.fill (1.0f);
        if (s.highCpu)
            ch.binTarget.fill (1.0f);
    }
    else if (strength < 0.999f)
    {
        for (auto& t : ch.bandTarget)
            t = std::pow (t, strength);
        if (s.highCpu)
            for (auto& t : ch.binTarget)
                t = std::pow (t, strength);
    }
}

// Spectral dereverberation: bins whose short-term power has fallen well below their recent peak
// are taken as reverberant tail and lowered, less so while speech is present, and only as far as the
// input sounds like a room: on dry input the same rule would cut syllable ends and the bins between
// harmonics.
void FrameGainPolicy::applyDereverb (ChannelSignalState& ch, const FrameRecordView& r, const FrameGainSettings& s,
                                     float speech) noexcept
{
    const float strength = s.strength;
    if (!(strength > 0.001f && s.dereverb > 0.001f))
        return;
    const float decay = std::pow (0.05f, 1.0f / 40.0f);
    const float a = 0.5f * clamp01 (speech);
    const float depth = (1.0f - a) * s.dereverb * room.reverberance();
    for (int j = 0; j < numBins; ++j)
    {
        float& pw = reverbPower[(std::size_t) j];
        float& pk = reverbPeak[(std::size_t) j];
        pw = 0.5f * pw + 0.5f * r.inPower[j];
        if (pw > pk)
            pk = pw;
        else
            pk *= decay;
        const float ratio = pk <= 1e-12f ? 1.0f : pw / pk;
        dereverbGain[(std::size_t) j] = std::max (1.0f - std::max (1.0f - ratio, 0.0f) * depth, 0.03f);
    }
    std::array<float, numBands> bandFactor;
    for (int k = 0; k < numBands; ++k)
    {
        float d = 1.0f;
        if (erb.width[(std::size_t) k] > 0)
        {
            double kept = 0.0, total = 0.0;
            float sum = 0.0f;
            for (int j = bandStart (k); j < bandEnd (k); ++j)
            {
                const float g = dereverbGain[(std::size_t) j];
                kept += (double) g * g * reverbPower[(std::size_t) j];
                total += reverbPower[(std::size_t) j];
                sum += g;
            }
            // What the band's energy keeps, not the mean of its bins: on dry speech the quiet bins
            // between harmonics fall at every syllable's end and moving formant, and an unweighted mean
            // lowered the band even while its harmonics held steady (0.7 dB off clean speech in LOW CPU).
            d = total > 1e-20 ? (float) std::sqrt (kept / total) : sum / (float) erb.width[(std::size_t) k];
        }
        bandFactor[(std::size_t) k] = 1.0f - (1.0f - d) * strength;
        ch.bandTarget[(std::size_t) k] *= bandFactor[(std::size_t) k];
    }
    if (s.highCpu)
    {
        for (int j = 0; j < numFineBins; ++j)
            ch.binTarget[(std::size_t) j] *= 1.0f - (1.0f - dereverbGain[(std::size_t) j]) * strength;
        for (int i = 0; i < 5; ++i)
            ch.binTarget[(std::size_t) (numFineBins + i)] *= bandFactor[(std::size_t) (27 + i)];
    }
}

// Protection of speech bands against the tonal cut.
void FrameGainPolicy::updateSpeechProtection (const FrameRecordView& r) noexcept
{
    float v = 0.0f;
    if (!r.silent)
        v = voiceActive ? smoothstep (clamp01 ((meanGain - 0.2f) / 0.3f))
                        : smoothstep (clamp01 ((meanGain - 0.35f) / 0.35f));
    speechLevel = std::max (0.9f * speechLevel, v);
    for (int k = 0; k < numBands; ++k)
        protect[(std::size_t) k] =
            k < 6 ? speechLevel : speechLevel * smoothstep (clamp01 ((bandSnapshot[(std::size_t) k] - 0.25f) / 0.25f));
}

// Tonal resonances, cut where the detector found them and speech does not need the band.
void FrameGainPolicy::applyTonalCut (ChannelSignalState& ch, const float* tonalGain,
                                     const FrameGainSettings& s) noexcept
{
    const float strength = s.strength;
    if (strength > 0.001f)
    {
        const float s3 = clamp01 (strength / 0.3f);
        std::array<float, numBands> factor;
        for (int k = 0; k < numBands; ++k)
        {
            const float t = tonalGain[k];
            const float e = t + (1.0f - t) * protect[(std::size_t) k];
            factor[(std::size_t) k] = 1.0f - (1.0f - e) * s3;
            ch.bandTarget[(std::size_t) k] *= factor[(std::size_t) k];
        }
        if (s.highCpu)
        {
            for (int j = 0; j < numFineBins; ++j)
                ch.binTarget[(std::size_t) j] *= factor[binBand[(std::size_t) j]];
            for (int i = 0; i < 5; ++i)
                ch.binTarget[(std::size_t) (numFineBins + i)] *= factor[(std::size_t) (27 + i)];
        }
    }

    if (!s.highCpu)
        for (int k = 0; k < numBands; ++k)
            if (tonalGain[k] >= 0.98f)
                ch.bandTarget[(std::size_t) k] = std::max (ch.bandTarget[(std::size_t) k], 0.05f);
}

void FrameGainPolicy::copyToOtherChannels (const ChannelSignalState& ch, ChannelSignalState* const* channels,
                                           int numChannels, bool highCpu) noexcept
{
    for (int c = 1; c < numChannels; ++c)
    {
        channels[c]->bandTarget = ch.bandTarget;
        channels[c]->speechSmooth = ch.speechSmooth;
        if (highCpu)
            channels[c]->binTarget = ch.binTarget;
    }
}

void FrameGainPolicy::handToBanks (ChannelSignalState* const* channels, int numChannels,
                                   const FrameGainSettings& s) noexcept
{
    if (s.lowLatency)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto& st = *channels[c];
            st.lowBand.setTargets (st.bandTarget.data(), numBands);
            st.fir.setTargets (st.bandTarget.data(), numBands);
        }
    }
    else if (s.highCpu)
    {
        // Every channel carries the same controls and solver history, so one solve serves them all.
        auto& first = channels[0]->peaking;
        if (s.slicedPeakingSolve)
        {
            first.beginTargets (channels[0]->binTarget.data(), (int) channels[0]->binTarget.size());
            return;
        }
        first.setTargets (channels[0]->binTarget.data(), (int) channels[0]->binTarget.size());
        for (int c = 1; c < numChannels; ++c)
            channels[c]->peaking.copyTargetsFrom (first);
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto& st = *channels[c];
            st.lowBand.setTargets (st.bandTarget.data(), numBands);
        }
    }
}
