/*
 * Sets the track label entry's input limits and passes committed text, trimmed, to onCommit.
 */
#include "ui/TrackNameEditor.h"

TrackNameEditor::TrackNameEditor()
{
    setInputRestrictions (maxLength, allowedCharacters);
}

TrackNameEditor::~TrackNameEditor() = default;

void TrackNameEditor::commitText (const juce::String& text)
{
    if (onCommit)
        onCommit (text.trim());
}
