#include "ui/InlineEditorBase.h"

InlineEditorBase::InlineEditorBase() = default;

InlineEditorBase::~InlineEditorBase()
{
    if (watched != nullptr)
        watched->removeMouseListener (&watcher);
}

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

void InlineEditorBase::visibilityChanged()
{
    juce::TextEditor::visibilityChanged();
    watchParent();
}

void InlineEditorBase::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    watchParent();
}

void InlineEditorBase::watchParent()
{
    // Listening only while shown keeps every other press on the panel free of this detour.
    auto* wanted = isVisible() ? getParentComponent() : nullptr;
    if (watched == wanted)
        return;
    if (watched != nullptr)
        watched->removeMouseListener (&watcher);
    watched = wanted;
    if (wanted != nullptr)
        wanted->addMouseListener (&watcher, true);
}

void InlineEditorBase::commitIfPressedOutside (const juce::MouseEvent& e)
{
    if (!isVisible() || e.eventComponent == this || isParentOf (e.eventComponent))
        return;
    commitAndHide();
}

void InlineEditorBase::commitAndHide()
{
    // Hidden before the callback, so a focus change the callback causes cannot commit a second time.
    const auto text = getText();
    setVisible (false);
    commitText (text);
}
