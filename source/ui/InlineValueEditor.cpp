#include "ui/InlineValueEditor.h"

InlineValueEditor::InlineValueEditor() = default;

InlineValueEditor::~InlineValueEditor() = default;

void InlineValueEditor::commitText (const juce::String& text)
{
    if (onCommit)
        onCommit (text.getDoubleValue());
}
