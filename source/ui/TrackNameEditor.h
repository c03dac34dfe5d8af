#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The four-character track label entry shown over the track display. Input is restricted to at most
    four characters from A–Z, a–z, 0–9 and space. Return or a click elsewhere commits the trimmed text
    and hides it; Escape hides it without committing. */
class TrackNameEditor : public juce::TextEditor
{
public:
    TrackNameEditor();
    ~TrackNameEditor() override;

    /** Characters a track label may contain, and how many. */
    static constexpr const char* allowedCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
    static constexpr int maxLength = 4;

    /** Receives the trimmed text. */
    std::function<void (const juce::String&)> onCommit;

    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

    /** Calls onCommit with the trimmed text, then hides the editor. */
    void commitAndHide();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackNameEditor)
};
