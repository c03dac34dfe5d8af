#pragma once

#include "ui/InlineEditorBase.h"

#include <functional>
#include <optional>

/** A one-line number entry shown over a readout. Return or a click elsewhere commits the typed number and
    hides it; Escape hides it without committing. Text that is no number commits nothing, so a typo keeps
    the value the control had. */
class InlineValueEditor : public InlineEditorBase
{
public:
    InlineValueEditor();
    ~InlineValueEditor() override;

    /** Receives the typed number. */
    std::function<void (double)> onCommit;

    /** The finite number the whole text spells (white space around it allowed), whatever the process
        locale; a decimal comma reads as a decimal point ("2,5" is 2.5). Empty for anything else. */
    static std::optional<double> parseNumber (const juce::String& text);

private:
    void commitText (const juce::String& text) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InlineValueEditor)
};
