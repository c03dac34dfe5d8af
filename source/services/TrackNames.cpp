/*
 * Turns free text into the short upper-case labels a four-character display can show.
 * keepLabelChars is the shared filter: it upper-cases first, so lower-case letters pass the A–Z
 * test, and keeps only letters, digits and spaces, optionally stopping after a count. The
 * host-name path splits off a trailing number, then fills what is left of four characters with
 * letters. tslDisplayedTrackLabel chooses between the user label, that short name and the instance
 * number.
 */
#include "services/TrackNames.h"

namespace
{
bool isLabelChar (juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}
bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
bool isVowel (juce::juce_wchar c)
{
    return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
}

// maxKept counts kept characters, not input characters, and a negative value keeps all. Example:
// "a-b c" with 4 gives "AB C".
juce::String keepLabelChars (const juce::String& text, int maxKept)
{
    const auto upper = text.toUpperCase();
    juce::String kept;
    for (auto p = upper.getCharPointer(); !p.isEmpty() && (maxKept < 0 || kept.length() < maxKept); ++p)
        if (isLabelChar (*p))
            kept += *p;
    return kept;
}
} // namespace

juce::String tslFilterUserTrackName (const juce::String& text)
{
    return keepLabelChars (text, 4).trim();
}

juce::String tslShortHostTrackName (const juce::String& hostName)
{
    const auto t = keepLabelChars (hostName, -1).trim();
    if (t.isEmpty())
        return {};

    // The trailing digit run is the number. For "TAKE 123", digitsStart stops at 5, number is
    // "123", and it is cut to "23".
    int digitsStart = t.length();
    while (digitsStart > 0 && isDigit (t[digitsStart - 1]))
        --digitsStart;
    auto number = t.substring (digitsStart);
    if (number.length() >= 3)
        number = number.getLastCharacters (2);

    juce::StringArray words;
    // Purely numeric tokens are skipped so that the number is not also taken as a word. "TAKE 123"
    // leaves the single word "TAKE".
    for (const auto& piece : juce::StringArray::fromTokens (t, " ", ""))
        if (piece.isNotEmpty() && !piece.containsOnly ("0123456789"))
            words.add (piece);

    // Letters get the room the number leaves. With "23" that is 2, so "TAKE" gives T and K, which
    // makes "TK23".
    const int room = 4 - number.length();
    juce::String letters;
    if (words.size() >= 2)
    {
        for (const auto& word : words)
            if (letters.length() < room)
                letters += word[0];
    }
    else if (words.size() == 1)
    {
        const auto& word = words[0];
        letters += word[0];
        // The first letter is always kept, then consonants that differ from the character before.
        // "VOCALS" gives V, C, L, S and stops at four.
        for (int i = 1; i < word.length() && letters.length() < room; ++i)
        {
            const auto c = word[i];
            if (!isVowel (c) && !isDigit (c) && c != word[i - 1])
                letters += c;
        }
    }

    return (letters + number).substring (0, 4);
}

juce::String tslDisplayedTrackLabel (const juce::String& userLabel, const juce::String& hostName, int instanceNumber,
                                     bool forceNumber)
{
    if (userLabel.isNotEmpty())
        return userLabel;
    if (!forceNumber)
    {
        const auto shortName = tslShortHostTrackName (hostName);
        // An empty short name, such as one from a host name made only of punctuation, falls
        // through to the instance number.
        if (shortName.isNotEmpty())
            return shortName;
    }
    return juce::String (instanceNumber);
}
