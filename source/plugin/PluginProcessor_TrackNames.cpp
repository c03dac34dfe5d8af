#include "plugin/PluginProcessor.h"

#include "services/TrackNames.h"
#include "services/TslRuntimeOptions.h"

void TessalyProAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock sl (trackNameLock);
    hostTrackName = properties.name;
}

void TessalyProAudioProcessor::setUserTrackName (const juce::String& text)
{
    const auto label = tslFilterUserTrackName (text);
    const juce::ScopedLock sl (trackNameLock);
    userTrackName = label;
}

juce::String TessalyProAudioProcessor::getUserTrackName() const
{
    const juce::ScopedLock sl (trackNameLock);
    return userTrackName;
}

juce::String TessalyProAudioProcessor::getHostTrackName() const
{
    const juce::ScopedLock sl (trackNameLock);
    return hostTrackName;
}

juce::String TessalyProAudioProcessor::getDisplayedTrackLabel() const
{
    return tslDisplayedTrackLabel (getUserTrackName(), getHostTrackName(), instanceNumber,
                                   TslRuntimeOptions::forceInstanceNumberCache());
}
