#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** Reading the plug-in's saved state block ("VC2!", little-endian text length, UTF-8 XML, zero byte).

    Hosts restore state from project files that travel between users, so the block is untrusted input.
    The framework's XML reader is not safe on arbitrary text (it over-reads on malformed UTF-8, expands
    DOCTYPE entities with broken length arithmetic, loops for ever on a processing instruction followed
    by text inside an element, and recurses once per nesting level), so the text is checked against the
    small subset of XML that a saved state uses before the reader ever sees it. */
namespace tsl_state
{
/** Far above any real state (a few kilobytes), low enough that parsing stays instant. */
constexpr size_t maxTextBytes = 1u << 20;

/** Elements nested deeper than this are refused; a state is two levels deep. */
constexpr int maxDepth = 64;

/** True when the bytes are text the XML reader may be given: at most maxTextBytes of strict UTF-8
    (no overlong forms, surrogates or code points above U+10FFFF, no zero byte), no DOCTYPE or other
    "<!" declaration besides comments and CDATA, processing instructions only before the root
    element, only the five predefined entities and numeric references to valid characters, balanced
    tags nested at most maxDepth deep. */
bool isAcceptableXmlText (const char* text, size_t size) noexcept;

/** The XML of a state block, or nullptr when the block is malformed or its text not acceptable. The
    text ends at the stored length, the block's end or the first zero byte, whichever comes first. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);
} // namespace tsl_state
