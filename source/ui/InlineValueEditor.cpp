#include "ui/InlineValueEditor.h"

InlineValueEditor::InlineValueEditor() = default;

InlineValueEditor::~InlineValueEditor() = default;

bool InlineValueEditor::keyPressed (const juce::KeyPress& key)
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

void InlineValueEditor::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    if (isVisible())
        commitAndHide();
}

void InlineValueEditor::commitAndHide()
{
    // Hidden before the callback, so a focus change the callback causes cannot commit a second time.
    const double value = getText().getDoubleValue();
    setVisible (false);
    if (onCommit)
        onCommit (value);
}
