#include "ui/InlineValueEditor.h"

#include <charconv>
#include <cmath>
#include <string>

InlineValueEditor::InlineValueEditor() = default;

InlineValueEditor::~InlineValueEditor() = default;

std::optional<double> InlineValueEditor::parseNumber (const juce::String& text)
{
    // Users of a comma-decimal locale type "2,5"; one separator of either kind is a decimal point.
    auto number = text.trim().replaceCharacter (',', '.').toStdString();
    if (!number.empty() && number.front() == '+')
        number.erase (0, 1); // from_chars takes a minus sign only
    if (number.empty() || number.front() == '+')
        return std::nullopt;

    double value = 0.0;
    const auto* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars (number.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite (value))
        return std::nullopt;
    return value;
}

void InlineValueEditor::commitText (const juce::String& text)
{
    if (const auto value = parseNumber (text); value.has_value() && onCommit)
        onCommit (*value);
}
