#pragma once

#include <juce_core/juce_core.h>

#include <iomanip>
#include <locale>
#include <sstream>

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
