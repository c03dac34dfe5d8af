#pragma once

#include <juce_core/juce_core.h>

/** The user's track label as stored: upper-cased, only A–Z, 0–9 and space, at most four characters
    kept (leading spaces count), then trimmed. "Lead Vocal" -> "LEAD", "vox-2" -> "VOX2". */
juce::String tslFilterUserTrackName (const juce::String& text);

/** The host's track name shortened to at most four characters for the segment display:
    initials of several words, or one word without its vowels and doubled letters, followed by its
    trailing number (last two digits). "Lead Vox 2" -> "LV2", "Vocals" -> "VCLS", "Take 123" -> "TK23".
    Empty when the name has no usable characters. */
juce::String tslShortHostTrackName (const juce::String& hostName);

/** What the track display shows: the user label if set; otherwise, unless `forceNumber`, the short
    host name; otherwise (or when that is empty) the instance number. */
juce::String tslDisplayedTrackLabel (const juce::String& userLabel, const juce::String& hostName, int instanceNumber,
                                     bool forceNumber);
