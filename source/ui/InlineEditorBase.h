#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A one-line entry shown over a panel display: Return or a click elsewhere commits and hides it,
    Escape hides it without committing. Subclasses decide what a commit hands on. */
class InlineEditorBase : public juce::TextEditor
{
public:
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

    /** Hands the text on through commitText(), then hides the editor. */
    void commitAndHide();

protected:
    /** Receives the text as typed; called after the editor is hidden. */
    virtual void commitText (const juce::String& text) = 0;
};
