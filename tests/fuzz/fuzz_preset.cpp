// The preset reader on arbitrary file contents, decoded as tsl_files::readSmallTextFile decodes them.
#include "services/PresetText.h"
#include "services/SmallFiles.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) (1 << 20))
        return 0; // the file reader refuses larger files
    const auto text = tsl_files::decodeText (data, size);
    tsl_presets::PresetValues values;
    tsl_presets::parsePresetText (text, values);

    // Whatever the text, the values handed to the processor are finite.
    if (!std::isfinite (values.strength) || !std::isfinite (values.smooth) || !std::isfinite (values.dereverb) ||
        !std::isfinite (values.balance))
        __builtin_trap();
    return 0;
}
