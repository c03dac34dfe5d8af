/*
 * Declares the plug-in's eight host parameters, builds the processor and hands it to the host. The
 * constructor creates the parameter tree from buildLayout and reorders its children into host
 * order. It then claims a per-process instance number before setting up the link engine, the
 * editor size, the manual copy and the presets folder; if any of those steps throws, the number is
 * released before the exception reaches createPluginFilter, which logs it and returns null.
 * isBusesLayoutSupported accepts only matching mono or stereo layouts, and applyPresetValues
 * pushes plain values through each parameter as host-notified gestures.
 */
#include "plugin/PluginProcessor.h"

#include "plugin/NumberText.h"
#include "plugin/PluginEditor.h"
#include "services/DiagnosticLog.h"
#include "services/InstanceNumbers.h"
#include "services/ManualHelper.h"
#include "services/PresetFiles.h"
#include "services/TslRuntimeOptions.h"

#include <cmath>

namespace
{

juce::AudioProcessorValueTreeState::ParameterLayout buildLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Attributes = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<Float> (juce::ParameterID{"strength", 0}, "Strength",
                                         juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 0.0f));
    layout.add (std::make_unique<Choice> (juce::ParameterID{"engine_type", 0}, "Engine",
                                          juce::StringArray{"LOW CPU", "HIGH CPU"}, 0));
    // Dereverb text rounds to the nearest whole percent: 42.6 shows as "43 %", and typing "43 %"
    // parses back to 43 because getFloatValue stops at the space.
    layout.add (std::make_unique<Float> (
        juce::ParameterID{"dereverb_amount", 0}, "Dereverb", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f),
        0.0f,
        Attributes()
            .withStringFromValueFunction ([] (float v, int) { return juce::String ((int) (v + 0.5f)) + " %"; })
            .withValueFromStringFunction ([] (const juce::String& t) { return t.getFloatValue(); })));

    // The skew puts 1.0 at the control's centre.
    const float smoothSkew = std::log (0.5f) / std::log ((1.0f - 0.25f) / (4.0f - 0.25f));
    // The skew is about 0.431 (ln 0.5 / ln 0.2), so the value 1.0 sits at proportion (0.75 /
    // 3.75)^0.431 = 0.2^0.431 ≈ 0.5, while 0.25 and 4.0 stay at the two ends.
    layout.add (std::make_unique<Float> (
        juce::ParameterID{"smooth_mul", 0}, "Smooth", juce::NormalisableRange<float> (0.25f, 4.0f, 0.01f, smoothSkew),
        1.0f,
        Attributes()
            .withStringFromValueFunction ([] (float v, int) { return tslFixedText (v, 1); })
            .withValueFromStringFunction ([] (const juce::String& t) { return t.getFloatValue(); })));

    layout.add (std::make_unique<Choice> (juce::ParameterID{"voice_mode", 0}, "Voice Mode",
                                          juce::StringArray{"SPEAK", "SING"}, 0));
    layout.add (std::make_unique<Choice> (juce::ParameterID{"latency_mode", 0}, "Latency",
                                          juce::StringArray{"ZERO", "LOW"}, 0));
    layout.add (std::make_unique<Choice> (juce::ParameterID{"drv_boost", 0}, "Dereverb Boost",
                                          juce::StringArray{"OFF", "+150", "+200"}, 0));
    // With a step of 50 over 50–150, balance only takes 50, 100 or 150; the text thresholds at 75
    // and 125 name each of the three and still give a name to any in-between value.
    layout.add (std::make_unique<Float> (juce::ParameterID{"balance", 0}, "Balance",
                                         juce::NormalisableRange<float> (50.0f, 150.0f, 50.0f, 1.0f), 100.0f,
                                         Attributes()
                                             .withStringFromValueFunction (
                                                 [] (float v, int) -> juce::String
                                                 {
                                                     if (v < 75.0f)
                                                         return "DNS";
                                                     if (v < 125.0f)
                                                         return "MID";
                                                     return "DRV";
                                                 })
                                             .withValueFromStringFunction (
                                                 [] (const juce::String& t)
                                                 {
                                                     // Matching ignores case and surrounding spaces and
                                                     // works by prefix, so " dns" and "Drv boost" both
                                                     // resolve; any other text falls back to its leading
                                                     // number.
                                                     const auto key = t.trim().toUpperCase();
                                                     if (key.startsWith ("DNS"))
                                                         return 50.0f;
                                                     if (key.startsWith ("DRV"))
                                                         return 150.0f;
                                                     if (key.startsWith ("MID"))
                                                         return 100.0f;
                                                     return t.getFloatValue();
                                                 })));
    return layout;
}
} // namespace

TessalyProAudioProcessor::TessalyProAudioProcessor() :
    AudioProcessor (BusesProperties()
                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    // The framework files the saved "PARAM" children by ID; keep them in host order instead.
    int position = 0;
    // Walks the parameters in the order the host sees them, and each one found in the tree moves
    // to the next slot, so the nth matched parameter ends at child index n and any children
    // without a matching parameter end up after them.
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
        {
            const auto child = parameters.state.getChildWithProperty ("id", withId->paramID);
            if (child.isValid())
                parameters.state.moveChild (parameters.state.indexOf (child), position++, nullptr);
        }

    // Claimed before the steps that can throw so the catch block can release it; on normal
    // teardown the destructor releases it.
    instanceNumber = tslClaimInstanceNumber();
    try
    {
        linkEngine = std::make_unique<TslLinkEngine> (parameters, linkGroups);
        TslRuntimeOptions::readEditorSize (editorWidth, editorHeight);
        ManualHelper::ensureUserCopy (false);
        tsl_presets::ensurePresetsFolder();
    }
    catch (...)
    {
        // The destructor will not run: give the number back so the next instance can have it.
        tslReleaseInstanceNumber (instanceNumber);
        // Rethrown so that createPluginFilter logs the failure and returns null instead of a
        // half-built processor.
        throw;
    }
}

TessalyProAudioProcessor::~TessalyProAudioProcessor()
{
    tslReleaseInstanceNumber (instanceNumber);
}

juce::AudioProcessorValueTreeState::ParameterLayout TessalyProAudioProcessor::createParameterLayout()
{
    return buildLayout();
}

const juce::String TessalyProAudioProcessor::getName() const
{
    return "Tessaly 1.1";
}
double TessalyProAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool TessalyProAudioProcessor::acceptsMidi() const
{
    return false;
}
bool TessalyProAudioProcessor::producesMidi() const
{
    return false;
}
bool TessalyProAudioProcessor::isMidiEffect() const
{
    return false;
}
bool TessalyProAudioProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* TessalyProAudioProcessor::createEditor()
{
    tslLog ("[TSL] createEditor: ENTER");
    auto* editor = new TessalyProAudioProcessorEditor (*this);
    tslLog ("[TSL] createEditor: editor constructed OK");
    return editor;
}

bool TessalyProAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Input and output must match and be non-empty: stereo in with mono out is rejected here, as
    // is a disabled main input.
    if (in != out || in.size() == 0)
    {
        logBusLayout (in, out, false);
        return false;
    }
    // Of matching layouts only mono and stereo pass, so 5.1 in and 5.1 out is rejected.
    const bool accepted = in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    logBusLayout (in, out, accepted);
    return accepted;
}

void TessalyProAudioProcessor::logBusLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out,
                                             bool accepted) const
{
    // The description strings are only built when logging is on.
    if (!tslLoggingEnabled())
        return;
    tslLog ("[TSL] isBusesLayoutSupported in=" + in.getDescription() + " (" + juce::String (in.size()) + "ch) out=" +
            out.getDescription() + " (" + juce::String (out.size()) + "ch) -> " + (accepted ? "ACCEPT" : "reject"));
}

void TessalyProAudioProcessor::applyPresetValues (int engine, float strength, float smooth, float dereverb,
                                                  float balance, int latency)
{
    // Engine and latency move first, then the four continuous values; each plain value is
    // converted to the parameter's own range, so a balance of 150 becomes 1.0 normalised.
    const std::pair<const char*, float> moves[] = {{"engine_type", (float) engine}, {"latency_mode", (float) latency},
                                                   {"strength", strength},          {"smooth_mul", smooth},
                                                   {"dereverb_amount", dereverb},   {"balance", balance}};
    for (const auto& [id, value] : moves)
    {
        // A NaN or infinite value leaves that one parameter where it is; the other entries still
        // move.
        if (!std::isfinite (value))
            continue;
        // An ID the tree does not hold is skipped without a gesture.
        if (auto* parameter = parameters.getParameter (id))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            parameter->endChangeGesture();
        }
    }
}

// The plug-in client's entry: a failing constructor must never take the host down with it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    try
    {
        auto* processor = new TessalyProAudioProcessor();
        tslLog ("[TSL] ctor C++ returned OK");
        return processor;
    }
    catch (const std::exception& e)
    {
        tslLog ("[TSL] std::exception in ctor: " + juce::String (e.what()));
    }
    catch (...)
    {
        tslLog ("[TSL] unknown C++ exception in ctor");
    }
    // Reached only after an exception was caught and logged.
    return nullptr;
}
