#include "ui/InlineEditorBase.h"

bool InlineEditorBase::keyPressed (const juce::KeyPress& key)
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

void InlineEditorBase::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    if (isVisible())
        commitAndHide();
}

void InlineEditorBase::commitAndHide()
{
    // Hidden before the callback, so a focus change the callback causes cannot commit a second time.
    const auto text = getText();
    setVisible (false);
    commitText (text);
}
