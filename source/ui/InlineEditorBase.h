#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A one-line entry shown over a panel display: Return or a click elsewhere commits and hides it,
    Escape hides it without committing. Subclasses decide what a commit hands on.

    The panel around it takes no keyboard focus, so a click on it need not take the focus from the entry:
    while shown, the entry watches mouse presses anywhere in its parent and commits on one outside itself. */
class InlineEditorBase : public juce::TextEditor
{
public:
    InlineEditorBase();
    ~InlineEditorBase() override;

    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** Hands the text on through commitText(), then hides the editor. */
    void commitAndHide();

    /** Commits and hides when shown and `e` is a press outside the editor (the parent calls this for
        presses it handles itself; presses on its other children arrive through a mouse listener). */
    void commitIfPressedOutside (const juce::MouseEvent& e);

protected:
    /** Receives the text as typed; called after the editor is hidden. */
    virtual void commitText (const juce::String& text) = 0;

private:
    struct OutsidePressWatcher : juce::MouseListener
    {
        explicit OutsidePressWatcher (InlineEditorBase& e) : owner (e) {}
        void mouseDown (const juce::MouseEvent& e) override { owner.commitIfPressedOutside (e); }
        InlineEditorBase& owner;
    };

    void watchParent();

    OutsidePressWatcher watcher{*this};
    juce::Component::SafePointer<juce::Component> watched;
};
