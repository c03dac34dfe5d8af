#include "ui/TrackNameEditor.h"

TrackNameEditor::TrackNameEditor()
{
    setInputRestrictions (maxLength, allowedCharacters);
}

TrackNameEditor::~TrackNameEditor() = default;

bool TrackNameEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        setVisible (false);
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        commitAndHide();
        return true;
    }
    return juce::TextEditor::keyPressed (key);
}

void TrackNameEditor::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    if (isVisible())
        commitAndHide();
}

void TrackNameEditor::commitAndHide()
{
    // Hidden before the callback, so a focus change the callback causes cannot commit a second time.
    const auto text = getText().trim();
    setVisible (false);
    if (onCommit)
        onCommit (text);
}
