#pragma once

#include "ui/InlineEditorBase.h"

#include <functional>

/** The four-character track label entry shown over the track display. Input is restricted to at most
    four characters from A–Z, a–z, 0–9 and space. Return or a click elsewhere commits the trimmed text
    and hides it; Escape hides it without committing. */
class TrackNameEditor : public InlineEditorBase
{
public:
    TrackNameEditor();
    ~TrackNameEditor() override;

    /** Characters a track label may contain, and how many. */
    static constexpr const char* allowedCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
    static constexpr int maxLength = 4;

    /** Receives the trimmed text. */
    std::function<void (const juce::String&)> onCommit;

private:
    void commitText (const juce::String& text) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackNameEditor)
};
