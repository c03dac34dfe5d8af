#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/SignalPath.h"
#include "plugin/Df3InferenceWorker.h"
#include "services/TslLinkEngine.h"

#include <atomic>
#include <memory>

/** The object the host talks to: one per plug-in instance.

    It declares the eight parameters and the accepted bus layouts, owns every piece of per-instance
    state and creates the editor on request.
*/
class TessalyProAudioProcessor : public juce::AudioProcessor
{
public:
    TessalyProAudioProcessor();
    ~TessalyProAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Moves six parameters at once, as if the user had moved them: engine, latency, strength, smooth,
        dereverb, balance, each inside a begin/end change gesture with host notification (so hosts
        record it and linked instances follow). Values are plain; each parameter clamps and snaps.
        Used by factory programs and preset files. Message thread. */
    void applyPresetValues (int engine, float strength, float smooth, float dereverb, float balance, int latency);

    /** Composes the bus-layout diagnostic line (discarded unless logging is compiled in). */
    void logBusLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out, bool accepted) const;

    //==============================================================================
    // Track names and instance number (message thread unless noted).

    /** Filters and stores the user's track label: upper-cased, only A–Z, 0–9 and space, at most four
        characters, trimmed ("my vocals" -> "MY V"). An empty text clears the label ("Reset to DAW name").
        A label that differs from the stored one tells the host the saved state changed. */
    void setUserTrackName (const juce::String& text);

    /** The user's label, or empty. Safe on any thread. */
    juce::String getUserTrackName() const;

    /** The host's track name, or empty when the host gives none. Safe on any thread. */
    juce::String getHostTrackName() const;

    /** This instance's per-process number (1, 2, 3, ...). */
    int getInstanceNumber() const noexcept { return instanceNumber; }

    /** What the four-character track display shows now: the user label, else the host name's short
        form (unless the force-number option is on), else the instance number. */
    juce::String getDisplayedTrackLabel() const;

    /** Flips link group `group` (0 = A, 1 = B, 2 = C) and tells the host the saved state changed. */
    void toggleLinkGroup (int group);

    /** Tells the host that saved state outside the parameters changed (label, link groups), so it marks
        the project as modified: without it a session closes without asking and the change is lost. */
    void notifyNonParameterStateChanged();

    /** The link engine of this instance (suppressed while a saved state is restored). */
    TslLinkEngine& getLinkEngine() noexcept { return *linkEngine; }

    std::atomic<int> currentProgram{0};
    juce::AudioProcessorValueTreeState parameters;

    /** Last editor size: restored from the session and "editorsize.txt"; the editor reads it when it
        opens and writes it back when it closes. */
    int editorWidth = 860;
    int editorHeight = 500;

private:
    /** Stores the filtered label; true when it differs from the one before. */
    bool storeUserTrackName (const juce::String& text);

    juce::String hostTrackName;
    juce::CriticalSection trackNameLock;
    juce::String userTrackName;
    int instanceNumber = 0;

public:
    /** Link-group mask: bit 0 = A, bit 1 = B, bit 2 = C (0…7). The editor's link keys toggle bits with
        fetch_xor (toggleLinkGroup); other instances' link engines read it. */
    std::atomic<int> linkGroups{0};

private:
    std::unique_ptr<TslLinkEngine> linkEngine;

public:
    //==============================================================================
    // Signal path (PluginProcessor_Audio.cpp). The atomics are read (meters, rate) or written
    // (bypass, delta) by the editor.
    std::atomic<float> inputLevelDb{-60.0f};
    std::atomic<float> outputLevelDb{-60.0f};
    std::atomic<float> voiceActivity{0.0f};
    std::atomic<bool> deltaMode{false};
    std::atomic<bool> bypassed{false};
    std::atomic<bool> rateSupported{true};
    std::atomic<int> currentSampleRate{48000};

    /** Tells the host the latency last applied, if it has not heard it yet. Message thread (a timer
        polls it, so the audio thread never takes the host's listener lock). */
    void reportLatencyIfChanged();

    /** The audio-thread path, read-only: for the editor's diagnostics and for tests. */
    const SignalPath& signalPath() const noexcept { return path; }

    Df3InferenceWorker worker;

private:
    struct LatencyReporter : juce::Timer
    {
        explicit LatencyReporter (TessalyProAudioProcessor& p) : owner (p) {}
        void timerCallback() override { owner.reportLatencyIfChanged(); }
        TessalyProAudioProcessor& owner;
    };
    SignalPathParameters readParameters() const noexcept;

    SignalPath path{worker};
    std::unique_ptr<LatencyReporter> latencyReporter;
    struct ParameterValues
    {
        std::atomic<float>* strength = nullptr;
        std::atomic<float>* smoothMul = nullptr;
        std::atomic<float>* engineType = nullptr;
        std::atomic<float>* dereverbAmount = nullptr;
        std::atomic<float>* latencyMode = nullptr;
    } raw;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalyProAudioProcessor)
};
