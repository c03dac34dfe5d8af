// The plug-in's saved-state reader on arbitrary blocks: the check in front of the framework's XML
// reader, the reader itself, and a walk over whatever element tree it returns, as the processor's
// restore then walks it through juce::ValueTree.
#include "services/StateBlock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
size_t walk (const juce::XmlElement& element, int depth)
{
    // The check bounds the nesting, so a returned tree never nests deeper.
    if (depth > tsl_state::maxDepth)
        __builtin_trap();
    size_t total = (size_t) element.getTagName().length();
    for (int i = 0; i < element.getNumAttributes(); ++i)
        total += (size_t) element.getAttributeName (i).length() + (size_t) element.getAttributeValue (i).length();
    if (element.isTextElement())
        total += (size_t) element.getText().length();
    for (auto* child : element.getChildIterator())
        total += walk (*child, depth + 1);
    return total;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) 0x7fffffff)
        return 0;
    const std::vector<uint8_t> bytes (data, data + size);
    if (auto xml = tsl_state::readStateXml (bytes.data(), (int) bytes.size()))
    {
        volatile size_t sink = walk (*xml, 1);
        (void) sink;
    }
    return 0;
}
