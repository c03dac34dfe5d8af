#include "services/StateBlock.h"

#include <cstring>

namespace tsl_state
{
namespace
{
/** Length of the strict UTF-8 sequence starting at p, or 0 when it is malformed. */
size_t utf8SequenceLength (const unsigned char* p, const unsigned char* end) noexcept
{
    const unsigned c = p[0];
    if (c < 0x80)
        return c == 0 ? 0 : 1;

    size_t length;
    unsigned codePoint, minimum;
    if ((c & 0xe0) == 0xc0)
        length = 2, codePoint = c & 0x1f, minimum = 0x80;
    else if ((c & 0xf0) == 0xe0)
        length = 3, codePoint = c & 0x0f, minimum = 0x800;
    else if ((c & 0xf8) == 0xf0)
        length = 4, codePoint = c & 0x07, minimum = 0x10000;
    else
        return 0;

    if ((size_t) (end - p) < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (p[i] & 0x3f);
    }
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

bool isStrictUtf8 (const unsigned char* p, const unsigned char* end) noexcept
{
    while (p < end)
    {
        const auto length = utf8SequenceLength (p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

bool startsWith (const char* p, const char* end, const char* literal) noexcept
{
    const auto n = std::strlen (literal);
    return (size_t) (end - p) >= n && std::memcmp (p, literal, n) == 0;
}

/** Position just past the first occurrence of literal at or after p, or nullptr. */
const char* skipPast (const char* p, const char* end, const char* literal) noexcept
{
    for (; p < end; ++p)
        if (startsWith (p, end, literal))
            return p + std::strlen (literal);
    return nullptr;
}

bool sameIgnoringCase (const char* p, const char* literal, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) p[i]) != literal[i])
            return false;
    return true;
}

/** Position past the entity reference starting at p ('&'), or nullptr when the reader would have to
    resolve it through a DOCTYPE or it names no valid character. The reader matches names ignoring case. */
const char* skipEntity (const char* p, const char* end) noexcept
{
    const char* semicolon = nullptr;
    for (auto* q = p + 1; q < end && q - p <= 12; ++q)
        if (*q == ';')
        {
            semicolon = q;
            break;
        }
    if (semicolon == nullptr)
        return nullptr;

    const auto* name = p + 1;
    const auto length = (size_t) (semicolon - name);
    for (const char* known : {"amp", "lt", "gt", "quot", "apos"})
        if (length == std::strlen (known) && sameIgnoringCase (name, known, length))
            return semicolon + 1;

    if (length < 2 || name[0] != '#')
        return nullptr;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const auto* digits = name + (hex ? 2 : 1);
    if (digits == semicolon)
        return nullptr;
    long long value = 0;
    for (auto* d = digits; d < semicolon; ++d)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *d)
                              : (*d >= '0' && *d <= '9' ? *d - '0' : -1);
        if (digit < 0)
            return nullptr;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10ffff)
            return nullptr;
    }
    if (value == 0 || (value >= 0xd800 && value <= 0xdfff))
        return nullptr;
    return semicolon + 1;
}

/** Position past the tag starting at p ('<' then a name), honouring quoted attribute values, or
    nullptr when it is unterminated or holds anything the reader would treat as markup. */
const char* skipTag (const char* p, const char* end, bool& selfClosing) noexcept
{
    char quote = 0;
    for (auto* q = p + 1; q < end; ++q)
    {
        const char c = *q;
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
            else if (c == '<')
                return nullptr;
            else if (c == '&')
            {
                const auto* next = skipEntity (q, end);
                if (next == nullptr)
                    return nullptr;
                q = next - 1;
            }
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '<' || c == '&')
            return nullptr;
        else if (c == '>')
        {
            selfClosing = q[-1] == '/';
            return q + 1;
        }
    }
    return nullptr;
}
} // namespace

bool isAcceptableXmlText (const char* text, size_t size) noexcept
{
    if (text == nullptr || size > maxTextBytes)
        return false;
    const auto* end = text + size;
    if (!isStrictUtf8 (reinterpret_cast<const unsigned char*> (text), reinterpret_cast<const unsigned char*> (end)))
        return false;

    int depth = 0;
    bool rootSeen = false;
    for (const char* p = text; p < end;)
    {
        if (*p == '&')
        {
            if ((p = skipEntity (p, end)) == nullptr)
                return false;
            continue;
        }
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, end, "<!--"))
            p = skipPast (p + 4, end, "-->");
        else if (startsWith (p, end, "<![CDATA["))
            p = depth > 0 ? skipPast (p + 9, end, "]]>") : nullptr;
        else if (startsWith (p, end, "<!"))
            return false; // DOCTYPE and other declarations
        else if (startsWith (p, end, "<?"))
            // Behind the prolog the reader skips these as if they were white space and can then loop
            // for ever on the text that follows.
            p = rootSeen ? nullptr : skipPast (p + 2, end, "?>");
        else if (startsWith (p, end, "</"))
        {
            if (--depth < 0)
                return false;
            p = skipPast (p + 2, end, ">");
        }
        else
        {
            bool selfClosing = false;
            p = skipTag (p, end, selfClosing);
            rootSeen = true;
            if (!selfClosing && ++depth > maxDepth)
                return false;
        }
        if (p == nullptr)
            return false;
    }
    return rootSeen;
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != juce::ByteOrder::littleEndianInt ("VC2!"))
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return {};

    const auto* text = bytes + 8;
    const auto available = (size_t) juce::jmin (length, sizeInBytes - 8);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto size = zero != nullptr ? (size_t) (zero - text) : available;
    if (!isAcceptableXmlText (text, size))
        return {};

    // The framework's reader accepts a document that ends inside the root element's start tag and
    // returns the attributes read so far; restoring that would reset every parameter. A complete
    // document ends with '>' ('>' inside attribute values is always escaped), so anything else is refused.
    const auto xmlText = juce::String::fromUTF8 (text, (int) size);
    if (!xmlText.trimEnd().endsWithChar ('>'))
        return {};

    return juce::parseXML (xmlText);
}
} // namespace tsl_state
