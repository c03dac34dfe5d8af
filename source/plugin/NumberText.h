#pragma once

#include <juce_core/juce_core.h>

#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string_view>

/** Decimal text that ignores the process locale: a host running with a German locale must still
    write "2.5", never "2,5", into displays and files. */
inline juce::String tslFixedText (double value, int decimals)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (decimals) << value;
    return out.str();
}

/** Shortest general form with six significant digits, as printf's %g (100, 50, 150, 0.5). */
inline juce::String tslGeneralText (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::setprecision (6) << value;
    return out.str();
}

/** The number at the start of text as juce::String::getDoubleValue reads it (leading white space, a
    sign, then "nan", "inf" or digits with an optional fraction and exponent; 0 when there is no number),
    but defined for any text: the framework's reader overflows an int on a long exponent. Values beyond
    the double range read as infinity, tiny ones as 0. Independent of the locale, as the framework's. */
inline double tslLeadingDouble (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const auto startsWithWord = [&] (const char* word)
    { return end - p >= 3 && juce::String (p, 3).equalsIgnoreCase (word); };
    if (startsWithWord ("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithWord ("inf"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.'))
        return 0.0;

    double value = 0.0;
    const auto [stop, error] = std::from_chars (p, end, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
    {
        const std::string_view number (p, (size_t) (stop - p));
        const auto e = number.find_first_of ("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    else if (error != std::errc())
    {
        value = 0.0;
    }
    return negative ? -value : value;
}
