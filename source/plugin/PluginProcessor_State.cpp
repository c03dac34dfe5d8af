#include "plugin/PluginProcessor.h"
#include "services/EditorSize.h"

#include "plugin/NumberText.h"
#include "services/InstanceNumbers.h"
#include "services/StateBlock.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
/** An integer attribute as C's strtoll reads it (saturating, 0 for non-numbers), narrowed to int. */
int readInt (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    if (!tree.hasProperty (name))
        return fallback;
    const auto value = std::strtoll (tree.getProperty (name).toString().toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit<long long> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

/** The session tree with every "PARAM" value that is not a finite number removed, so such a
    parameter returns to its default instead of carrying NaN or infinity into the signal path. The
    others are stored as numbers, so that nothing later reads the text with the framework's number
    reader (undefined on a long exponent). */
void dropNonFiniteValues (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (!child.hasType ("PARAM") || !child.hasProperty ("value"))
            continue;
        const auto value = tslLeadingDouble (child.getProperty ("value").toString());
        if (std::isfinite (value))
            child.setProperty ("value", value, nullptr);
        else
            child.removeProperty ("value", nullptr);
    }
}
} // namespace

void TessalyProAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();
    tree.setProperty ("editorWidth", editorWidth, nullptr);
    tree.setProperty ("editorHeight", editorHeight, nullptr);
    tree.setProperty ("instanceNumber", instanceNumber, nullptr);
    tree.setProperty ("linkGroups", linkGroups.load(), nullptr);

    // A cleared label must not come back from an attribute left by an earlier restore.
    const auto label = getUserTrackName();
    if (label.isNotEmpty())
        tree.setProperty ("userTrackName", label, nullptr);
    else
        tree.removeProperty ("userTrackName", nullptr);

    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void TessalyProAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = tsl_state::readStateXml (data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase ("Parameters"))
        return;

    auto loaded = juce::ValueTree::fromXml (*xml);
    if (!loaded.isValid())
        return;

    // The tag is accepted in any case but always kept in its own spelling.
    juce::ValueTree tree (parameters.state.getType());
    tree.copyPropertiesAndChildrenFrom (loaded, nullptr);
    dropNonFiniteValues (tree);

    editorWidth = juce::jlimit (EditorSize::minWidth, EditorSize::maxWidth, readInt (tree, "editorWidth", editorWidth));
    editorHeight =
        juce::jlimit (EditorSize::minHeight, EditorSize::maxHeight, readInt (tree, "editorHeight", editorHeight));

    instanceNumber = tslTakeSavedInstanceNumber (instanceNumber, readInt (tree, "instanceNumber", 0));

    linkGroups.store (juce::jlimit (0, 7, readInt (tree, "linkGroups", 0)));

    // The host is restoring what it saved: telling it the state changed would mark a fresh session modified.
    storeUserTrackName (tree.getProperty ("userTrackName", juce::String()).toString());

    const TslLinkEngine::ScopedSuppress quiet (*linkEngine);
    parameters.replaceState (tree);
}
