#pragma once

#include "ui/InlineEditorBase.h"

#include <functional>

/** A one-line number entry shown over a readout. Return or a click elsewhere commits the typed number
    (text that is no number reads 0) and hides it; Escape hides it without committing. */
class InlineValueEditor : public InlineEditorBase
{
public:
    InlineValueEditor();
    ~InlineValueEditor() override;

    /** Receives the typed number. */
    std::function<void (double)> onCommit;

private:
    void commitText (const juce::String& text) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InlineValueEditor)
};
