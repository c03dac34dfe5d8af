// The per-user options files ("settings.txt" and "editorsize.txt") on arbitrary contents, read and
// rewritten through the same calls the editor and the about overlay make. HOME points at a folder of
// the fuzzer's own, so the files of whoever runs it are never touched.
#include "services/EditorSize.h"
#include "services/SmallFiles.h"
#include "services/TslRuntimeOptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
void replaceFile (const juce::File& file, const uint8_t* data, size_t size)
{
    file.deleteFile();
    if (!file.replaceWithData (data, size) && size > 0)
        __builtin_trap(); // the fuzzer's own folder must be writable, or nothing below is tested
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Memory-backed when the system has it: every input is written to disk twice.
    std::string pattern = (access ("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += "/tessaly-fuzz-options-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr || setenv ("HOME", pattern.c_str(), 1) != 0)
        abort();
    unsetenv ("XDG_CONFIG_HOME");
    TslRuntimeOptions::getProductFolder().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Rewriting turns each line end into two bytes: a file near the reader's limit may not come back.
    if (size > (size_t) tsl_files::maxSmallFileBytes / 4)
        return 0;
    const auto settings = TslRuntimeOptions::getSettingsFile();
    const auto editorSize = TslRuntimeOptions::getEditorSizeFile();
    replaceFile (settings, data, size);
    replaceFile (editorSize, data, size);

    // The size file restores only sizes the editor can take; anything else keeps the caller's value.
    int width = 860, height = 500;
    TslRuntimeOptions::readEditorSize (width, height);
    if (width < EditorSize::minWidth || width > EditorSize::maxWidth || height < EditorSize::minHeight ||
        height > EditorSize::maxHeight)
        __builtin_trap();

    (void) TslRuntimeOptions::readForceInstanceNumberOption();

    // Storing an option keeps the file readable, and the stored value is what is read back, whatever
    // else the file held.
    TslRuntimeOptions::writeOption ("forceInstanceNo", "1");
    if (!TslRuntimeOptions::readForceInstanceNumberOption())
        __builtin_trap();

    juce::String text;
    if (tsl_files::readSmallTextFile (settings, text).isNotEmpty() || !text.endsWith ("forceInstanceNo=1\r\n"))
        __builtin_trap();
    return 0;
}
