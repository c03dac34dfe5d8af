#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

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

    /** Moves six parameters at once, each inside a host-notified change gesture. */
    void applyPresetValues (int engine, float strength, float smooth, float dereverb, float balance, int latency);

    void logBusLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out, bool accepted) const;

    std::atomic<int> currentProgram { 0 };
    juce::AudioProcessorValueTreeState parameters;
    int editorWidth = 860;
    int editorHeight = 500;

    //==============================================================================
    // Signal path: prepared in prepareToPlay, run by processBlock (PluginProcessor_Audio.cpp).
    // Atomics are read (meters, rate) or written (bypass, delta) by the editor.
    std::atomic<float> inputLevelDb { -60.0f };
    std::atomic<float> outputLevelDb { -60.0f };
    std::atomic<float> voiceActivity { 0.0f };
    std::atomic<bool> deltaMode { false };
    std::atomic<bool> bypassed { false };
    std::atomic<bool> rateSupported { true };
    std::atomic<int> currentSampleRate { 48000 };
    // end of signal path
    //==============================================================================

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalyProAudioProcessor)
};
