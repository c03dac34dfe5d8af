/*
 * Keeps a processor's host-given and user-given track names under one lock and tells the host
 * about state that is not a parameter. The user name is filtered before it is stored, and the host
 * is notified only when the filtered label differs from the stored one. The displayed label
 * combines both names with the instance number.
 */
#include "plugin/PluginProcessor.h"

#include "services/TrackNames.h"
#include "services/TslRuntimeOptions.h"

void TessalyProAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock sl (trackNameLock);
    hostTrackName = properties.name;
}

bool TessalyProAudioProcessor::storeUserTrackName (const juce::String& text)
{
    const auto label = tslFilterUserTrackName (text);
    const juce::ScopedLock sl (trackNameLock);
    if (userTrackName == label)
        return false;
    userTrackName = label;
    return true;
}

void TessalyProAudioProcessor::setUserTrackName (const juce::String& text)
{
    if (storeUserTrackName (text))
        notifyNonParameterStateChanged();
}

void TessalyProAudioProcessor::toggleLinkGroup (int group)
{
    // Only groups 0 to 2 have a bit in the mask, so group 1 flips the bit of value 2; any other
    // index returns without notifying the host.
    if (group < 0 || group > 2)
        return;
    // The link engine reads the mask from other instances' message-thread calls: one atomic flip.
    linkGroups.fetch_xor (1 << group);
    notifyNonParameterStateChanged();
}

void TessalyProAudioProcessor::notifyNonParameterStateChanged()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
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
