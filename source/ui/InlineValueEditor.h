#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A one-line number entry shown over a readout. Return or a click elsewhere commits the typed number
    (text that is no number reads 0) and hides it; Escape hides it without committing. */
class InlineValueEditor : public juce::TextEditor
{
public:
    InlineValueEditor();
    ~InlineValueEditor() override;

    /** Receives the typed number. */
    std::function<void (double)> onCommit;

    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

private:
    void commitAndHide();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InlineValueEditor)
};
